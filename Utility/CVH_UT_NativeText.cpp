// Conversion between UTF-16 and the native code page, which is UTF-8 whatever the process's locale.
#include <cstdlib>
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"

namespace {

// Converts text one code point at a time: EncodeUtf8 and DecodeUtf8 handle a single character, and
// the two conversions walk null-terminated text with them, joining or splitting surrogate pairs on
// the UTF-16 side. Both conversions return the length without the terminator, or size_t(-1) for
// malformed input, and only measure when the destination is null. SanitiseNativeText uses the same
// decoder, so the bytes it replaces are the ones NativeToWide would stop at.
bool IsHighSurrogate(WCHAR ch) {
    return ch >= 0xD800 && ch <= 0xDBFF;
}
bool IsLowSurrogate(WCHAR ch) {
    return ch >= 0xDC00 && ch <= 0xDFFF;
}

// Encodes one code point; returns its byte count.
size_t EncodeUtf8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC becomes E2 82 AC. A lone surrogate would also fall into this range, so callers must
    // turn it away first, as WideToNative does.
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
// Returns its byte count, or 0 when the bytes at p do not start one.
size_t DecodeUtf8(const unsigned char* p, char32_t* pCp) {
    unsigned char b = p[0];
    if (b < 0x80) {
        *pCp = b;
        return 1;
    }
    size_t count;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only start overlong forms; 80 to BF are
    // continuation bytes and cannot start a character.
    if (b >= 0xC2 && b <= 0xDF) {
        count = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        count = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        count = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // The terminator is not a continuation byte, so a sequence cut off by the end of the text
    // returns 0 here before anything behind it is read.
    for (size_t i = 1; i < count; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below the minimum of
    // 0x800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *pCp = cp;
    return count;
}

} // namespace

size_t CVH_String::NativeMaxCharBytes() {
    // UTF-8 needs up to three bytes for one UTF-16 unit (four for a surrogate pair).
    size_t runtime = MB_CUR_MAX;
    return runtime > 3 ? runtime : 3;
}

// The count is the destination's size in bytes and is ignored when pszDest is null.
size_t CVH_String::WideToNative(char* pszDest, const WCHAR* pwszSource, size_t count) {
    if (pwszSource == nullptr) {
        if (pszDest != nullptr && count > 0)
            pszDest[0] = 0;
        return 0;
    }
    size_t written = 0;
    const WCHAR* p = pwszSource;
    while (*p != 0) {
        char32_t cp = *p;
        size_t units = 1;
        // Reading p[1] is in bounds, since *p is not 0 and the next unit is at worst the
        // terminator.
        if (IsHighSurrogate(*p) && IsLowSurrogate(p[1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((char32_t(p[0]) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            units = 2;
        } else if (IsHighSurrogate(*p) || IsLowSurrogate(*p)) {
            if (pszDest != nullptr && written < count)
                pszDest[written] = 0;
            return static_cast<size_t>(-1);
        }
        unsigned char bytes[4];
        size_t n = EncodeUtf8(cp, bytes);
        if (pszDest != nullptr) {
            // A character is written whole or not at all. The terminator is added only where room
            // is left, so a result that fills count exactly has none.
            if (written + n > count) {
                if (written < count)
                    pszDest[written] = 0;
                return written;
            }
            for (size_t i = 0; i < n; ++i)
                pszDest[written + i] = static_cast<char>(bytes[i]);
        }
        written += n;
        p += units;
    }
    if (pszDest != nullptr && written < count)
        pszDest[written] = 0;
    return written;
}

size_t CVH_String::NativeToWide(WCHAR* pwszDest, const char* pszSource, size_t count) {
    if (pszSource == nullptr) {
        if (pwszDest != nullptr && count > 0)
            pwszDest[0] = 0;
        return 0;
    }
    size_t written = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszSource);
    while (*p != 0) {
        char32_t cp;
        size_t n = DecodeUtf8(p, &cp);
        if (n == 0)
            return static_cast<size_t>(-1);
        size_t units = cp >= 0x10000 ? 2 : 1;
        if (pwszDest != nullptr) {
            // A pair with room for only one unit is left out whole, so the output never ends in
            // half a character.
            if (written + units > count) {
                if (written < count)
                    pwszDest[written] = 0;
                return written;
            }
            if (units == 2) {
                // The way back: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
                // and lower ten bits 0x200 give DE00.
                pwszDest[written] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                pwszDest[written + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                pwszDest[written] = static_cast<WCHAR>(cp);
            }
        }
        written += units;
        p += n;
    }
    if (pwszDest != nullptr && written < count)
        pwszDest[written] = 0;
    return written;
}

// Works in place, as one byte is replaced by one byte and the length stays the same.
void vh_string_detail::SanitiseNativeText(char* pszText) {
    if (pszText == nullptr)
        return;
    unsigned char* p = reinterpret_cast<unsigned char*>(pszText);
    while (*p != 0) {
        char32_t cp;
        size_t n = DecodeUtf8(p, &cp);
        if (n == 0) {
            *p = '-';
            // Moves on by one byte only, since a valid character may start right after it: E2 82
            // 41 becomes "--A".
            n = 1;
        }
        p += n;
    }
}
