// The wide string's text operations: substrings, search, trimming, replacing, case and tokens.
#include <cstring>
#include <vector>
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"

using namespace vh_string_detail;

namespace {

// Where the tokeniser of the calling thread goes on, as the C library's wide tokeniser keeps it.
thread_local WCHAR* t_pTokenNext = nullptr;

bool IsDelimiter(WCHAR ch, const WCHAR* pwszDelimiters) {
    for (const WCHAR* d = pwszDelimiters; *d != 0; ++d)
        if (*d == ch)
            return true;
    return false;
}

// The next token from t_pTokenNext on, terminated in place; NULL when none is left.
WCHAR* NextToken(const WCHAR* pwszDelimiters) {
    WCHAR* p = t_pTokenNext;
    if (p == nullptr)
        return nullptr;
    // Skips a whole run of delimiters, so ",,a" yields "a" and no empty tokens.
    while (*p != 0 && IsDelimiter(*p, pwszDelimiters))
        ++p;
    if (*p == 0) {
        t_pTokenNext = nullptr;
        return nullptr;
    }
    WCHAR* token = p;
    while (*p != 0 && !IsDelimiter(*p, pwszDelimiters))
        ++p;
    if (*p != 0) {
        *p = 0;
        // The delimiter has been overwritten by a zero, so the search goes on behind it: after "a"
        // from "a,b" it starts at "b".
        t_pTokenNext = p + 1;
    } else {
        // The last token ends at the text's own terminator; staying there makes the next call
        // report the end.
        t_pTokenNext = p;
    }
    return token;
}

// TRUE means that no token was left and rOut is now empty; FALSE means that rOut holds one.
BOOL TakeToken(const CVH_String& rDelimiters, CVH_String& rOut) {
    WCHAR* token = NextToken(rDelimiters.GetWide());
    if (token == nullptr) {
        rOut.Empty();
        return TRUE;
    }
    rOut = static_cast<const WCHAR*>(token);
    return FALSE;
}

// Does not check the range: the caller must ensure that uStart + uCount lies within the text, as
// Left, Right and Mid do.
CVH_UT_String Substring(const WCHAR* pwszText, UINT uStart, UINT uCount) {
    CVH_UT_String result(uCount, 256);
    WCHAR* pBuffer = result.GetBuffer(uCount);
    std::memcpy(pBuffer, pwszText + uStart, size_t(uCount) * sizeof(WCHAR));
    pBuffer[uCount] = 0;
    result.ReleaseBuffer();
    return result;
}

} // namespace

// Handles two empty strings first, since either may have no buffer. Stored lengths are compared
// before the units, so a difference in length settles the result without a scan.
BOOL CVH_String::Equals(const CVH_String& rOther, BOOL bCaseSensitive) const {
    if (m_dwLength == 0 && rOther.m_dwLength == 0)
        return TRUE;
    if (m_dwLength != rOther.m_dwLength)
        return FALSE;
    for (DWORD i = 0; i < m_dwLength; ++i) {
        WCHAR a = m_pText[i];
        WCHAR b = rOther.m_pText[i];
        if (!bCaseSensitive) {
            a = CVH_Char::ToLower(a);
            b = CVH_Char::ToLower(b);
        }
        if (a != b)
            return FALSE;
    }
    return TRUE;
}

// A count of 0 or one beyond the length returns the whole text: both 0 and 9 give "Hello" for
// "Hello".
CVH_UT_String CVH_String::Left(UINT uCount) const {
    if (uCount == 0 || uCount > m_dwLength)
        return CVH_UT_String(*this);
    return Substring(m_pText, 0, uCount);
}

CVH_UT_String CVH_String::Right(UINT uCount) const {
    if (uCount == 0 || uCount > m_dwLength)
        return CVH_UT_String(*this);
    return Substring(m_pText, m_dwLength - uCount, uCount);
}

// Clamps instead of failing: on "Hello" a start of 9 becomes 4, which leaves "o". A count of 0
// means everything up to the end.
CVH_UT_String CVH_String::Mid(UINT uStart, UINT uCount) const {
    if (m_dwLength == 0)
        return CVH_UT_String();
    if (uStart >= m_dwLength)
        uStart = m_dwLength - 1;
    if (uCount == 0 || uCount > m_dwLength - uStart)
        uCount = m_dwLength - uStart;
    return Substring(m_pText, uStart, uCount);
}

