// Process handles and DuplicateHandle.
#include "com_proxy.h"
#include "file_mapping.h"
#include "handle_table.h"
#include "plproc.h"
#include "process_object.h"
#include "root.h"
#include "waits.h"
#include "winrt/processthreads.h"
#include "winrt/winerror.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <fstream>
#include <string>

namespace {

constexpr uintptr_t kCurrentProcess = static_cast<uintptr_t>(-1);

using winrt::ProcessObject;

// The process id a process handle stands for; 0 (ERROR_INVALID_HANDLE) for anything else.
DWORD PidOf(HANDLE process) {
    if (reinterpret_cast<uintptr_t>(process) == kCurrentProcess)
        return GetCurrentProcessId();
    auto object = winrt::FindHandleOf<ProcessObject>(process);
    return object ? object->pid() : 0;
}

// The boot time in 100 ns units since 1601 as the system gives it now; 0 when it cannot be read.
uint64_t SystemBootTime() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
        if (word == "btime") {
            uint64_t seconds = 0;
            in >> seconds;
            return (seconds + 11644473600ULL) * 10000000ULL;
        }
    }
    return 0;
}

// The boot time every process of the instance uses.  The system's moves when its clock is set, so
// the first process to ask after a boot keeps it beside the named objects, keyed by the boot's id:
// a process's start then reads the same in every process and at every time.
uint64_t BootTime() {
    static const uint64_t value = [] {
        const uint64_t system = SystemBootTime();
        std::string boot;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
        if (boot.empty() || !winrt::HasInstanceRoot())
            return system;
        const std::string directory = winrt::ObjectDirectory();
        ::mkdir(directory.c_str(), 0700); // as the first named object makes it
        const std::string path = directory + "/boot-time";
        std::string kept;
        uint64_t keptValue = 0;
        if (std::ifstream(path) >> kept >> keptValue && kept == boot && keptValue != 0)
            return keptValue;
        const std::string temporary = path + "." + std::to_string(::getpid());
        if (std::ofstream(temporary) << boot << ' ' << system << '\n')
            std::rename(temporary.c_str(), path.c_str());
        std::remove(temporary.c_str());
        return system;
    }();
    return value;
}

void SetFileTime(FILETIME* time, uint64_t value) {
    if (time == nullptr)
        return;
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

} // namespace

HANDLE GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(kCurrentProcess);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == 0 || processId > 0x7FFFFFFF ||
        (::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return winrt::AddHandle(std::make_shared<ProcessObject>(processId));
}

DWORD GetProcessId(HANDLE process) {
    return PidOf(process);
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
    DWORD from = PidOf(sourceProcess);
    DWORD to = PidOf(targetProcess);
    if (!from || !to)
        return FALSE;
    if (from != GetCurrentProcessId()) {
        SetLastError(ERROR_NOT_SUPPORTED); // only our own handles can be taken
        return FALSE;
    }
    auto object = winrt::FindHandle(source);
    if (!object)
        return FALSE;
    HANDLE result = nullptr;
    if (to == GetCurrentProcessId()) {
        result = winrt::AddHandle(object);
    } else {
        auto mapping = std::dynamic_pointer_cast<winrt::MappingObject>(object);
        if (!mapping || mapping->memoryFd() < 0) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        uint64_t value =
            winrt::com::SendMapping(to, mapping->memoryFd(), mapping->size(), mapping->writable());
        if (value == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        result = reinterpret_cast<HANDLE>(value);
    }
    if (options & DUPLICATE_CLOSE_SOURCE)
        winrt::RemoveHandle(source);
    if (target)
        *target = result;
    return TRUE;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
    std::string started;
    if (reinterpret_cast<uintptr_t>(process) == kCurrentProcess) {
        started = plproc::StartTime(::getpid());
    } else if (auto object = winrt::FindHandleOf<ProcessObject>(process);
               object && object->TryTake() == WAIT_TIMEOUT) {
        started = object->started();
    }
    if (started.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const uint64_t ticks = std::stoull(started);
    const uint64_t perSecond = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    SetFileTime(creation,
                BootTime() + ticks / perSecond * 10000000ULL + ticks % perSecond * 10000000ULL / perSecond);
    SetFileTime(exit, 0);
    SetFileTime(kernel, 0);
    SetFileTime(user, 0);
    return TRUE;
}
