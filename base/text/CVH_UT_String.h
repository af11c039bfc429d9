// The one text type of the groupware-side code: UTF-16 text with explicit length and capacity, and a
// second, narrow buffer that hands the same text out in the native code page (UTF-8) or in LMBCS.
#pragma once
#include <cstdarg>
#include <cstddef>
#include "notesrt/global.h"

typedef unsigned int UINT;

// Kinds of CVH_Char::IsType and CVH_String::IsAllType.
enum CVH_CharKind : int {
    VH_CHAR_ALNUM = 0,
    VH_CHAR_ALPHA = 1,
    VH_CHAR_DIGIT = 2,
    VH_CHAR_XDIGIT = 3,
    VH_CHAR_PUNCT = 4,
    VH_CHAR_SPACE = 5,
    VH_CHAR_CNTRL = 6,
    VH_CHAR_PRINT = 7,
    VH_CHAR_GRAPH = 8,
    VH_CHAR_LOWER = 9,
    VH_CHAR_UPPER = 10,
};

// One 16-bit character.
class CVH_Char {
  public:
    CVH_Char(WCHAR ch = 0) : m_ch(ch) {}
    operator WCHAR() const { return m_ch; }
    // TRUE when the character belongs to the class of `nKind` (CVH_CharKind); other kinds give FALSE.
    BOOL IsType(int nKind) const;

    static WCHAR ToUpper(WCHAR ch);
    static WCHAR ToLower(WCHAR ch);

  private:
    WCHAR m_ch;
};

class CVH_UT_String;

// Holds the data and implements every member; CVH_UT_String adds the constructors callers use.
class CVH_String {
  public:
    CVH_String();
    explicit CVH_String(UINT uMin, UINT uStep = 256);
    // A literal such as 0 would otherwise be ambiguous with the text constructors.
    explicit CVH_String(int nMin, UINT uStep = 256)
        : CVH_String(static_cast<UINT>(nMin < 0 ? 0 : nMin), uStep) {}
    CVH_String(const WCHAR* pwszText, UINT uMin = 0, UINT uStep = 256);
    // A native (UTF-8) text; an invalid one gives an empty text.
    CVH_String(const char* pszText, UINT uMin = 0, UINT uStep = 256);
    CVH_String(const CVH_String& rOther, UINT uMin = 0, UINT uStep = 256);
    explicit CVH_String(const CVH_Char& rChar, UINT uMin = 0, UINT uStep = 256);
    CVH_String(CVH_String&& rOther) noexcept;
    virtual ~CVH_String();

    // An empty source (or NULL) empties the target and frees its buffers.
    CVH_String& operator=(const CVH_String& rOther);
    CVH_String& operator=(CVH_String&& rOther) noexcept;
    CVH_String& operator=(const WCHAR* pwszText);
    CVH_String& operator=(const char* pszText);
    CVH_String& operator+=(const CVH_String& rOther);
    // A text that does not convert appends nothing.
    CVH_String& operator+=(const char* pszText);

    // Exactly, or without regard to case; two empty strings are equal.
    BOOL Equals(const CVH_String& rOther, BOOL bCaseSensitive) const;

    // The text; an empty text without a buffer; NULL while locked.
    operator const WCHAR*() const;
    // The text regardless of the lock; an empty text without a buffer.
    const WCHAR* GetWide() const;
    UINT GetLength() const { return m_dwLength; }
    BOOL IsEmpty() const { return m_dwLength == 0; }
    UINT GetCapacity() const { return m_dwCapacity; }
    // Bytes allocated for the narrow buffer (the writable size of GetNativeBuffer/GetLMBCSBuffer).
    UINT GetNarrowSize() const { return m_dwNarrowSize; }
    // The index is not checked: the caller keeps it below the length.
    CVH_Char GetAt(UINT uIndex) const;
    void SetAt(UINT uIndex, const CVH_Char& rChar);

    // The text in the native code page, in the narrow buffer; NULL while locked; an empty text
    // without a buffer; the part before an unconvertible character when the conversion fails.
    const char* GetNative();
    const char* GetAnsi() { return GetNative(); }
    operator const char*() { return GetNative(); }

    // Keep the narrow buffer between conversions and reuse it when it is large enough.
    void SetKeepNarrow(BOOL bKeep) { m_bKeepNarrow = bKeep ? 1 : 0; }

    // n of 0 or beyond the length gives the whole text.
    CVH_UT_String Left(UINT uCount) const;
    CVH_UT_String Right(UINT uCount) const;
    // A start at or beyond the length is the last character; a count of 0 or past the end runs to the end.
    CVH_UT_String Mid(UINT uStart, UINT uCount = 0) const;
    // Index of the first / the start of the last occurrence, -1 when absent.
    int Find(const CVH_String& rWhat) const;
    int ReverseFind(const CVH_String& rWhat) const;
    // Reverses a terminated text in place.
    static void ReverseText(WCHAR* pwszText);

