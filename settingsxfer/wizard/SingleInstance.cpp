// The wizard's single instance over a named event of the instance's root.
#include "SingleInstance.h"

namespace eiwizard {

SingleInstance::SingleInstance(const std::string& name) {
    event_ = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    // CreateEventA returns a valid handle for an existing name too; only the last error tells the
    // two cases apart, so it must be read before any other call.
    first_ = event_ != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (event_ != nullptr && !first_) {
        SetEvent(event_);
    }
}

// The watcher waits on both handles, so it is stopped and joined before either is closed.
SingleInstance::~SingleInstance() {
    if (watcher_.joinable()) {
        SetEvent(stop_);
        watcher_.join();
        CloseHandle(stop_);
    }
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
}

void SingleInstance::Watch(std::function<void()> onSecond) {
    if (!first_ || watcher_.joinable()) {
        return;
    }
    stop_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    watcher_ = std::thread([this, onSecond = std::move(onSecond)] {
        // stop_ comes first because the lowest signalled index is reported, so a stop wins over a
        // waiting second start.
        const HANDLE waits[] = {stop_, event_};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            onSecond();
        }
    });
}

} // namespace eiwizard
