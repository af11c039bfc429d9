// One wizard per instance: the first holds a named event; a second one signals it, so that the
// first comes to the front, and ends.
#pragma once
#include "winrt/synchapi.h"
#include <functional>
#include <string>
#include <thread>

namespace eiwizard {

class SingleInstance {
  public:
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another instance held the name first; it has been signalled.
    bool First() const { return first_; }
    // The first instance: called on a thread of its own each time a later one starts.
    void Watch(std::function<void()> onSecond);

  private:
    HANDLE event_ = nullptr;
    HANDLE stop_ = nullptr;
    bool first_ = false;
    std::thread watcher_;
};

inline constexpr const char* kInstanceName = "$VHXEXPIMP_MUTEX$";

} // namespace eiwizard
