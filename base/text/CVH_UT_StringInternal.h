// Helpers shared by the string's source files; not part of the string's interface.
#pragma once
#include <cstddef>
#include "notesrt/global.h"

namespace vh_string_detail {

// The empty text handed out when a string holds no buffer.
extern const WCHAR kEmptyWide[1];
extern const char kEmptyNarrow[1];

// Allocation that does not return on failure (the string neither checks nor reports it).
void* Allocate(size_t size);
void* Reallocate(void* p, size_t size);

// Length of a terminated 16-bit text; 0 for NULL.
size_t WideLength(const WCHAR* pwsz);
// Code-unit order of two terminated texts; NULL counts as empty.
int WideCompare(const WCHAR* pwszLeft, const WCHAR* pwszRight);

// The clean-up of the Japanese language mode for native text: each byte of a broken UTF-8 sequence
// becomes "-", so that the rest of the text survives the conversion.
void SanitiseNativeText(char* pszText);

} // namespace vh_string_detail
