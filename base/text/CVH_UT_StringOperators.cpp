// Concatenation and comparison of wide strings with strings, wide texts, native texts and numbers.
#include <cstdio>
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"

using namespace vh_string_detail;

namespace {

// Joins two wide texts in a temporary with grow step 256.
CVH_UT_String Join(const WCHAR* pwszLeft, const WCHAR* pwszRight) {
    // A null text measures 0, so it joins as empty and its copy loop never reads it.
    size_t left = WideLength(pwszLeft);
    size_t right = WideLength(pwszRight);
    CVH_UT_String result(0, 256);
    result.Reserve(static_cast<UINT>(left + right));
    WCHAR* p = result.GetBuffer(static_cast<UINT>(left + right));
    for (size_t i = 0; i < left; ++i)
        p[i] = pwszLeft[i];
    for (size_t i = 0; i < right; ++i)
        p[left + i] = pwszRight[i];
    // ReleaseBuffer is given no length, so the terminator has to be in place before it is called.
    p[left + right] = 0;
    result.ReleaseBuffer();
    return result;
}

// A native text as wide text; one that does not convert is empty.
CVH_UT_String FromNative(const char* pszText) {
    return CVH_UT_String(pszText);
}

// The format must consume exactly one long. The buffer suffices even for a 64-bit value, whose
// longest decimal form has 20 characters with the sign.
CVH_UT_String FromNumber(const char* pszFormat, long lValue) {
    char text[32];
    std::snprintf(text, sizeof(text), pszFormat, lValue);
    return CVH_UT_String(text);
}

// The largest double has 309 digits before the point; with the sign, the point and six decimals
// that makes 317 characters, which fit the buffer.
CVH_UT_String FromDouble(double dValue) {
    char text[512];
    std::snprintf(text, sizeof(text), "%f", dValue);
    return CVH_UT_String(text);
}

// The three Compare overloads give a negative, zero or positive result for the string on the left
// against the other operand. Since the string comes first in each, operators with the string on
// the right swap the operands and mirror the test.
int Compare(const CVH_String& rLeft, const CVH_String& rRight) {
    return WideCompare(rLeft.GetWide(), rRight.GetWide());
}

int Compare(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return WideCompare(rLeft.GetWide(), pwszRight);
}

// The native text is converted anew for each comparison; the local string keeps the converted text
// alive during the call.
int Compare(const CVH_String& rLeft, const char* pszRight) {
    CVH_UT_String right(pszRight);
    return WideCompare(rLeft.GetWide(), right.GetWide());
}

} // namespace

// The character becomes a terminated text of one unit so that Join can take it. A zero character
// therefore adds nothing.
CVH_UT_String operator+(const CVH_Char& cLeft, const WCHAR* pwszRight) {
    WCHAR left[2] = {cLeft, 0};
    return Join(left, pwszRight);
}

// The temporary returned by FromNative lives until the end of the full expression, so its wide
// text stays valid while Join copies it.
CVH_UT_String operator+(const CVH_Char& cLeft, const char* pszRight) {
    WCHAR left[2] = {cLeft, 0};
    return Join(left, FromNative(pszRight).GetWide());
}

CVH_UT_String operator+(const CVH_Char& cLeft, const CVH_String& rRight) {
    WCHAR left[2] = {cLeft, 0};
    return Join(left, rRight.GetWide());
}

CVH_UT_String operator+(const WCHAR* pwszLeft, const CVH_Char& cRight) {
    WCHAR right[2] = {cRight, 0};
    return Join(pwszLeft, right);
}

CVH_UT_String operator+(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Join(pwszLeft, rRight.GetWide());
}

CVH_UT_String operator+(const char* pszLeft, const CVH_Char& cRight) {
    WCHAR right[2] = {cRight, 0};
    return Join(FromNative(pszLeft).GetWide(), right);
}

CVH_UT_String operator+(const char* pszLeft, const CVH_String& rRight) {
    return Join(FromNative(pszLeft).GetWide(), rRight.GetWide());
}

// Only pointers reach Join, so each operand counts up to its first zero unit and not by its stored
// length. The operands stay unchanged, as the result is a new string.
CVH_UT_String operator+(const CVH_String& rLeft, const CVH_String& rRight) {
    return Join(rLeft.GetWide(), rRight.GetWide());
}

