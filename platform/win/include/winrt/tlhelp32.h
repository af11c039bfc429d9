// The processes of this instance, listed as the Windows snapshot calls list the machine's.
//
// What makes a process this instance's: the environment it started with names the instance's
// Windows-side root, TALVEX_WINROOT or else NOTES_INI (the ".win" beside it), by the same rule by
// which a process finds its own root.  The server sets both for the programs it starts, and a
// program on the groupware runtime passes NOTES_INI on to its own, so the instance's tasks,
// drivers and helpers are all listed, and a process of another instance (or of none) is not.  The
// environment is the one a process started with (what /proc shows): a program that names its
// instance only on its command line (nserver given its data directory) is not listed, though
// everything it starts is.  The calling process is always listed.  A process that has ended, one
// not yet reaped included, is not listed.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

#define TH32CS_SNAPPROCESS 0x00000002
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24
#endif

typedef struct tagPROCESSENTRY32 {
    DWORD dwSize; // set by the caller to sizeof(PROCESSENTRY32)
    DWORD cntUsage;
    DWORD th32ProcessID;
    uintptr_t th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID; // 0 when the parent is not known
    LONG pcPriClassBase;
    DWORD dwFlags;
    // The program's file name without its directory, as the process was started (a program started
    // through a link has the link's name).
    char szExeFile[MAX_PATH];
} PROCESSENTRY32;

// A snapshot of this instance's processes, closed with CloseHandle.  Only TH32CS_SNAPPROCESS is
// served (else ERROR_NOT_SUPPORTED) and processId is ignored; INVALID_HANDLE_VALUE when the process
// table cannot be read.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first and the following process of the snapshot; FALSE with ERROR_NO_MORE_FILES after the
// last one, ERROR_BAD_LENGTH when entry->dwSize is too small.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
