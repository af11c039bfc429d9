/*
 * Rewrites a text in one pass from left to right, replacing each numeric or named character
 * reference it can resolve and copying the other bytes unchanged. For each ampersand the main loop
 * asks Resolve for a code point and the length used, and PutUtf8 appends the character. Output is
 * never read again, so "&amp;lt;" becomes "&lt;" and not "<". The caller's string is replaced only
 * when at least one reference was resolved.
 */
#include "htmltext.h"

#include <cstring>

namespace txscan {
namespace {

// Also bounds the search for the semicolon, so a text full of ampersands costs a few steps for
// each and not a run to its end.
constexpr size_t kMaxReference = 12; // "&#x0010FFFF;" and the longest name we know

// The result can mix encodings: &#233; gives the single byte E9, while &#x20AC; gives E2 82 AC.
// Resolve has already limited cp to 0x10FFFF, which the four-byte form relies on.
void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x100) {
        out->push_back(static_cast<char>(cp)); // Latin-1 as the byte itself
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | cp >> 6));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | cp >> 12));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | cp >> 18));
        out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The reference at p (just after '&'), up to its ';'; the length used (0: none).
size_t Resolve(const uint8_t* p, size_t left, uint32_t* cp) {
    size_t end = 0;
    while (end < left && end < kMaxReference && p[end] != ';')
        ++end;
    // Tests for the end of the data before p[end] is read. For "amp;" end is 3 and the length
    // returned is 4, the semicolon included.
    if (end == 0 || end == left || p[end] != ';')
        return 0;
    if (p[0] == '#') {
        bool hex = end > 1 && (p[1] == 'x' || p[1] == 'X');
        size_t i = hex ? 2 : 1;
        // No digits at all, as in "&#;" or "&#x;", is not a reference.
        if (i == end)
            return 0;
        uint32_t value = 0;
        for (; i < end; ++i) {
            int digit;
            if (p[i] >= '0' && p[i] <= '9')
                digit = p[i] - '0';
            else if (hex && (p[i] | 0x20) >= 'a' && (p[i] | 0x20) <= 'f')
                digit = (p[i] | 0x20) - 'a' + 10;
            else
                return 0;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            // Tested after each digit, so the value stays small enough that the next
            // multiplication by 16 cannot overflow 32 bits, however many zeros lead.
            if (value > 0x10FFFF)
                return 0;
        }
        *cp = value;
        return end + 1;
    }
    static const struct {
        const char* name;
        uint32_t cp;
    } kNames[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    // The whole name must match, in lower case: "&AMP;" stays as it is.
    for (const auto& n : kNames)
        if (std::strlen(n.name) == end && std::memcmp(p, n.name, end) == 0) {
            *cp = n.cp;
            return end + 1;
        }
    return 0;
}

} // namespace

bool ResolveCharacterReferences(const uint8_t* data, size_t size, std::string* out) {
    // Most of the work is spared when there is no ampersand; memchr is not called for an empty
    // input, whose pointer may be null.
    const void* first = size == 0 ? nullptr : std::memchr(data, '&', size);
    if (first == nullptr)
        return false;
    std::string text;
    text.reserve(size);
    bool any = false;
    for (size_t i = 0; i < size;) {
        if (data[i] == '&') {
            uint32_t cp = 0;
            if (size_t used = Resolve(data + i + 1, size - i - 1, &cp)) {
                PutUtf8(cp, &text);
                i += 1 + used;
                any = true;
                continue;
            }
        }
        text.push_back(static_cast<char>(data[i++]));
    }
    if (any)
        *out = std::move(text);
    return any;
}

} // namespace txscan