CVH_UT_String operator+(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Join(rLeft.GetWide(), pwszRight);
}

CVH_UT_String operator+(const CVH_String& rLeft, const char* pszRight) {
    return Join(rLeft.GetWide(), FromNative(pszRight).GetWide());
}

CVH_UT_String operator+(const CVH_String& rLeft, const CVH_Char& cRight) {
    WCHAR right[2] = {cRight, 0};
    return Join(rLeft.GetWide(), right);
}

// Goes through CVH_Char so that the unit is appended as a character: u'A' adds "A", not the number
// 65.
CVH_UT_String operator+(const CVH_String& rLeft, WCHAR cRight) {
    return rLeft + CVH_Char(cRight);
}

CVH_UT_String operator+(WCHAR cLeft, const CVH_String& rRight) {
    return CVH_Char(cLeft) + rRight;
}

// The number is appended in plain decimal without padding, so -42 adds "-42".
CVH_UT_String operator+(const CVH_String& rLeft, long lRight) {
    return Join(rLeft.GetWide(), FromNumber("%ld", lRight).GetWide());
}

CVH_UT_String operator+(long lLeft, const CVH_String& rRight) {
    return Join(FromNumber("%ld", lLeft).GetWide(), rRight.GetWide());
}

// The number gets six decimals whatever its value: 0.5 adds "0.500000".
CVH_UT_String operator+(const CVH_String& rLeft, double dRight) {
    return Join(rLeft.GetWide(), FromDouble(dRight).GetWide());
}

CVH_UT_String operator+(double dLeft, const CVH_String& rRight) {
    return Join(FromDouble(dLeft).GetWide(), rRight.GetWide());
}

// Equality follows the texts up to their terminators and respects case. A string without text
// equals an empty one.
bool operator==(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) == 0;
}
// A null pointer compares as an empty text, so this test does not tell the two apart.
bool operator==(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) == 0;
}
bool operator==(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) == 0;
}
// Compares after conversion to wide text, so the bytes of the native text are not matched
// directly.
bool operator==(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) == 0;
}
bool operator==(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) == 0;
}
bool operator!=(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) != 0;
}
bool operator!=(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) != 0;
}
bool operator!=(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) != 0;
}
bool operator!=(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) != 0;
}
bool operator!=(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) != 0;
}
// The order is that of the code units and not of a language: "Z" (0x5A) comes before "a" (0x61).
bool operator<(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) < 0;
}
bool operator<(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) < 0;
}
// The operands are swapped, so the sign is mirrored: for "a" < "b" the call compares "b" with "a",
// gets a positive result and returns true.
bool operator<(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) > 0;
}
bool operator<(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) < 0;
}
bool operator<(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) > 0;
}
bool operator<=(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) <= 0;
}
bool operator<=(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) <= 0;
}
// Mirroring turns <= into >=, never into >, so that equal texts still pass.
bool operator<=(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) >= 0;
}
bool operator<=(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) <= 0;
}
bool operator<=(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) >= 0;
}
bool operator>(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) > 0;
}
bool operator>(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) > 0;
}
// Left > right is the same as right < left, hence the negative test on the swapped operands.
bool operator>(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) < 0;
}
bool operator>(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) > 0;
}
bool operator>(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) < 0;
}
bool operator>=(const CVH_String& rLeft, const CVH_String& rRight) {
    return Compare(rLeft, rRight) >= 0;
}
bool operator>=(const CVH_String& rLeft, const WCHAR* pwszRight) {
    return Compare(rLeft, pwszRight) >= 0;
}
// The swapped form of >= tests for <= 0, which keeps zero, the equal case, on the true side.
bool operator>=(const WCHAR* pwszLeft, const CVH_String& rRight) {
    return Compare(rRight, pwszLeft) <= 0;
}
bool operator>=(const CVH_String& rLeft, const char* pszRight) {
    return Compare(rLeft, pszRight) >= 0;
}
// The native text is converted and compared as the right operand, so the test is mirrored as in
// the wide form.
bool operator>=(const char* pszLeft, const CVH_String& rRight) {
    return Compare(rRight, pszLeft) <= 0;
}
