// Calls into loaded modules under a guard: a processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// raised on the calling thread inside the guarded call ends that call, not the process.  The guard
// writes a crash dump first, under <Windows-side root>/dumps.  Outside a guard the signals go on to
// the handler that was in force before, or end the process as they would have.
#pragma once
#include <functional>
#include <string>

struct WinRtFault {
    int signal = 0;
    std::string dumpPath; // empty when no dump could be written
};

// True when the call returned; false after a fault, with what happened in *fault.  Guards nest;
// the innermost one catches.  The call must not rely on destructors of its own frames running after
// a fault: they are skipped.
bool WinRtGuardedCall(const std::function<void()>& call, WinRtFault* fault = nullptr);
