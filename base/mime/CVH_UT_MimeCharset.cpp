// Charsets of MIME text: which names we convert, the charset of a part, and the bytes of a charset
// brought into the system code page and from there into wide text.
#include <cstring>
#include <string_view>
#include "base/text/CVH_UT_Iconv.h"
#include "CVH_UT_Mime.h"
#include "CVH_UT_MimeInternal.h"

using namespace vhmime;

namespace {

// Takes the charset name from a part's headers, checks it, and uses it to bring bytes into wide
// text in two steps. A declared name is looked up in a table of names and their normalised forms,
// some of which count in Japanese mode only, and failing that is offered to iconv. CopyCharsetText
// then converts the bytes into the system code page, and SystemTextToWide reads that code page
// into UTF-16. Both steps ask for the language mode themselves, so it must not change between
// them: Shift_JIS bytes from the first would be read as UTF-8 by the second.
struct CharsetName {
    const char* pszName;
    const char* pszNormalised;
    bool bJapaneseOnly;
};

// utf-8 and windows-1252 are what most mail declares today; the rest are the classic set.
constexpr CharsetName kCharsets[] = {
    {"iso-8859-1", "iso-8859-1", false},
    {"us-ascii", "iso-8859-1", false},
    {"utf-8", "utf-8", false},
    {"windows-1252", "windows-1252", false},
    {"jis", "jis", true},
    {"iso-2022-jp", "jis", true},
    {"shift_jis", "shift_jis", true},
    {"euc-jp", "euc-jp", true},
};

// windows-1252 0x80-0x9F; the five unassigned bytes keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80-0x9F a windows-1252 byte equals its code point: 0xE9 gives U+00E9, while 0x80 goes
// through the table to U+20AC.
char16_t Cp1252ToWide(BYTE c) {
    return (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

// Writes at most three bytes, so cp must be below 0x10000, which holds for whatever Cp1252ToWide
// returns. U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t cp, std::string* pOut) {
    if (cp < 0x80) {
        pOut->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        pOut->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        pOut->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        pOut->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The length of a well-formed UTF-8 sequence at p (no overlong forms, no surrogates, at most
// U+10FFFF) and its code point; 0 when the bytes do not form one.
size_t Utf8Sequence(const BYTE* p, size_t uLeft, char32_t* pcp) {
    // Read before uLeft is checked, so the caller must have at least one byte left.
    BYTE c = p[0];
    size_t n;
    char32_t cp;
    char32_t min;
    if (c < 0x80) {
        *pcp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points
        // below 0x80.
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (uLeft < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The bit pattern alone is not enough: E0 80 AF yields 0x2F, below the minimum of 0x800 for
    // three bytes, and F4 90 80 80 yields 0x110000, beyond the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *pcp = cp;
    return n;
}

// Returns a string of its own because the pointer comes from a local copy that ends with this
// function. A null pointer counts as an empty name.
std::string NativeName(const CVH_UT_String& strCharset) {
    CVH_UT_String copy(strCharset);
    const char* psz = copy.GetNative();
    return psz != nullptr ? std::string(psz) : std::string();
}

// EUC-JP conversion of a byte string that may not be terminated.
std::string EucToSjis(const std::string& strIn) {
    // The converter needs room for twice the input and a terminator; the resize below cuts the
    // buffer to the length it reports.
    std::string out(2 * strIn.size() + 1, '\0');
    int n = EUCToShiftJIS(reinterpret_cast<const BYTE*>(strIn.c_str()), reinterpret_cast<BYTE*>(out.data()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string SjisToEuc(const std::string& strIn) {
    std::string out(2 * strIn.size() + 1, '\0');
    int n = ShiftJISToEUC(reinterpret_cast<const BYTE*>(strIn.c_str()), reinterpret_cast<BYTE*>(out.data()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

BOOL MimeNormaliseCharset(CVH_UT_String* pstrCharset) {
    if (pstrCharset == nullptr)
        return FALSE;
    std::string name = NativeName(*pstrCharset);
    const bool bJapanese = GetLanguageMode() == VH_LANGUAGE_JAPANESE;
    for (const CharsetName& entry : kCharsets) {
        // Outside Japanese mode these names are not found here, but MimeAcceptCharset may still
        // accept one such as "euc-jp" through iconv.
        if (entry.bJapaneseOnly && !bJapanese)
            continue;
        // The comparison is exact, so the name must already be in lower case. "us-ascii" matches
        // and is replaced by "iso-8859-1".
        if (name == entry.pszName) {
            *pstrCharset = entry.pszNormalised;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL MimeAcceptCharset(CVH_UT_String* pstrCharset) {
    if (pstrCharset == nullptr)
        return FALSE;
    if (MimeNormaliseCharset(pstrCharset))
        return TRUE;
    const std::string name = NativeName(*pstrCharset);
    // iconv implementations may take an empty name for the charset of the locale, so it must not
    // reach the probe.
    if (name.empty())
        return FALSE;
    // Opened only to learn whether the conversion exists; nothing is converted with it.
    CVH_UT_Iconv probe("UTF-8", name.c_str());
    return probe.IsOpen() ? TRUE : FALSE;
}

// Takes the first "charset" found in the headers and the value after the next "=". From
// 'text/plain; Charset="UTF-8"; format=flowed' it gets UTF-8, looked up as "utf-8". The output is
// written only on success.
BOOL CVH_UT_Mime::GetDeclaredCharset(const char* pszHeaders, DWORD dwLength, CVH_UT_String* pstrCharset) {
    if (pstrCharset == nullptr || pszHeaders == nullptr)
        return FALSE;
    constexpr std::string_view kWord = "charset";
    size_t at = FindNoCase(pszHeaders, dwLength, kWord);
    if (at == std::string_view::npos)
        return FALSE;
    std::string_view rest(pszHeaders + at + kWord.size(), dwLength - at - kWord.size());
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos)
        return FALSE;
    size_t p = eq + 1;
    while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t'))
        ++p;
    if (p >= rest.size())
        return FALSE;
    std::string_view value;
    if (rest[p] == '"') {
        size_t close = rest.find('"', p + 1);
        if (close == std::string_view::npos)
            return FALSE;
        value = rest.substr(p + 1, close - p - 1);
    } else {
        // A parameter value is a token: it ends at the next parameter, blank or line end.
        size_t end = rest.find_first_of("; \t\r\n", p);
        value = rest.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    }
    // A NUL must be refused here because the name is passed on as a terminated string: anything
    // after the NUL would be lost and the shortened name might be accepted.
    if (value.empty() || value.size() >= VH_MIME_MAX_CHARSET || value.find('\0') != std::string_view::npos)
        return FALSE;
    CVH_UT_String strName(Lower(value).c_str());
    if (!MimeAcceptCharset(&strName))
        return FALSE;
    *pstrCharset = strName;
    return TRUE;
}

void CVH_UT_Mime::GetMimeCharset(const char* pszHeaders, DWORD dwLength, CVH_UT_String* pstrCharset) {
    if (pstrCharset == nullptr)
        return;
    if (!GetDeclaredCharset(pszHeaders, dwLength, pstrCharset))
        *pstrCharset = "iso-8859-1";
}

void CVH_UT_Mime::CopyCharsetText(CVH_UT_String strCharset, const char* pBytes, DWORD dwLength, DWORD* pdwPos,
                                  std::string* pOut) {
    if (pOut == nullptr || pdwPos == nullptr || pBytes == nullptr)
        return;
    // A position past the end becomes an empty range; without the limit the subtraction below
    // would wrap around.
    DWORD dwFrom = *pdwPos < dwLength ? *pdwPos : dwLength;
    std::string bytes(pBytes + dwFrom, dwLength - dwFrom);
    std::string name = NativeName(strCharset);
    *pdwPos = dwLength > 0 ? dwLength - 1 : 0;
    if (GetLanguageMode() == VH_LANGUAGE_JAPANESE) {
        // Bytes without a known charset are taken to be in the system code page already.
        if (name.empty() || name == "shift_jis") {
            pOut->append(bytes);
        } else if (name == "jis" || name == "iso-2022-jp") {
            // Real ISO-2022-JP is 7-bit with escapes: iconv reads it; anything else takes the old way.
            CVH_UT_Iconv toSjis("CP932", "ISO-2022-JP");
            // Input the converter refuses is read as Shift_JIS and sent through EUC-JP and back,
            // so the result is Shift_JIS again.
            if (!toSjis.Convert(bytes.data(), bytes.size(), pOut))
                pOut->append(EucToSjis(SjisToEuc(bytes)));
        } else if (name == "euc-jp") {
            pOut->append(EucToSjis(bytes));
        } else {
            // TRANSLIT lets iconv approximate characters that CP932 lacks. If the conversion still
            // fails, the bytes are appended unconverted.
            CVH_UT_Iconv toSjis("CP932//TRANSLIT", name == "windows-1252" ? "CP1252" : name.c_str());
            if (!toSjis.Convert(bytes.data(), bytes.size(), pOut, "?"))
                pOut->append(bytes);
        }
        return;
    }
    if (name.empty() || name == "utf-8") {
        // UTF-8 is the system code page; bytes of no known charset are kept as they are.
        pOut->append(bytes);
    } else if (name == "windows-1252") {
        // The table gives every byte a code point, including the unassigned ones: 0x81 becomes
        // U+0081, written as C2 81.
        for (char c : bytes)
            AppendUtf8(Cp1252ToWide(static_cast<BYTE>(c)), pOut);
    } else {
        CVH_UT_Iconv toUtf8("UTF-8", name.c_str());
        if (!toUtf8.Convert(bytes.data(), bytes.size(), pOut, "?"))
            pOut->append(bytes);
    }
}

void CVH_UT_Mime::SystemTextToWide(const std::string& strText, CVH_UT_String* pstrOut) {
    if (pstrOut == nullptr)
        return;
    std::u16string wide;
    if (GetLanguageMode() == VH_LANGUAGE_JAPANESE) {
        std::string utf16;
        CVH_UT_Iconv toWide("UTF-16LE", "CP932");
        // The replacement is a "-" in the target encoding, two bytes in UTF-16LE. Its length is
        // given because the second byte is a NUL, at which a plain literal would end.
        toWide.Convert(strText.data(), strText.size(), &utf16, std::string_view("-\0", 2));
        wide.resize(utf16.size() / 2);
        // The bytes are copied unswapped, which relies on a little-endian host.
        std::memcpy(wide.data(), utf16.data(), wide.size() * 2);
    } else {
        const BYTE* p = reinterpret_cast<const BYTE*>(strText.data());
        size_t uLeft = strText.size();
        while (uLeft > 0) {
            char32_t cp = 0;
            size_t n = Utf8Sequence(p, uLeft, &cp);
            if (n == 0) {
                // Only this one byte is consumed and reading resumes at the next. In "caf\xE9 au"
                // the E9 asks for two continuation bytes but meets a blank, so it becomes U+00E9
                // and the blank is read on its own.
                wide.push_back(Cp1252ToWide(*p));
                n = 1;
            } else if (cp >= 0x10000) {
                // UTF-16 needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, whose upper
                // bits give D83D and whose lower ten give DE00.
                wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                wide.push_back(static_cast<char16_t>(cp));
            }
            // n is at least 1 by now, so the loop always moves on.
            p += n;
            uLeft -= n;
        }
    }
    // The rendered text is one line: no terminator may cut it short.
    for (char16_t& c : wide)
        if (c == 0 || c == u'\r' || c == u'\n')
            c = u' ';
    *pstrOut = wide.c_str();
}
