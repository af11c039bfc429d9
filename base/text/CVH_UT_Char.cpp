// Classification and case mapping of one 16-bit character, for ASCII and the common alphabets.
#include "CVH_UT_String.h"

namespace {

// Both ends belong to the range; a single character has first equal to last.
struct Range {
    WCHAR first;
    WCHAR last;
};

// Letters beyond ASCII: the Latin, Greek, Cyrillic and other alphabets, kana, ideographs, Hangul and
// the full- and half-width forms.
constexpr Range kLetters[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4}, {0x0370, 0x0374}, {0x0376, 0x0377},
    {0x037A, 0x037D}, {0x0386, 0x0386}, {0x0388, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F},
    {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA}, {0x0620, 0x064A}, {0x0671, 0x06D3},
    {0x0904, 0x0939}, {0x0E01, 0x0E30}, {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FBC},
    {0x2C00, 0x2CE4}, {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},
    {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA48C},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFB00, 0xFB06}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
    {0xFF66, 0xFFDC},
};

// Relies on the table being sorted upwards without overlaps. For 0x00D7 the search passes the
// range that ends at 0x00D6, sees that the next starts at 0x00D8 and stops. A range added out of
// order could be missed.
bool InRanges(WCHAR ch, const Range* pRanges, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (ch < pRanges[i].first)
            return false;
        if (ch <= pRanges[i].last)
            return true;
    }
    return false;
}

// No-break spaces such as 0xA0 and 0x202F count as space. Tab to carriage return and 0x85 are also
// control characters, so the classes overlap.
bool IsSpace(WCHAR ch) {
    if (ch < 0x80)
        return ch == ' ' || (ch >= 0x09 && ch <= 0x0D);
    return ch == 0x85 || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 ||
           ch == 0x2029 || ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

bool IsControl(WCHAR ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// Takes the full-width digits as well, unlike the hexadecimal test in IsType.
bool IsDigit(WCHAR ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 0xFF10 && ch <= 0xFF19);
}

bool IsAlpha(WCHAR ch) {
    if (ch < 0x80)
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    return InRanges(ch, kLetters, sizeof(kLetters) / sizeof(kLetters[0]));
}

// Beyond ASCII this works by exclusion: whatever is not a control, a space or in the excluded
// block counts as visible, even a code with no character assigned.
bool IsGraph(WCHAR ch) {
    if (ch < 0x80)
        return ch > 0x20 && ch < 0x7F;
    if (IsControl(ch) || IsSpace(ch))
        return false;
    // Surrogate halves, private use and the non-characters are not shown on their own.
    return !(ch >= 0xD800 && ch <= 0xF8FF) && ch != 0xFFFE && ch != 0xFFFF;
}

// Adds the spaces that take up room on a line. Tab, 0x85 and the line and paragraph separators
// stay out.
bool IsPrint(WCHAR ch) {
    return IsGraph(ch) || ch == ' ' || (ch >= 0xA0 && IsSpace(ch) && ch != 0x2028 && ch != 0x2029);
}

// Upper-case partner of a lower-case letter, or the letter itself.
WCHAR UpperOf(WCHAR ch) {
    if (ch < 0x80)
        return (ch >= 'a' && ch <= 'z') ? WCHAR(ch - 0x20) : ch;
    // 0xF7 is the division sign, which sits among the letters but has no case.
    if ((ch >= 0xE0 && ch <= 0xFE && ch != 0xF7))
        return WCHAR(ch - 0x20);
    if (ch == 0xFF)
        return 0x178;
    // Here the capital is the even code and its small letter the next odd one: 0x101 becomes
    // 0x100. The gaps leave out 0x130, 0x131, 0x138 and 0x149, which do not pair up this way.
    if ((ch >= 0x100 && ch <= 0x12F) || (ch >= 0x132 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177))
        return (ch & 1) ? WCHAR(ch - 1) : ch;
    // In these blocks the parity is reversed, the capital being odd: 0x13A becomes 0x139.
    if ((ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E))
        return (ch & 1) ? ch : WCHAR(ch - 1);
    if (ch >= 0x3B1 && ch <= 0x3C9 && ch != 0x3C2)
        return WCHAR(ch - 0x20);
    // Final sigma shares its capital with the ordinary sigma, so mapping up and down again gives
    // 0x3C3 and not 0x3C2.
    if (ch == 0x3C2)
        return 0x3A3;
    if (ch == 0x3AC)
        return 0x386;
    if (ch >= 0x3AD && ch <= 0x3AF)
        return WCHAR(ch - 0x25);
    if (ch == 0x3CC)
        return 0x38C;
    if (ch == 0x3CD || ch == 0x3CE)
        return WCHAR(ch - 0x3F);
    if (ch >= 0x430 && ch <= 0x44F)
        return WCHAR(ch - 0x20);
    if (ch >= 0x450 && ch <= 0x45F)
        return WCHAR(ch - 0x50);
    if ((ch >= 0x460 && ch <= 0x481) || (ch >= 0x48A && ch <= 0x4BF))
        return (ch & 1) ? WCHAR(ch - 1) : ch;
    if (ch >= 0xFF41 && ch <= 0xFF5A)
        return WCHAR(ch - 0x20);
    return ch;
}

// Mirrors UpperOf range by range; a change to one needs the same change in the other, or letters
// no longer survive a round trip.
WCHAR LowerOf(WCHAR ch) {
    if (ch < 0x80)
        return (ch >= 'A' && ch <= 'Z') ? WCHAR(ch + 0x20) : ch;
    if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7)
        return WCHAR(ch + 0x20);
    if (ch == 0x178)
        return 0xFF;
    if ((ch >= 0x100 && ch <= 0x12F) || (ch >= 0x132 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177))
        return (ch & 1) ? ch : WCHAR(ch + 1);
    if ((ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E))
        return (ch & 1) ? WCHAR(ch + 1) : ch;
    // 0x3A2 is an unassigned code, the place opposite final sigma.
    if (ch >= 0x391 && ch <= 0x3A9 && ch != 0x3A2)
        return WCHAR(ch + 0x20);
    if (ch == 0x386)
        return 0x3AC;
    if (ch >= 0x388 && ch <= 0x38A)
        return WCHAR(ch + 0x25);
    if (ch == 0x38C)
        return 0x3CC;
    if (ch == 0x38E || ch == 0x38F)
        return WCHAR(ch + 0x3F);
    if (ch >= 0x410 && ch <= 0x42F)
        return WCHAR(ch + 0x20);
    if (ch >= 0x400 && ch <= 0x40F)
        return WCHAR(ch + 0x50);
    if ((ch >= 0x460 && ch <= 0x481) || (ch >= 0x48A && ch <= 0x4BF))
        return (ch & 1) ? ch : WCHAR(ch + 1);
    if (ch >= 0xFF21 && ch <= 0xFF3A)
        return WCHAR(ch + 0x20);
    return ch;
}