// An empty rWhat is found at 0, and testing n first keeps memcmp away from its possibly null
// buffer. A string without a buffer finds nothing.
int CVH_String::Find(const CVH_String& rWhat) const {
    if (m_pText == nullptr)
        return -1;
    DWORD n = rWhat.m_dwLength;
    if (n > m_dwLength)
        return -1;
    for (DWORD i = 0; i + n <= m_dwLength; ++i)
        if (n == 0 || std::memcmp(m_pText + i, rWhat.m_pText, size_t(n) * sizeof(WCHAR)) == 0)
            return static_cast<int>(i);
    return -1;
}

// Searches reversed copies from the front and converts the index back. For "ab" in "abcab", "ba"
// is found at 0 in "bacba", giving 5 - 0 - 2 = 3.
int CVH_String::ReverseFind(const CVH_String& rWhat) const {
    if (m_pText == nullptr)
        return -1;
    CVH_UT_String text(*this);
    CVH_UT_String what(rWhat);
    if (text.m_pText != nullptr)
        ReverseText(text.m_pText);
    if (what.m_pText != nullptr)
        ReverseText(what.m_pText);
    int found = text.Find(what);
    if (found < 0)
        return -1;
    return static_cast<int>(m_dwLength - static_cast<DWORD>(found) - rWhat.m_dwLength);
}

void CVH_String::ReverseText(WCHAR* pwszText) {
    if (pwszText == nullptr)
        return;
    size_t length = WideLength(pwszText);
    // j stays one past the unit to swap, so an empty text needs no subtraction below zero.
    for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
        WCHAR c = pwszText[i];
        pwszText[i] = pwszText[j - 1];
        pwszText[j - 1] = c;
    }
}

void CVH_String::Trim(BOOL bLeft, BOOL bRight) {
    if (m_pText == nullptr || m_dwLength == 0)
        return;
    // The right end is fixed first; for a text of blanks only it reaches 0, and the left loop then
    // has nothing to do.
    DWORD end = m_dwLength;
    if (bRight)
        while (end > 0 && CVH_Char(m_pText[end - 1]).IsType(VH_CHAR_SPACE))
            --end;
    DWORD start = 0;
    if (bLeft)
        while (start < end && CVH_Char(m_pText[start]).IsType(VH_CHAR_SPACE))
            ++start;
    // The two ranges may overlap, which memmove allows and memcpy does not.
    if (start > 0)
        std::memmove(m_pText, m_pText + start, size_t(end - start) * sizeof(WCHAR));
    m_dwLength = end - start;
    m_pText[m_dwLength] = 0;
}

// uCount limits the units examined, not the replacements made: "banana" with a to o and a count of
// 3 becomes "bonana" and returns 1.
UINT CVH_String::Replace(const CVH_Char& rFrom, const CVH_Char& rTo, UINT uCount) {
    UINT replaced = 0;
    DWORD end = uCount < m_dwLength ? uCount : m_dwLength;
    for (DWORD i = 0; i < end; ++i) {
        if (m_pText[i] == rFrom) {
            m_pText[i] = rTo;
            ++replaced;
        }
    }
    return replaced;
}

UINT CVH_String::ToForwardSlashes() {
    return Replace(CVH_Char(u'\\'), CVH_Char(u'/'), m_dwLength);
}

UINT CVH_String::ToBackslashes() {
    return Replace(CVH_Char(u'/'), CVH_Char(u'\\'), m_dwLength);
}

void CVH_String::MakeUpper() {
    for (DWORD i = 0; i < m_dwLength; ++i)
        m_pText[i] = CVH_Char::ToUpper(m_pText[i]);
}

void CVH_String::MakeLower() {
    for (DWORD i = 0; i < m_dwLength; ++i)
        m_pText[i] = CVH_Char::ToLower(m_pText[i]);
}

// An empty string is of no type, so the result is FALSE rather than true for want of a
// counterexample.
BOOL CVH_String::IsAllType(int nKind) const {
    if (m_dwLength == 0)
        return FALSE;
    for (DWORD i = 0; i < m_dwLength; ++i)
        if (!CVH_Char(m_pText[i]).IsType(nKind))
            return FALSE;
    return TRUE;
}

// Starts a scan that writes zeros into this string's own text while m_dwLength stays as it was.
// The buffer must stay in place until the scan ends. Each thread has one position, so starting
// another scan abandons this one.
BOOL CVH_String::GetFirstToken(const CVH_String& rDelimiters, CVH_String& rOut) {
    t_pTokenNext = m_pText;
    return TakeToken(rDelimiters, rOut);
}

// Continues the scan last started on this thread, whichever string began it. The delimiters may
// change from call to call.
BOOL CVH_String::GetNextToken(const CVH_String& rDelimiters, CVH_String& rOut) {
    return TakeToken(rDelimiters, rOut);
}
