// Last error, sleeping, the tick count and process and thread ids.
#include "winrt/kernel.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError(void) {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            ::pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

DWORD GetTickCount(void) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms); // wraps like the original's, every 49.7 days
}

DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(::getpid());
}

namespace {

// The thread id costs a system call, and mutexes ask for it at every wait and release: each thread
// keeps its own.  A forked child's one thread is a new thread with the copy of its parent's.
thread_local pid_t t_threadId = 0;
const int kForgetInChild = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

} // namespace

DWORD GetCurrentThreadId(void) {
    (void)kForgetInChild;
    if (t_threadId == 0)
        t_threadId = static_cast<pid_t>(::syscall(SYS_gettid));
    return static_cast<DWORD>(t_threadId);
}
