// UTF-16/UTF-8 conversion and case folding for names.
#include "file_text.h"

namespace winrt::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

// Decodes one code point at `pos`, advancing it; malformed input gives U+FFFD and skips one byte.
char32_t NextUtf8(std::string_view s, size_t& pos) {
    unsigned char c = static_cast<unsigned char>(s[pos++]);
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return kReplacement;
    }
    if (pos + extra > s.size())
        return kReplacement;
    for (int i = 0; i < extra; ++i) {
        unsigned char cc = static_cast<unsigned char>(s[pos + i]);
        if ((cc & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    pos += extra;
    return cp;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`.
size_t SequenceLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace

std::string ToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string ToUtf8(const WCHAR* wide) {
    if (!wide)
        return {};
    return ToUtf8(std::u16string_view(wide, WideLength(wide)));
}

std::u16string ToUtf16(std::string_view narrow) {
    std::u16string out;
    out.reserve(narrow.size());
    size_t pos = 0;
    while (pos < narrow.size())
        AppendUtf16(out, NextUtf8(narrow, pos));
    return out;
}

size_t WideLength(const WCHAR* wide) {
    size_t n = 0;
    while (wide[n])
        ++n;
    return n;
}

char32_t FoldChar(char32_t ch) {
    if (ch >= 'A' && ch <= 'Z')
        return ch + 0x20;
    if (ch < 0xC0)
        return ch;
    if ((ch <= 0xDE && ch != 0xD7) || (ch >= 0x391 && ch <= 0x3AB && ch != 0x3A2) ||
        (ch >= 0x410 && ch <= 0x42F))
        return ch + 0x20;
    if (ch >= 0x400 && ch <= 0x40F)
        return ch + 0x50;
    // Latin Extended-A pairs capitals and small letters as even/odd neighbours, with one shift.
    if ((ch >= 0x100 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177))
        return ch | 1;
    if ((ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E))
        return (ch & 1) ? ch + 1 : ch;
    return ch;
}

std::string Fold(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size())
        AppendUtf8(out, FoldChar(NextUtf8(utf8, pos)));
    return out;
}

std::u32string FoldToUtf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size())
        out += FoldChar(NextUtf8(utf8, pos));
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldChar(NextUtf8(a, i)) != FoldChar(NextUtf8(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

bool CopyOut(std::u16string_view text, WCHAR* buffer, size_t capacity) {
    if (capacity == 0)
        return false;
    size_t n = text.size();
    bool whole = n < capacity;
    if (!whole) {
        n = capacity - 1;
        if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n; // don't split a surrogate pair
    }
    text.copy(buffer, n);
    buffer[n] = 0;
    return whole;
}

bool CopyOut(std::string_view text, char* buffer, size_t capacity) {
    if (capacity == 0)
        return false;
    size_t n = text.size();
    bool whole = n < capacity;
    if (!whole) {
        n = 0;
        while (n < text.size()) {
            size_t len = SequenceLength(static_cast<unsigned char>(text[n]));
            if (n + len > capacity - 1)
                break;
            n += len;
        }
    }
    text.copy(buffer, n);
    buffer[n] = 0;
    return whole;
}

} // namespace winrt::text
