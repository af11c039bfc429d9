// Process objects, their exit codes and ExitProcess.
#include "process_object.h"

#include "handle_table.h"
#include "plproc.h"
#include "winrt/processthreads.h"
#include "winrt/winerror.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace winrt {

ProcessObject::ProcessObject(DWORD pid, int exitFd)
    : pid_(pid), started_(plproc::StartTime(static_cast<pid_t>(pid))), exitFd_(exitFd) {}

ProcessObject::~ProcessObject() {
    if (exitFd_ >= 0)
        ::close(exitFd_);
}

DWORD ProcessObject::TryTake() {
    return started_.empty() || plproc::StartTime(static_cast<pid_t>(pid_)) != started_ ? WAIT_OBJECT_0
                                                                                       : WAIT_TIMEOUT;
}

std::optional<DWORD> ProcessObject::ExitCode() {
    std::lock_guard<std::mutex> hold(lock_);
    if (code_ || exitFd_ < 0)
        return code_ ? code_
                     : (TryTake() == WAIT_TIMEOUT ? std::optional<DWORD>(STILL_ACTIVE) : std::nullopt);
    // The watcher writes once the process has been reaped; until then it is still running.
    pollfd ready{exitFd_, POLLIN, 0};
    const int timeout = TryTake() == WAIT_OBJECT_0 ? -1 : 0; // ended: the report is on its way
    int n;
    while ((n = ::poll(&ready, 1, timeout)) < 0 && errno == EINTR) {
    }
    if (n == 0)
        return STILL_ACTIVE;
    uint32_t value = 0;
    ssize_t got;
    while ((got = ::read(exitFd_, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    ::close(exitFd_);
    exitFd_ = -1;
    if (got == sizeof value)
        code_ = value;
    return code_;
}

} // namespace winrt

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    auto object = winrt::FindHandleOf<winrt::ProcessObject>(process);
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::optional<DWORD> code = object->ExitCode();
    if (!code) {
        SetLastError(ERROR_NOT_SUPPORTED); // ended, and we did not start it
        return FALSE;
    }
    *exitCode = *code;
    return TRUE;
}

void ExitProcess(UINT exitCode) {
    if (const char* fd = std::getenv(kWinRtExitFdVariable)) {
        uint32_t value = exitCode;
        if (::write(std::atoi(fd), &value, sizeof value) < 0) {
        }
    }
    // A parent that reads only the low byte must still see a failure as one.
    std::exit(exitCode == 0 ? 0 : (exitCode & 0xFF) != 0 ? static_cast<int>(exitCode & 0xFF) : 1);
}
