// Pointer and structure types the Windows-side calls share beyond kernel.h.  Typedefs may repeat
// elsewhere as long as they name the same type.
#pragma once
#include <cstddef>
#include <cstdint>
#include "winrt/kernel.h"

typedef unsigned int UINT;
typedef UINT* PUINT;
typedef char* LPSTR;
typedef WCHAR* LPWSTR;
typedef DWORD* LPDWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef uintptr_t ULONG_PTR;
typedef LONG LSTATUS;
typedef void* HGLOBAL;

// 100-nanosecond intervals since 1601-01-01 UTC, split in two words as on disk.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;
typedef FILETIME* LPFILETIME;
static_assert(sizeof(FILETIME) == 8);
