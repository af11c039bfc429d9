// Process handles and handle duplication between processes of the instance.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

#define PROCESS_DUP_HANDLE 0x0040
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_ALL_ACCESS 0x001FFFFF
#define DUPLICATE_CLOSE_SOURCE 0x1
#define DUPLICATE_SAME_ACCESS 0x2

// The calling process; never needs closing.
HANDLE GetCurrentProcess(void);
// A handle to a running process of this machine; ERROR_INVALID_PARAMETER when there is none.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
DWORD GetProcessId(HANDLE process);
// When the process started (to the clock tick), which tells it from a later process that got its
// id; the other three times are given as 0.  FALSE (ERROR_INVALID_HANDLE) once the process has
// ended or for anything but a process handle.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);

// Any handle within this process.  Into another process: unnamed file mappings, sent to the target,
// which must have started the COM runtime (it listens for them).  The new handle is valid there at
// once and lives until that process closes it or ends.  Other objects into another process:
// ERROR_NOT_SUPPORTED.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);

// Threads.  A thread handle is signalled once its thread has ended; duplicates share the thread.
#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259
typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);
// stackSize is a hint and is ignored.  *threadId (when given) is the id GetCurrentThreadId gives in it.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);
// The suspend count before the call; a thread created suspended runs once it reaches 0.  Only a
// thread that has not started can be suspended here: (DWORD)-1 for anything but a thread handle.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while it runs, else the value its start routine returned.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
