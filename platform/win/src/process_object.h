// A process handle's object: signalled once the process has ended (its start time tells it from a
// later one with its number).  Processes this one started also carry the watcher's report of the
// exit code.
#pragma once
#include "waits.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace winrt {

class ProcessObject : public Waitable {
  public:
    // exitFd: the read end on which the started process's watcher writes its exit code, or -1.
    explicit ProcessObject(DWORD pid, int exitFd = -1);
    ~ProcessObject() override;
    DWORD pid() const { return pid_; }
    DWORD TryTake() override;
    bool NeedsPolling() const override { return true; }
    const std::string& started() const { return started_; }
    // STILL_ACTIVE while it runs, then its exit code; empty when no code can be known.
    std::optional<DWORD> ExitCode();

  private:
    DWORD pid_;
    std::string started_;
    int exitFd_;
    std::mutex lock_;
    std::optional<DWORD> code_;
};

} // namespace winrt
