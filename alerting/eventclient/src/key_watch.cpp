// Watching a configuration key through the registry's change notification.
#include "key_watch.h"
#include "winrt/kernel.h"
#include "winrt/synchapi.h"

namespace kveventu {

// Tells a caller whether a registry key is as it was when last armed. Arm registers for a change
// notification that sets an event, and Unchanged polls that event without waiting.
KeyWatch::~KeyWatch() {
    Close();
    if (event_)
        CloseHandle(event_);
}

void KeyWatch::Close() {
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
    armed_ = false;
}

bool KeyWatch::Unchanged(HKEY root, const std::u16string& path) {
    return armed_ && root == root_ && path == path_ && winRoot_ == WinRtGetRoot() &&
           WaitForSingleObject(event_, 0) == WAIT_TIMEOUT;
}

bool KeyWatch::Arm(HKEY root, const std::u16string& path) {
    Close();
    winRoot_ = WinRtGetRoot();
    root_ = root;
    path_ = path;
    if (!event_ && !(event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr)))
        return false;
    // Comes after Close, because closing a watched key can signal the event, and before
    // registering, so that no new change is wiped out.
    ResetEvent(event_);
    if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) {
        key_ = nullptr;
        return false;
    }
    armed_ = RegNotifyChangeKeyValue(key_, subtree_, filter_, event_, TRUE) == ERROR_SUCCESS;
    return armed_;
}

} // namespace kveventu
