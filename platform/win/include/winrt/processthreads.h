// Process handles and handle duplication between processes of the instance.
#pragma once
#include "winrt/kernel.h"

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

// Any handle within this process.  Into another process: unnamed file mappings, sent to the target,
// which must have started the COM runtime (it listens for them).  The new handle is valid there at
// once and lives until that process closes it or ends.  Other objects into another process:
// ERROR_NOT_SUPPORTED.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
