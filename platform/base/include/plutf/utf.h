// UTF-8 and UTF-16 code points, shared by the platform, the suite and its tools.  Callers choose what
// becomes of ill-formed input (a replacement character, a failure, a placeholder byte).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plutf {

inline constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
inline bool IsSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// The bytes of one code point up to U+10FFFF in out; returns their count (1 to 4).  The bits are
// encoded as they are: callers that must not write surrogates replace them first.
size_t EncodeUtf8(char32_t cp, unsigned char out[4]);
void AppendUtf8(std::string& out, char32_t cp);
// One or two units (a pair above U+FFFF).
void AppendUtf16(std::u16string& out, char32_t cp);

// Decodes the well-formed sequence at the start of s: no overlong forms, no surrogates, nothing above
// U+10FFFF.  Returns its length with the code point in *cp, or 0 when s starts with an ill-formed or
// cut-off sequence; *illFormed (when given) is then the length of that sequence's longest valid
// beginning, at least 1.
size_t DecodeUtf8(std::string_view s, char32_t* cp, size_t* illFormed = nullptr);
bool IsUtf8(std::string_view s);

// The code point of the units at the start of s (a pair joined) and their count in *units; a lone
// surrogate is given as it is, with a count of 1.  s must not be empty.
char32_t DecodeUtf16(std::u16string_view s, size_t* units);

// Whole texts.  Lone surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view wide);
// Each ill-formed sequence becomes one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

} // namespace plutf
