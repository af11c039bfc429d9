// UTF-8 and UTF-16 code points.
#include "plutf/utf.h"

namespace plutf {

// Converts between UTF-8, UTF-16 and single code points. The string converters walk their input
// one code point at a time: a decoder reports how many bytes or units it used, and an Append
// function writes the result in the other encoding. Ill-formed input never stops a conversion;
// kReplacement takes its place. IsUtf8 uses the same decoder but gives up at the first error.
size_t EncodeUtf8(char32_t cp, unsigned char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC becomes E2 82 AC: the top 4 bits go into the lead byte, then 6 bits into each
    // following byte.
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

void AppendUtf8(std::string& out, char32_t cp) {
    unsigned char bytes[4];
    size_t n = EncodeUtf8(cp, bytes);
    out.append(reinterpret_cast<const char*>(bytes), n);
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
}

// Returns the bytes used, or 0 on failure, when cp is left untouched and illFormed, if given,
// receives how many bytes to skip.
size_t DecodeUtf8(std::string_view s, char32_t* cp, size_t* illFormed) {
    auto fail = [&](size_t length) {
        if (illFormed != nullptr)
            *illFormed = length;
        return size_t(0);
    };
    if (s.empty())
        return fail(1);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t need;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    // C0 and C1 could only start overlong forms, so they fall through to the failure branch.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        value = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b == 0xED)
            hi = 0x9F; // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        value = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return fail(1);
    }
    size_t i = 1;
    for (; i < need && i < s.size(); ++i) {
        unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (p[i] < min || p[i] > max)
            break;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Counts only the bytes that fitted: E2 82 41 gives 2, so the 41 is decoded afresh as a
    // letter.
    if (i < need)
        return fail(i);
    *cp = value;
    return need;
}

bool IsUtf8(std::string_view s) {
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = DecodeUtf8(s.substr(i), &cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Needs a non-empty view. An unpaired surrogate comes back unchanged as one unit, for the caller
// to judge.
char32_t DecodeUtf16(std::u16string_view s, size_t* units) {
    char32_t u = s[0];
    if (IsHighSurrogate(u) && s.size() > 1 && IsLowSurrogate(s[1])) {
        *units = 2;
        return 0x10000 + ((u - 0xD800) << 10) + (char32_t(s[1]) - 0xDC00);
    }
    *units = 1;
    return u;
}

std::string Utf8FromUtf16(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size();) {
        size_t units;
        char32_t cp = DecodeUtf16(wide.substr(i), &units);
        // EncodeUtf8 would write a surrogate as three bytes that DecodeUtf8 refuses, so it is
        // replaced first.
        AppendUtf8(out, IsSurrogate(cp) ? kReplacement : cp);
        i += units;
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = kReplacement;
        size_t illFormed = 1;
        size_t length = DecodeUtf8(text, &cp, &illFormed);
        if (length == 0) {
            cp = kReplacement;
            // At least 1, so the loop always moves on.
            length = illFormed;
        }
        AppendUtf16(out, cp);
        text.remove_prefix(length);
    }
    return out;
}

} // namespace plutf
