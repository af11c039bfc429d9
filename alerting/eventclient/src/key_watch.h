// A registry key watched for changes made by any process, so that what was read from it can be kept
// until it changes instead of being read again for every alert.
#pragma once
#include <string>
#include "winrt/registry.h"

namespace kveventu {

class KeyWatch {
  public:
    KeyWatch(DWORD filter, bool subtree) : filter_(filter), subtree_(subtree) {}
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    // Whether root\path of the current Windows-side root is watched and has not changed since it
    // was armed.
    bool Unchanged(HKEY root, const std::u16string& path);
    // Arms the watch again on root\path; call before reading the key, so that a change made during
    // the read shows next time.  False when the key cannot be watched (then nothing is kept).
    bool Arm(HKEY root, const std::u16string& path);

  private:
    void Close();

    DWORD filter_;
    bool subtree_;
    std::string winRoot_; // a process that moves to another root has other keys
    HKEY root_ = nullptr;
    std::u16string path_;
    HKEY key_ = nullptr;
    HANDLE event_ = nullptr;
    bool armed_ = false;
};

} // namespace kveventu