    void Trim(BOOL bLeft = TRUE, BOOL bRight = TRUE);
    // Among the first uCount characters (never beyond the length); returns the number replaced.
    UINT Replace(const CVH_Char& rFrom, const CVH_Char& rTo, UINT uCount = 0xFFFFFFFF);
    UINT ToForwardSlashes();
    UINT ToBackslashes();
    void MakeUpper();
    void MakeLower();
    // printf-style into at most uMax characters (a longer result is cut); returns the length.
    // %s and %ls take a const WCHAR*, %hs and %S a native const char*, %c and %lc a WCHAR, %hc and
    // %C a char; numbers as in printf (h, l, ll, I64, z, j, t modifiers).
    int Format(UINT uMax, const WCHAR* pwszFormat, ...);
    int FormatV(UINT uMax, const WCHAR* pwszFormat, va_list args);
    // TRUE when non-empty and every character is of the kind.
    BOOL IsAllType(int nKind) const;
    // Frees both buffers.
    void Empty();
    // Text buffer to exactly length + 1 characters; frees the narrow buffer.
    void FreeExtra();

    // Tokenise this string's own buffer (it is overwritten with terminators; the position is kept
    // per thread).  FALSE with the token in rOut, or TRUE with rOut emptied when none is left.
    BOOL GetFirstToken(const CVH_String& rDelimiters, CVH_String& rOut);
    static BOOL GetNextToken(const CVH_String& rDelimiters, CVH_String& rOut);

    // Lock the string and hand out its text buffer for writing n characters; NULL when locked.
    WCHAR* GetBuffer(UINT uCount);
    WCHAR* GetWideBuffer(UINT uCount) { return GetBuffer(uCount); }
    // Length up to the first 0 character; unlocks.
    void ReleaseBuffer();
    // Lock and hand out the narrow buffer holding the native text, for writing n characters.
    char* GetNativeBuffer(UINT uCount);
    // Converts the narrow buffer back into the text and unlocks.
    void ReleaseNativeBuffer();

    // Room for n characters and the terminator.
    void Reserve(UINT uCount);

    // UTF-16 to the native code page like the C library's wcstombs: with a destination, writes at most
    // count bytes (never a partial character; the terminator when there is room) and returns the
    // bytes written without the terminator; without one, counts.  (size_t)-1 when a character does
    // not convert (an unpaired surrogate); the destination then holds the part before it, terminated
    // when there is room.
    static size_t WideToNative(char* pszDest, const WCHAR* pwszSource, size_t count);
    // The native code page to UTF-16 like mbstowcs; (size_t)-1 for an invalid sequence.
    static size_t NativeToWide(WCHAR* pwszDest, const char* pszSource, size_t count);
    // The most bytes one UTF-16 character takes in the native code page.
    static size_t NativeMaxCharBytes();

    // LMBCS, through the runtime's Unicode translation when the start-up self-test passed, else
    // through the native code page.
    const char* GetLMBCS();
    // Lock and hand out a narrow buffer of (capacity + 1) * 3 bytes holding the text in LMBCS.
    char* GetLMBCSBuffer(UINT uCount);
    // Converts the terminated LMBCS text of the narrow buffer back into the text and unlocks.
    void ReleaseLMBCSBuffer();
    // Bytes of the text in LMBCS.
    WORD GetLMBCSLength() const;

  protected:
    void Init(UINT uMin, UINT uStep);
    void Assign(const WCHAR* pwszText, UINT uLength);
    void AssignNative(const char* pszText);
    void Append(const WCHAR* pwszText, UINT uLength);
    void FreeNarrow();
    // A narrow buffer of at least dwSize bytes (reused when keep narrow allows, else exact).
    char* PrepareNarrow(DWORD dwSize);
    // Translates the first dwCount characters; returns the bytes written before the terminator.
    DWORD TranslateToLMBCS(char* pszOut, DWORD dwOutSize, DWORD dwCount) const;
    void SetFromNativeText(char* pszNative, BOOL bSanitise);

    WCHAR* m_pText = nullptr;
    char* m_pNarrow = nullptr;
    DWORD m_dwLength = 0;
    DWORD m_dwCapacity = 0;
    DWORD m_dwGrowStep = 256;
    DWORD m_dwMinCapacity = 0;
    DWORD m_dwNarrowSize = 0;
    DWORD m_bLocked = FALSE;
    BYTE m_bKeepNarrow = FALSE;
};

class CVH_UT_String : public CVH_String {
  public:
    CVH_UT_String() = default;
    explicit CVH_UT_String(UINT uMin, UINT uStep = 256) : CVH_String(uMin, uStep) {}
    explicit CVH_UT_String(int nMin, UINT uStep = 256) : CVH_String(nMin, uStep) {}
    CVH_UT_String(const WCHAR* pwszText, UINT uMin = 0, UINT uStep = 256)
        : CVH_String(pwszText, uMin, uStep) {}
    CVH_UT_String(const char* pszText, UINT uMin = 0, UINT uStep = 256) : CVH_String(pszText, uMin, uStep) {}
    CVH_UT_String(const CVH_String& rOther, UINT uMin = 0, UINT uStep = 256)
        : CVH_String(rOther, uMin, uStep) {}
    explicit CVH_UT_String(const CVH_Char& rChar, UINT uMin = 0, UINT uStep = 256)
        : CVH_String(rChar, uMin, uStep) {}
    CVH_UT_String(const CVH_UT_String& rOther) : CVH_String(rOther, 0, 256) {}
    CVH_UT_String(CVH_UT_String&& rOther) noexcept = default;
    CVH_UT_String& operator=(const CVH_UT_String& rOther) {
        CVH_String::operator=(rOther);
        return *this;
    }
    CVH_UT_String& operator=(CVH_UT_String&& rOther) noexcept = default;
    using CVH_String::operator=;
};

