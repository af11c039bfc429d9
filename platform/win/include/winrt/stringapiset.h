// Text conversion between code pages and UTF-16.  The ANSI and the OEM code page are both the native
// one, UTF-8: OEM text converts like any other, and characters stay precomposed as they are.
#pragma once
#include "winrt/wintypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113
#endif

// length -1: text is NUL-terminated and the terminator is converted too; otherwise length units are.
// A capacity of 0 gives the units needed and writes nothing; a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER.  Ill-formed input becomes U+FFFD unless the ERR_INVALID_CHARS flag asks
// for ERROR_NO_UNICODE_TRANSLATION.  An unknown code page or a flag not listed here fails with
// ERROR_INVALID_PARAMETER or ERROR_INVALID_FLAGS.  Result: the units written (or needed), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int capacity);
// The reverse.  A lone surrogate becomes defaultChar's first byte (when given, not for CP_UTF8) or
// U+FFFD, and sets *usedDefault.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault);

// Native text to OEM text and back: a copy (source and destination may be the same buffer).
BOOL CharToOemA(LPCSTR source, LPSTR dest);
BOOL OemToCharA(LPCSTR source, LPSTR dest);
BOOL CharToOemBuffA(LPCSTR source, LPSTR dest, DWORD length);
BOOL OemToCharBuffA(LPCSTR source, LPSTR dest, DWORD length);