// The listed codes are small letters that UpperOf leaves alone. Other letters outside the mapped
// ranges, such as 0x1E01, count as alphabetic but as neither lower nor upper.
bool IsLower(WCHAR ch) {
    return UpperOf(ch) != ch || ch == 0xDF || ch == 0x138 || ch == 0x149 || ch == 0x17F;
}

bool IsUpper(WCHAR ch) {
    return LowerOf(ch) != ch || ch == 0x130;
}

} // namespace

// Tests for one kind per call; the kinds are not combined as bits, and an unknown value gives
// FALSE.
BOOL CVH_Char::IsType(int nKind) const {
    bool result = false;
    switch (nKind) {
    case VH_CHAR_ALNUM:
        result = IsAlpha(m_ch) || IsDigit(m_ch);
        break;
    case VH_CHAR_ALPHA:
        result = IsAlpha(m_ch);
        break;
    case VH_CHAR_DIGIT:
        result = IsDigit(m_ch);
        break;
    case VH_CHAR_XDIGIT:
        result = (m_ch >= '0' && m_ch <= '9') || (m_ch >= 'a' && m_ch <= 'f') || (m_ch >= 'A' && m_ch <= 'F');
        break;
    case VH_CHAR_PUNCT:
        // What is visible but neither letter nor digit, so symbols count as well.
        result = IsGraph(m_ch) && !IsAlpha(m_ch) && !IsDigit(m_ch);
        break;
    case VH_CHAR_SPACE:
        result = IsSpace(m_ch);
        break;
    case VH_CHAR_CNTRL:
        result = IsControl(m_ch);
        break;
    case VH_CHAR_PRINT:
        result = IsPrint(m_ch);
        break;
    case VH_CHAR_GRAPH:
        result = IsGraph(m_ch);
        break;
    case VH_CHAR_LOWER:
        result = IsLower(m_ch);
        break;
    case VH_CHAR_UPPER:
        result = IsUpper(m_ch);
        break;
    default:
        break;
    }
    return result ? TRUE : FALSE;
}

// One unit in and one out: 0xDF stays as it is, since its usual capital form takes two letters.
WCHAR CVH_Char::ToUpper(WCHAR ch) {
    return UpperOf(ch);
}

WCHAR CVH_Char::ToLower(WCHAR ch) {
    return LowerOf(ch);
}
