// Text helpers of the Windows side: UTF-16 (WCHAR) and UTF-8 conversion and the case folding that
// file and registry names are compared with.
#pragma once
#include <string>
#include <string_view>
#include "pltypes.h"

namespace winrt::text {

// Invalid sequences become U+FFFD, so a name always converts to something.
std::string ToUtf8(std::u16string_view wide);
std::string ToUtf8(const WCHAR* wide); // null gives ""
std::u16string ToUtf16(std::string_view narrow);

// Length of a zero-terminated wide text.
size_t WideLength(const WCHAR* wide);

// Simple one-to-one folding (Latin, Greek, Cyrillic): enough for names to match as Windows does.
char32_t FoldChar(char32_t ch);
std::string Fold(std::string_view utf8);
std::u32string FoldToUtf32(std::string_view utf8);
bool EqualNoCase(std::string_view a, std::string_view b);

// Copies `text` into a buffer of `capacity` units with a terminator, cut at a character boundary
// when too long; false when it had to be cut (a zero capacity writes nothing).
bool CopyOut(std::u16string_view text, WCHAR* buffer, size_t capacity);
bool CopyOut(std::string_view text, char* buffer, size_t capacity);

} // namespace winrt::text
