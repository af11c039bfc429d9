// Process handles and handle duplication between processes of the instance.
#pragma once
#include <string>
#include <vector>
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
// Ends the calling thread (one made by CreateThread) with the exit code and then releases one
// reference of the module, so a library may let go of itself from its own thread.  Objects on the
// thread's stack are destroyed as the thread leaves its start routine.
struct HINSTANCE__;
[[noreturn]] void FreeLibraryAndExitThread(HINSTANCE__* module, DWORD exitCode);

// Starting a program.  The program is applicationName, else the first word of the command line; a
// name ending in ".exe" (any case) runs the program without that ending unless a program of the very name
// exists, and separators may be either slash.  The command line is split by the Windows rules: blanks
// separate words, double quotes group them, 2n backslashes before a quote give n and the quote groups, 2n+1
// give n and a literal quote, "" inside a group is a literal quote; the first word takes no escapes.  With
// applicationName the first word is the program's own name and the rest are its arguments (a line
// that starts with a blank has an empty first word).  No shell is involved.  The program starts in
// currentDirectory (null: the caller's), with the caller's environment (null) or a
// CREATE_UNICODE_ENVIRONMENT block.  inheritHandles FALSE: nothing of the caller's but its standard
// streams; TRUE: also its descriptors that are not close-on-exec.  The start is checked: a program
// that cannot be run gives FALSE with ERROR_FILE_NOT_FOUND (missing) or ERROR_BAD_EXE_FORMAT.  The
// started process is the child of a small watcher of its own, which reaps it and reports its exit
// code; hProcess and hThread both name it, and GetExitCodeProcess reads that code.
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define NORMAL_PRIORITY_CLASS 0x00000020
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_SHOWNORMAL 1
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs, then its exit code: the full 32-bit code when it ended by
// ExitProcess, else the low byte the system keeps (a signal gives 128 plus its number).  Only
// processes this one started know their code: for others FALSE (ERROR_NOT_SUPPORTED) once ended.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends the process with a code that a starter reading GetExitCodeProcess sees in full.
[[noreturn]] void ExitProcess(UINT exitCode);
inline constexpr const char* kWinRtExitFdVariable = "WINRT_EXIT_FD";
// The words of a command line by the rules above (the first word without escapes).
std::vector<std::u16string> WinRtSplitCommandLine(const std::u16string& commandLine);
