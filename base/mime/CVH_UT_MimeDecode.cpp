// The transfer encodings of MIME (quoted-printable, base64), RFC 2047 encoded words and header
// comments.  Every decoded NUL, CR and LF becomes a blank: the rendering is one line.
#include <cstring>
#include "plutf/digits.h"
#include "CVH_UT_Mime.h"
#include "CVH_UT_MimeInternal.h"

using namespace vhmime;
using plutf::Base64Value;
using plutf::HexValue;

namespace {

bool IsLineByte(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

void AppendDecoded(std::string* pOut, BYTE b) {
    pOut->push_back(IsLineByte(static_cast<char>(b)) ? ' ' : static_cast<char>(b));
}

// Index of the next "?=" from dwFrom on, or dwLength.
DWORD FindWordEnd(const char* pText, DWORD dwLength, DWORD dwFrom) {
    for (DWORD i = dwFrom; i + 1 < dwLength; ++i)
        if (pText[i] == '?' && pText[i + 1] == '=')
            return i;
    return dwLength;
}

DWORD FindChar(const char* pText, DWORD dwLength, DWORD dwFrom, char c) {
    for (DWORD i = dwFrom; i < dwLength; ++i)
        if (pText[i] == c)
            return i;
    return dwLength;
}

// The encoded text [*pdwBegin, *pdwEnd) of a body or of an encoded word.  FALSE (the position moved
// to the end) when a word has no "?=".
bool EncodedRange(BOOL bHeaderMode, const char* pText, DWORD dwLength, DWORD* pdwPos, DWORD* pdwBegin,
                  DWORD* pdwEnd) {
    if (!bHeaderMode) {
        *pdwBegin = *pdwPos;
        *pdwEnd = dwLength;
        return true;
    }
    *pdwBegin = *pdwPos + 1;
    *pdwEnd = FindWordEnd(pText, dwLength, *pdwBegin);
    if (*pdwEnd >= dwLength) {
        *pdwPos = dwLength;
        return false;
    }
    return true;
}

// The decoded bytes in the system code page; a word leaves the position on the "=" of its "?=".
void Finish(BOOL bHeaderMode, const CVH_UT_String& strCharset, const std::string& strDecoded, DWORD dwEnd,
            DWORD* pdwPos, std::string* pOut) {
    DWORD dwCopyPos = 0;
    CVH_UT_Mime::CopyCharsetText(strCharset, strDecoded.data(), static_cast<DWORD>(strDecoded.size()),
                                 &dwCopyPos, pOut);
    *pdwPos = bHeaderMode ? dwEnd + 1 : dwEnd;
}

// Base64 as RFC 2045 reads it: characters outside the alphabet, line breaks among them, are passed
// over, so that a line break never splits or hides decoded text; a group cut short by "=" or by the
// end gives the bytes its characters complete.
std::string Base64Bytes(const char* pText, DWORD dwBegin, DWORD dwEnd) {
    std::string decoded;
    DWORD dwBits = 0;
    int iCount = 0;
    auto flush = [&]() {
        // Two characters complete one byte, three two bytes; one character completes none.
        if (iCount >= 2)
            AppendDecoded(&decoded, static_cast<BYTE>(dwBits >> (6 * iCount - 8)));
        if (iCount == 3)
            AppendDecoded(&decoded, static_cast<BYTE>(dwBits >> 2));
        dwBits = 0;
        iCount = 0;
    };
    for (DWORD i = dwBegin; i < dwEnd; ++i) {
        int v = Base64Value(pText[i]);
        if (v >= 0) {
            dwBits = (dwBits << 6) | static_cast<DWORD>(v);
            if (++iCount == 4) {
                AppendDecoded(&decoded, static_cast<BYTE>(dwBits >> 16));
                AppendDecoded(&decoded, static_cast<BYTE>(dwBits >> 8));
                AppendDecoded(&decoded, static_cast<BYTE>(dwBits));
                dwBits = 0;
                iCount = 0;
            }
        } else if (pText[i] == '=') {
            flush();
        }
    }
    flush();
    return decoded;
}

std::string QuotedPrintableBytes(BOOL bHeaderMode, const char* pText, DWORD dwBegin, DWORD dwEnd) {
    std::string decoded;
    for (DWORD i = dwBegin; i < dwEnd; ++i) {
        char c = pText[i];
        if (c == '=') {
            int hi = i + 2 < dwEnd ? HexValue(pText[i + 1]) : -1;
            int lo = i + 2 < dwEnd ? HexValue(pText[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                AppendDecoded(&decoded, static_cast<BYTE>(hi * 16 + lo));
                i += 2;
                continue;
            }
            // A soft line break, or an "=" that encodes nothing: dropped with the line break after it.
            while (i + 1 < dwEnd && IsLineByte(pText[i + 1]))
                ++i;
        } else if (bHeaderMode && c == '_') {
            decoded.push_back(' ');
        } else {
            AppendDecoded(&decoded, static_cast<BYTE>(c));
        }
    }
    return decoded;
}

// One "=?charset?x?text?=" at dwAt: the charset, the encoding letter, the encoded text
// [dwTextBegin, dwTextEnd) and the index of the "=" that ends it.
struct EncodedWord {
    std::string_view charset;
    char cEncoding = 0;
    DWORD dwTextBegin = 0;
    DWORD dwTextEnd = 0;
    DWORD dwLast = 0;
};

bool ParseEncodedWord(const char* pText, DWORD dwLength, DWORD dwAt, EncodedWord* pWord) {
    if (dwAt + 1 >= dwLength || pText[dwAt] != '=' || pText[dwAt + 1] != '?')
        return false;
    DWORD dwNameBegin = dwAt + 2;
    DWORD q = FindChar(pText, dwLength, dwNameBegin, '?');
    DWORD r = q < dwLength ? FindChar(pText, dwLength, q + 1, '?') : dwLength;
    DWORD dwEnd = r < dwLength ? FindWordEnd(pText, dwLength, r + 1) : dwLength;
    if (dwEnd >= dwLength)
        return false;
    pWord->charset = std::string_view(pText + dwNameBegin, q - dwNameBegin);
    pWord->cEncoding = pText[r - 1];
    pWord->dwTextBegin = r + 1;
    pWord->dwTextEnd = dwEnd;
    pWord->dwLast = dwEnd + 1;
    return true;
}

bool IsDecodable(const EncodedWord& word) {
    const char c = word.cEncoding;
    return c == 'Q' || c == 'q' || c == 'B' || c == 'b';
}

std::string WordBytes(const char* pText, const EncodedWord& word) {
    if (word.cEncoding == 'Q' || word.cEncoding == 'q')
        return QuotedPrintableBytes(TRUE, pText, word.dwTextBegin, word.dwTextEnd);
    return Base64Bytes(pText, word.dwTextBegin, word.dwTextEnd);
}

bool IsFoldingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The start of the next encoded word when only blanks and line breaks lie between it and dwFrom;
// dwLength otherwise.  Such blanks belong to no text (RFC 2047).
DWORD NextAdjacentWord(const char* pText, DWORD dwLength, DWORD dwFrom, EncodedWord* pWord) {
    DWORD i = dwFrom;
    while (i < dwLength && IsFoldingBlank(pText[i]))
        ++i;
    return ParseEncodedWord(pText, dwLength, i, pWord) ? i : dwLength;
}

// The encoded text of a body or a word, decoded and brought into the system code page.
template <typename Decode>
void DecodeThenCopy(BOOL bHeaderMode, const CVH_UT_String& strCharset, const char* pText, DWORD dwLength,
                    DWORD* pdwPos, std::string* pOut, Decode decode) {
    if (pText == nullptr || pdwPos == nullptr || pOut == nullptr)
        return;
    DWORD dwBegin = 0;
    DWORD dwEnd = 0;
    if (!EncodedRange(bHeaderMode, pText, dwLength, pdwPos, &dwBegin, &dwEnd))
        return;
    Finish(bHeaderMode, strCharset, decode(dwBegin, dwEnd), dwEnd, pdwPos, pOut);
}

} // namespace

BOOL MimeGetTransferEncoding(const char* pszHeaders, BOOL* pbQuotedPrintable, BOOL* pbBase64) {
    if (pbQuotedPrintable == nullptr || pbBase64 == nullptr)
        return FALSE;
    *pbQuotedPrintable = FALSE;
    *pbBase64 = FALSE;
    if (pszHeaders == nullptr)
        return FALSE;
    bool bQuoted = false;
    bool bBase64 = false;
    bool bFound = TransferEncoding(pszHeaders, &bQuoted, &bBase64);
    *pbQuotedPrintable = bQuoted ? TRUE : FALSE;
    *pbBase64 = bBase64 ? TRUE : FALSE;
    return bFound ? TRUE : FALSE;
}

void CVH_UT_Mime::DecodeBase64(BOOL bHeaderMode, CVH_UT_String strCharset, const char* pText, DWORD dwLength,
                               DWORD* pdwPos, std::string* pOut) {
    DecodeThenCopy(bHeaderMode, strCharset, pText, dwLength, pdwPos, pOut,
                   [pText](DWORD dwBegin, DWORD dwEnd) { return Base64Bytes(pText, dwBegin, dwEnd); });
}

void CVH_UT_Mime::DecodeQuotedPrintable(BOOL bHeaderMode, CVH_UT_String strCharset, const char* pText,
                                        DWORD dwLength, DWORD* pdwPos, std::string* pOut) {
    DecodeThenCopy(bHeaderMode, strCharset, pText, dwLength, pdwPos, pOut, [=](DWORD dwBegin, DWORD dwEnd) {
        return QuotedPrintableBytes(bHeaderMode, pText, dwBegin, dwEnd);
    });
}

void MimeSkipEncodedWord(int iKind, const char* pText, DWORD dwLength, DWORD* pdwPos) {
    if (pText == nullptr || pdwPos == nullptr ||
        (iKind != VH_SKIP_FROM_CHARSET && iKind != VH_SKIP_FROM_ENCODING))
        return;
    DWORD dwFrom = *pdwPos;
    if (iKind == VH_SKIP_FROM_CHARSET) {
        DWORD q = FindChar(pText, dwLength, dwFrom, '?');
        if (q >= dwLength) {
            *pdwPos = dwLength;
            return;
        }
        dwFrom = q + 1;
    }
    DWORD dwEnd = FindWordEnd(pText, dwLength, dwFrom);
    *pdwPos = dwEnd >= dwLength ? dwLength : dwEnd + 1;
}

void MimeDecodeHeaderWord(const char* pText, DWORD dwLength, DWORD* pdwPos, std::string* pOut) {
    if (pText == nullptr || pdwPos == nullptr || pOut == nullptr)
        return;
    EncodedWord word;
    if (!ParseEncodedWord(pText, dwLength, *pdwPos, &word)) {
        // No complete "=?charset?x?text?=": not an encoded word.  Read as ordinary text rather than
        // dropping everything after it.
        pOut->push_back('=');
        return;
    }
    const DWORD dwNameEnd = *pdwPos + 2 + static_cast<DWORD>(word.charset.size());
    if (word.charset.size() >= VH_MIME_MAX_CHARSET || word.charset.find('\0') != std::string_view::npos) {
        *pdwPos = dwNameEnd + 1;
        MimeSkipEncodedWord(VH_SKIP_FROM_CHARSET, pText, dwLength, pdwPos);
        return;
    }
    if (!IsDecodable(word)) {
        *pdwPos = word.dwTextBegin;
        MimeSkipEncodedWord(VH_SKIP_FROM_ENCODING, pText, dwLength, pdwPos);
        return;
    }
    // Adjacent words of one charset are decoded as one: a character may be split between them.
    const std::string strName = Lower(word.charset);
    std::string bytes = WordBytes(pText, word);
    DWORD dwLast = word.dwLast;
    EncodedWord next;
    DWORD dwNext = NextAdjacentWord(pText, dwLength, dwLast + 1, &next);
    while (dwNext < dwLength && IsDecodable(next) && Lower(next.charset) == strName) {
        bytes += WordBytes(pText, next);
        dwLast = next.dwLast;
        dwNext = NextAdjacentWord(pText, dwLength, dwLast + 1, &next);
    }
    // A charset nobody converts keeps its bytes: a name in it is still there to be read.
    CVH_UT_String strCharset(strName.c_str());
    if (!MimeAcceptCharset(&strCharset))
        strCharset = "";
    DWORD dwCopyPos = 0;
    CVH_UT_Mime::CopyCharsetText(strCharset, bytes.data(), static_cast<DWORD>(bytes.size()), &dwCopyPos,
                                 pOut);
    // The blanks before an adjacent word of another charset are no text either.
    *pdwPos = dwNext < dwLength ? dwNext - 1 : dwLast;
}

void MimeRemoveComments(std::string* pText) {
    if (pText == nullptr)
        return;
    const std::string& in = *pText;
    std::string out;
    out.reserve(in.size());
    size_t uDepth = 0;
    size_t uCommentStart = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (uDepth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++uDepth;
            else if (c == ')')
                --uDepth;
            continue;
        }
        if (c == '(') {
            uDepth = 1;
            uCommentStart = i;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < in.size() && in[j] != '"')
                j += in[j] == '\\' ? 2 : 1;
            j = j < in.size() ? j + 1 : in.size();
            out.append(in, i, j - i);
            i = j - 1;
        } else if (c == '\\') {
            out.append(in, i, i + 1 < in.size() ? 2 : 1);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    // A "(" that is never closed starts no comment: dropping the rest could hide a header.
    if (uDepth > 0)
        out.append(in, uCommentStart, std::string::npos);
    *pText = std::move(out);
}
