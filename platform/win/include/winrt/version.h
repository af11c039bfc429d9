// Version information of our own programs and libraries, read the way Windows reads version
// resources: the record that talvex_version_info() builds into a program or library (its
// ".talvex_version" section, see versionrecord.h) is handed out as an opaque block that
// VerQueryValue answers "\", "\VarFileInfo\Translation" and "\StringFileInfo\llllcccc\<name>" from.
#pragma once
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS; // major << 16 | minor
    DWORD dwFileVersionLS; // patch << 16 | build
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The block's size, 0 on failure: ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT (not a well-formed ELF
// file or record) or ERROR_RESOURCE_TYPE_NOT_FOUND (no version record).  A path naming "X.dll" or
// "X.exe" that does not exist is looked for as "X.so" or "X".  *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
// Fills `data` with the block; a buffer smaller than the size gives ERROR_INSUFFICIENT_BUFFER.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
// *buffer points into the block.  Lengths: 52 bytes for "\", 4 bytes per translation (language in
// the low word, code page in the high word), characters including the terminator for a string.
// The W call gives UTF-16 strings, the A call UTF-8 strings.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