// Concatenation: a new string with grow step 256.  Narrow operands are native texts; one that does
// not convert contributes nothing.
CVH_UT_String operator+(const CVH_Char& cLeft, const WCHAR* pwszRight);
CVH_UT_String operator+(const CVH_Char& cLeft, const char* pszRight);
CVH_UT_String operator+(const CVH_Char& cLeft, const CVH_String& rRight);
CVH_UT_String operator+(const WCHAR* pwszLeft, const CVH_Char& cRight);
CVH_UT_String operator+(const WCHAR* pwszLeft, const CVH_String& rRight);
CVH_UT_String operator+(const char* pszLeft, const CVH_Char& cRight);
CVH_UT_String operator+(const char* pszLeft, const CVH_String& rRight);
CVH_UT_String operator+(const CVH_String& rLeft, const CVH_String& rRight);
CVH_UT_String operator+(const CVH_String& rLeft, const WCHAR* pwszRight);
CVH_UT_String operator+(const CVH_String& rLeft, const char* pszRight);
CVH_UT_String operator+(const CVH_String& rLeft, const CVH_Char& cRight);
// A plain 16-bit character joins as a character (otherwise it would be ambiguous with the numbers).
CVH_UT_String operator+(const CVH_String& rLeft, WCHAR cRight);
CVH_UT_String operator+(WCHAR cLeft, const CVH_String& rRight);
// Decimal text of the number.
CVH_UT_String operator+(const CVH_String& rLeft, long lRight);
CVH_UT_String operator+(long lLeft, const CVH_String& rRight);
// The number with "%f".
CVH_UT_String operator+(const CVH_String& rLeft, double dRight);
CVH_UT_String operator+(double dLeft, const CVH_String& rRight);

// Order of 16-bit code units; an empty string, a NULL text and an empty text are the empty text.
bool operator==(const CVH_String& rLeft, const CVH_String& rRight);
bool operator==(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator==(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator==(const CVH_String& rLeft, const char* pszRight);
bool operator==(const char* pszLeft, const CVH_String& rRight);
bool operator!=(const CVH_String& rLeft, const CVH_String& rRight);
bool operator!=(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator!=(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator!=(const CVH_String& rLeft, const char* pszRight);
bool operator!=(const char* pszLeft, const CVH_String& rRight);
bool operator<(const CVH_String& rLeft, const CVH_String& rRight);
bool operator<(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator<(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator<(const CVH_String& rLeft, const char* pszRight);
bool operator<(const char* pszLeft, const CVH_String& rRight);
bool operator<=(const CVH_String& rLeft, const CVH_String& rRight);
bool operator<=(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator<=(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator<=(const CVH_String& rLeft, const char* pszRight);
bool operator<=(const char* pszLeft, const CVH_String& rRight);
bool operator>(const CVH_String& rLeft, const CVH_String& rRight);
bool operator>(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator>(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator>(const CVH_String& rLeft, const char* pszRight);
bool operator>(const char* pszLeft, const CVH_String& rRight);
bool operator>=(const CVH_String& rLeft, const CVH_String& rRight);
bool operator>=(const CVH_String& rLeft, const WCHAR* pwszRight);
bool operator>=(const WCHAR* pwszLeft, const CVH_String& rRight);
bool operator>=(const CVH_String& rLeft, const char* pszRight);
bool operator>=(const char* pszLeft, const CVH_String& rRight);

// Language mode and LMBCS translation: process-wide, set once at program start.
inline constexpr DWORD VH_LANGUAGE_OTHER = 1;
inline constexpr DWORD VH_LANGUAGE_JAPANESE = 2;
inline constexpr DWORD VH_LANGUAGE_CHINESE = 5;

// Reads the system default language, sets the language mode and runs CheckUnicodeTranslation.
void InitLanguageMode();
// Runs the LMBCS-to-Unicode self-test of the runtime's translation; returns (and keeps) the result.
BOOL CheckUnicodeTranslation();
DWORD GetLanguageMode();
BOOL IsUnicodeTranslationWorking();
// The system default language identifier as four hexadecimal digits ("0411") from the locale
// (LC_ALL, else LANG); "0409" when the locale names none we know.
void GetSystemDefaultLanguageId(char szId[5]);
// The identifier of a locale name such as "ja_JP.UTF-8"; "0409" for one we do not know.
const char* LanguageIdFromLocale(const char* pszLocale);

// Replaces broken Shift-JIS in place by "-" and returns the new length.
int SanitiseShiftJIS(char* pszText);
