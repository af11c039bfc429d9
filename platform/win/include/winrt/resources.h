// Resources of programs and libraries: string tables, dialogs, menus, pictures and data that the
// build writes into them (cmake talvex_resources(), layout winrt/resourcetable.h), read from the
// file of a loaded library, of the program (module NULL), or of a library loaded only for its
// resources with LoadLibraryEx(LOAD_LIBRARY_AS_DATAFILE), which maps the file without running any
// of its code or loading what it needs.
#pragma once
#include "winrt/libloader.h"
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

typedef WORD LANGID;
struct HRSRC__;
typedef HRSRC__* HRSRC;

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(uintptr_t)((WORD)(i)))
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#endif

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_TOOLBAR MAKEINTRESOURCEW(241)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_HTML MAKEINTRESOURCEW(23)

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#endif
#define LANG_ENGLISH 0x09
#define LANG_GERMAN 0x07
#define SUBLANG_NEUTRAL 0x00
#ifndef SUBLANG_DEFAULT
#define SUBLANG_DEFAULT 0x01
#endif
#ifndef MAKELANGID
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#endif
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

// A resource of the module by type and name.  FindResourceEx with a language other than
// LANG_NEUTRAL/SUBLANG_NEUTRAL takes that language only (ERROR_RESOURCE_LANG_NOT_FOUND when the
// resource exists in others); FindResource and the neutral language take, in this order, the user
// interface language, another sublanguage of its primary language, a neutral resource, English
// (United States), then the first there is.  Errors: ERROR_RESOURCE_DATA_NOT_FOUND (the module has
// no resources), ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_INVALID_HANDLE.  Names and types are numbers (MAKEINTRESOURCE) or texts ("#12" is 12).
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The data stays valid while the module is loaded.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);

// String `id` of the module's string tables.  size 0: *buffer receives a pointer to the string
// itself (not terminated) and the result is its length.  Otherwise at most size - 1 units are copied
// and terminated; the result is the number copied, 0 (an empty buffer) when there is no such string.
// LoadStringA gives the text in the ANSI code page, cut at a whole character.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// The language that FindResource and LoadString prefer: the user interface language.
LANGID WinRtResourceLanguage();
