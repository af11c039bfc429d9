// FormatMessage over the message tables the build writes into programs and libraries and over the
// texts of the system's error codes; LocalFree for the buffers it allocates.
#pragma once
#include "winrt/libloader.h"
#include "winrt/wintypes.h"

#include <cstdarg>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define ERROR_MR_MID_NOT_FOUND 317
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#ifndef MAKELANGID
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#endif

typedef void* HLOCAL;

// Inserts %1..%99 take the arguments as text (an insert's "!s!" or "!S!" format only); with
// FORMAT_MESSAGE_ARGUMENT_ARRAY, arguments points at an array of text pointers, else at a va_list.
// %n is a line break, %% %. %! a literal character, %0 ends the text without its line break.
// The length without terminator, 0 on failure (ERROR_MR_MID_NOT_FOUND for an unknown id,
// ERROR_INSUFFICIENT_BUFFER when size is too small).  FROM_HMODULE with a null module: the program.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);
// Frees what FORMAT_MESSAGE_ALLOCATE_BUFFER gave; null on success.
HLOCAL LocalFree(HLOCAL memory);
