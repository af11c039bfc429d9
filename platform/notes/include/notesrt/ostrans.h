// Text translation between LMBCS (the runtime's own multi-byte set), UTF-16 and the native code page
// (UTF-8).  Our LMBCS covers all of UTF-16 (supplementary characters as their surrogate units):
//   0x01-0x7F except 0x14-0x16   the ASCII character itself
//   0x14 hi lo                   the UTF-16 unit hi*256+lo, both bytes non-zero
//   0x15 hi                      the unit hi*256 (low byte zero)
//   0x16 lo                      the unit lo (high byte zero: U+0001-U+00FF not written as itself)
// So a text never holds a NUL byte before its terminator.
#pragma once
#include "global.h"

#define OS_TRANSLATE_NATIVE_TO_LMBCS 0
#define OS_TRANSLATE_LMBCS_TO_NATIVE 1
#define OS_TRANSLATE_LMBCS_TO_UNICODE 20 // UTF-16 little-endian
#define OS_TRANSLATE_UNICODE_TO_LMBCS 23

// Translates inLength bytes; writes at most outLength bytes, never splitting a character (a surrogate
// pair is one character), and no terminator.  Returns the number of bytes written (0 for an unknown
// mode).  Invalid input (ill-formed UTF-8 included) gives U+FFFD; an LMBCS group cut off by the end of
// the input and an odd last byte of UTF-16 input are dropped.  A NUL stays a NUL.
WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength);

#define NLS_NULLTERM 0xFFFF
typedef WORD NLS_STATUS;
#define NLS_SUCCESS 0
#define NLS_BADPARM 0x0001 // no text, no result, or no terminator within 65535 bytes
// Byte size of an LMBCS text; with NLS_NULLTERM the text is measured up to its terminator, which is
// counted; otherwise length counts UTF-16 units from the start (the terminator is not counted and
// ends the text early).  pInfo is ignored.
NLS_STATUS NLS_string_size(const BYTE* string, WORD length, WORD* retSize, void* pInfo);
