// The operating-system version and global memory of the Windows side.
#pragma once
#include "winrt/wintypes.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

// Always the NT family (5.1, build 2600).  The size field must be set to the record's size, else
// FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
// The extended record: service pack, suite flags and product type as well.
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;

#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3
#define VER_SUITE_SMALLBUSINESS 0x0001
#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_BACKOFFICE 0x0004
#define VER_SUITE_TERMINAL 0x0010
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_SINGLEUSERTS 0x0100
#define VER_SUITE_PERSONAL 0x0200

// Version 5.1 build 2600 of the NT family, as GetVersionExA.  With the extended record (the size
// field says which one) also the product type, from "ProductType" of this computer's
// SYSTEM\CurrentControlSet\Control\ProductOptions ("WinNT" or none: workstation, "ServerNT":
// server, "LanmanNT": domain controller), and the suite flags, from "ProductSuite" there (a list:
// "Terminal Server", "Small Business", "Enterprise", "BackOffice", "DataCenter", "Personal").
// TALVEX_TERMINAL_SERVER=1 in the environment adds VER_SUITE_TERMINAL, so that tests can stand for
// a terminal server without writing the registry.
// Callers of the extended record pass it cast, its size set to sizeof(OSVERSIONINFOEXW).
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// VerifyVersionInfoW: each field named in typeMask is compared with this computer's by the condition
// that VerSetConditionMask put into the mask for it; suite flags with VER_AND (all) or VER_OR (any).
// FALSE with ERROR_OLD_WIN_VERSION when one comparison fails, ERROR_BAD_ARGUMENTS for an empty
// type mask or a field without condition.
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7
#define ERROR_OLD_WIN_VERSION 1150
#ifndef ERROR_BAD_ARGUMENTS
#define ERROR_BAD_ARGUMENTS 160
#endif
typedef uint64_t ULONGLONG;
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask);

// The processors of the machine (sysconf's online count), or TALVEX_CPU_COUNT when it holds a
// number from 1 to 1024, so that tests can stand for machines of other sizes.  Page size and
// allocation granularity are the system's page size; the processor type is x86-64 (8664).
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
#define PROCESSOR_ARCHITECTURE_AMD64 9
void GetSystemInfo(LPSYSTEM_INFO info);

// Global memory: fixed blocks are their own handles; movable blocks have handles of their own that
// GlobalLock turns into the address (the address never moves here).  Lock counts are kept.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// NULL with ERROR_NOT_ENOUGH_MEMORY on failure.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when it is unlocked now, or with
// ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL memory);
// The handle of a block's address.
HGLOBAL GlobalHandle(LPCVOID address);
size_t GlobalSize(HGLOBAL memory);
// NULL when freed; the handle itself (ERROR_INVALID_HANDLE) when it is no block of this process.
HGLOBAL GlobalFree(HGLOBAL memory);

// The computer name: the registry's SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName
// "ComputerName" when set, else the environment's COMPUTERNAME when set and not empty, else the host's
// name up to its first dot in capitals; cut to MAX_COMPUTERNAME_LENGTH UTF-16 units without splitting
// a pair (the A form gives the same characters in UTF-8).  *size is the buffer's size in characters;
// on success it becomes the name's length (without the terminator).  A buffer too small gives FALSE
// with ERROR_BUFFER_OVERFLOW and *size set to the size needed (terminator included).
#define MAX_COMPUTERNAME_LENGTH 15
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
