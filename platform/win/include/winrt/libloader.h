// Libraries loaded by file name.  A Windows library name "X.dll" (any case, either separator, with
// or without a directory) loads the shared object "X.so" of that directory, found without regard
// to case; a name without a directory is looked for in the program's directory, then in the
// current directory.  Errors: ERROR_MOD_NOT_FOUND (no such library, or one it needs is missing),
// ERROR_BAD_EXE_FORMAT (not a shared object), ERROR_PROC_NOT_FOUND.
#pragma once
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
// void (*)(void) is the type that casts to any function type without -Wcast-function-type.
typedef void (*FARPROC)(void);

// Symbols resolve at load time and stay private to the library (RTLD_NOW | RTLD_LOCAL); loading
// a library again gives the same handle and one more reference.
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
// LoadLibraryEx takes no file handle (NULL) and the flags 0 (LoadLibrary),
// LOAD_WITH_ALTERED_SEARCH_PATH or the resource-only flags of winrt/resources.h (the file is mapped
// for its resources; FreeLibrary releases it); others give ERROR_INVALID_PARAMETER.  With that flag a name
// with a directory has its dependencies looked for in its own directory first: each library it needs (and, in
// turn, each one those need) that lies in that directory under the needed name, and whose own shared-object
// name is that name, is loaded from there before the library itself, unless a library of that name is loaded
// already; the others are searched for as the system searches.  A dependency beside it that fails to load
// gives ERROR_MOD_NOT_FOUND.  A bare name loads as LoadLibrary does.
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
typedef void* HANDLE;
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
// Exports are found by name, and by the ordinals and further names of the export table that the
// build writes into the library (cmake talvex_exports()); an ordinal or name the library does not
// have gives ERROR_PROC_NOT_FOUND.  A null module is the program itself (names only).  A library
// that exports BOOL TalvexHidesExport(const char*) hides each name it answers TRUE for.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// A library already loaded into the process, by the name LoadLibrary takes, without a new reference
// (FreeLibrary is not called for it); NULL with ERROR_MOD_NOT_FOUND when none is.  The groupware
// runtime "nnotes" is the runtime library libnotesrt.so, the system library "kernel32" this one.  A
// null name is the program itself.
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);

// An ordinal in the place of a name.
#define MAKEINTRESOURCEA(i) ((LPCSTR)(uintptr_t)((WORD)(i)))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

// The full path of a loaded library, or of the program for a null module.  Returns the length
// without terminator; a buffer that is too small gets the path cut to size - 1 characters and a
// terminator, the result is size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
