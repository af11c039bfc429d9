// UTF-16/UTF-8 conversion and case folding for names.
#include "file_text.h"

#include "plutf/utf.h"

namespace winrt::text {
namespace {

using plutf::AppendUtf8;
using plutf::kReplacement;

// Decodes one code point at `pos`, advancing it; malformed input gives U+FFFD and skips one byte.
char32_t NextUtf8(std::string_view s, size_t& pos) {
    char32_t cp;
    size_t n = plutf::DecodeUtf8(s.substr(pos), &cp);
    if (n == 0) {
        // Skipping exactly one byte guarantees progress, so the loops that call this with pos
        // below s.size() come to an end on any input.
        ++pos;
        return kReplacement;
    }
    pos += n;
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
    // ASCII, stray continuation bytes and impossible lead bytes all count as one, so a caller that
    // steps by the result moves forward.
    return 1;
}

} // namespace

std::string ToUtf8(std::u16string_view wide) {
    return plutf::Utf8FromUtf16(wide);
}

std::string ToUtf8(const WCHAR* wide) {
    if (!wide)
        return {};
    // WideLength reads its argument at once, so the null test has to come first.
    return ToUtf8(std::u16string_view(wide, WideLength(wide)));
}

std::u16string ToUtf16(std::string_view narrow) {
    std::u16string out;
    // One byte of input never yields more than one UTF-16 unit (four bytes give a surrogate pair,
    // a malformed byte one U+FFFD), so this reservation is enough.
    out.reserve(narrow.size());
    size_t pos = 0;
    while (pos < narrow.size())
        plutf::AppendUtf16(out, NextUtf8(narrow, pos));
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
    // The two holes are code points without a small partner: 0xD7 is the multiplication sign and
    // 0x3A2 is unassigned. Elsewhere the distance is 0x20, so 0xC0 gives 0xE0 and 0x410 gives
    // 0x430.
    if ((ch <= 0xDE && ch != 0xD7) || (ch >= 0x391 && ch <= 0x3AB && ch != 0x3A2) ||
        (ch >= 0x410 && ch <= 0x42F))
        return ch + 0x20;
    if (ch >= 0x400 && ch <= 0x40F)
        return ch + 0x50;
    // Latin Extended-A pairs capitals and small letters as even/odd neighbours, with one shift.
    if ((ch >= 0x100 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177))
        return ch | 1;
    // In these two runs the capitals are the odd ones, so 0x139 becomes 0x13A while 0x13A stays.
    if ((ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E))
        return (ch & 1) ? ch + 1 : ch;
    return ch;
}

std::string Fold(std::string_view utf8) {
    std::string out;
    // Only an estimate: a malformed byte grows to the three bytes of U+FFFD.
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
    // Each text has its own position because equal characters may differ in length: a malformed
    // byte matches a real U+FFFD, one byte against three.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldChar(NextUtf8(a, i)) != FoldChar(NextUtf8(b, j)))
            return false;
    }
    // Both texts must be used up, otherwise "ab" would equal "abc".
    return i == a.size() && j == b.size();
}

bool CopyOut(std::u16string_view text, WCHAR* buffer, size_t capacity) {
    if (capacity == 0)
        return false;
    size_t n = text.size();
    // Strictly less, as the terminator takes a unit: 7 units fit a capacity of 8, 8 do not.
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
            // Whole sequences are added while they leave room for the terminator. With capacity 4,
            // sequences of 1, 2 and 3 bytes stop at n = 3, since 3 + 3 exceeds 3.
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
