// The fault guard: a per-thread jump buffer that the signal handler returns to.  The dump's path is
// made before the call, so the handler only opens, writes and jumps.
#include "winrt/faultguard.h"
#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "winrt/kernel.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Guard {
    sigjmp_buf jump;
    char dumpDir[3968]; // leaves room in dumpPath for the file name
    char dumpPath[4096];
    volatile sig_atomic_t signal;
    bool dumped;
    Guard* outer;
};

thread_local Guard* t_guard = nullptr;
struct sigaction g_previous[32];
std::once_flag g_installed;
std::atomic<unsigned> g_dumpCount{0};

void Put(int fd, const char* text) {
    if (::write(fd, text, std::strlen(text)) < 0) {
    }
}

void PutNumber(int fd, const char* label, unsigned long long value) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%s%llX\n", label, value);
    if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
    }
}

void WriteDump(Guard* g, int sig, siginfo_t* info) {
    ::mkdir(g->dumpDir, 0700); // made only when a dump is written; mkdir is safe in a handler
    int fd = ::open(g->dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Put(fd, "TALVEX FAULT DUMP 1\n");
    PutNumber(fd, "Process: ", static_cast<unsigned long long>(::getpid()));
    PutNumber(fd, "Signal: ", static_cast<unsigned long long>(sig));
    PutNumber(fd, "Code: ", static_cast<unsigned long long>(info != nullptr ? info->si_code : 0));
    PutNumber(fd, "FaultAddress: ",
              reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr));
    Put(fd, "Backtrace:\n");
    void* frames[64];
    int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, fd);
    Put(fd, "End\n");
    ::close(fd);
    g->dumped = true;
}

void OnFault(int sig, siginfo_t* info, void* context) {
    if (Guard* g = t_guard) {
        g->signal = sig;
        WriteDump(g, sig, info);
        siglongjmp(g->jump, 1);
    }
    const struct sigaction& previous = g_previous[sig];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
        return;
    }
    // Unguarded: as without the guard, the fault ends the process when the instruction runs again.
    ::signal(sig, SIG_DFL);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, &g_previous[sig]);
}

} // namespace

bool WinRtGuardedCall(const std::function<void()>& call, WinRtFault* fault) {
    std::call_once(g_installed, Install);
    Guard g{};
    g.outer = t_guard;
    std::snprintf(g.dumpDir, sizeof g.dumpDir, "%s/dumps", WinRtGetRoot());
    std::snprintf(g.dumpPath, sizeof g.dumpPath, "%s/fault-%d-%u.dmp", g.dumpDir,
                  static_cast<int>(::getpid()), g_dumpCount++);
    if (sigsetjmp(g.jump, 1) == 0) {
        t_guard = &g;
        call();
        t_guard = g.outer;
        return true;
    }
    t_guard = g.outer;
    if (fault != nullptr) {
        fault->signal = g.signal;
        fault->dumpPath = g.dumped ? g.dumpPath : "";
    }
    return false;
}
