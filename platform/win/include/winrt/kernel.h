// Named kernel objects of the Windows side: mutexes and file mappings.  Names live under the
// instance's Windows-side root (TALVEX_WINROOT, else the directory of NOTES_INI followed by ".win"),
// so nothing is global to the machine.  An object lives while some process holds a handle to it.
#pragma once
#include "pltypes.h"

#include <cstddef>

typedef void* HANDLE;
typedef const char* LPCSTR;
typedef const WCHAR* LPCWSTR;
struct SECURITY_ATTRIBUTES; // accepted and ignored: objects are always private to the instance's user

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_ALREADY_EXISTS 183
#define ERROR_NOT_OWNER 288
#define ERROR_INVALID_ADDRESS 487
#define ERROR_MAPPED_ALIGNMENT 1132

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
#define SYNCHRONIZE 0x00100000
#define MUTEX_ALL_ACCESS 0x001F0001

DWORD GetLastError(void);
void SetLastError(DWORD error);

// Mutexes are recursive for their owning thread.  A mutex whose owner ended while owning it is
// abandoned: the next wait owns it and returns WAIT_ABANDONED.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// file == INVALID_HANDLE_VALUE: a named block backed by memory; the first creator gets it
// zero-filled, later creators get the existing block and GetLastError() == ERROR_ALREADY_EXISTS.
// A file handle (opened for reading): a read-only, unnamed mapping of the file (PAGE_READONLY only;
// other protections or a name give ERROR_NOT_SUPPORTED).  Size 0 maps the whole file; an empty file
// cannot be mapped (ERROR_FILE_INVALID), nor more than the file holds (ERROR_NOT_ENOUGH_MEMORY); a
// handle without read access gives ERROR_ACCESS_DENIED.  Its views are never writable, whatever
// access the file was opened with, and the mapping keeps the file open after its handle is closed.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name);
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* address);

BOOL CloseHandle(HANDLE handle);

void Sleep(DWORD milliseconds);
DWORD GetTickCount(void);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);

// The Windows-side root of this process (tests may set it before the first named object).
const char* WinRtGetRoot(void);
void WinRtSetRoot(const char* path);
// Removes every named object left by earlier runs that no live process holds (the server's start).
void WinRtClearStaleObjects(void);
