// MIME part and RFC822 text values turned into one line of plain text: transfer encodings
// (quoted-printable, base64), RFC 2047 encoded words, charsets, and Shift_JIS / EUC-JP for Japanese mode.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "notesrt/ods.h"
#include "base/text/CVH_UT_String.h"

// The records at the start of a MIME part value and of an RFC822 text value (after the type word).
#pragma pack(push, 1)
struct VH_MIME_PART_REC {
    WORD wVersion;
    DWORD dwFlags;
    BYTE cPartType;
    BYTE cSpare;
    WORD wByteCount; // every byte after the record: boundary, headers, body
    WORD wBoundaryLen;
    WORD wHeadersLen;
    WORD wSpare;
    DWORD dwSpare;
};
struct VH_RFC822_DESC_REC {
    WORD wVersion;
    DWORD dwFlags;
    WORD wNotesNativeLen;
    WORD wNameLen;
    WORD wDelimLen;
    WORD wBodyLen;
};
#pragma pack(pop)
static_assert(sizeof(VH_MIME_PART_REC) == 20 && sizeof(VH_MIME_PART_REC) == sizeof(MIME_PART));
static_assert(sizeof(VH_RFC822_DESC_REC) == 14 && sizeof(VH_RFC822_DESC_REC) == sizeof(RFC822ITEMDESC));

#define VH_MIME_PART_BODY_IN_DBOBJECT 0x0004 // the body bytes name a database object
#define VH_RFC822_HAS_BODY 0x0002
// Charset names longer than this are no charset at all.
#define VH_MIME_MAX_CHARSET 1024

// Kinds of MimeSkipEncodedWord.
#define VH_SKIP_FROM_CHARSET 1  // from just after the charset: the encoding letter is still ahead
#define VH_SKIP_FROM_ENCODING 2 // from just after the encoding letter's "?"

// Clears both flags; sets the first when the headers hold "quoted-printable", else the second when
// they hold "base64" (MIME tokens, so without regard to case).  TRUE when one was found.
BOOL MimeGetTransferEncoding(const char* pszHeaders, BOOL* pbQuotedPrintable, BOOL* pbBase64);
// TRUE with the normalised name in the string when the (lower-case) name is one we convert;
// FALSE with the string unchanged otherwise.  The set depends on the language mode.
BOOL MimeNormaliseCharset(CVH_UT_String* pstrCharset);
// MimeNormaliseCharset, or TRUE with the name unchanged when the C library converts that charset.
BOOL MimeAcceptCharset(CVH_UT_String* pstrCharset);
// Decodes the encoded word whose "=?" is at *pdwPos, and the words of the same charset adjacent to it,
// and appends their text to pOut (in the system code page); the position is left on the last word's
// last character, or before the next adjacent word, since blanks between encoded words are no text.  An
// incomplete word is no encoded word: its "=" is appended and the position stays, so that the caller reads on
// from the "?".
void MimeDecodeHeaderWord(const char* pText, DWORD dwLength, DWORD* pdwPos, std::string* pOut);
// Moves the position past the rest of an encoded word (VH_SKIP_*): onto the "=" of its "?=", or to
// dwLength when there is none.  Any other kind leaves the position unchanged.
void MimeSkipEncodedWord(int iKind, const char* pText, DWORD dwLength, DWORD* pdwPos);
// The text without its (nested) comments; quoted strings and backslash escapes are kept whole.
void MimeRemoveComments(std::string* pText);

// Shift_JIS and EUC-JP of JIS X 0208 text.  The input is terminated; the output needs room for
// 2 * input length + 1 bytes.  Both return the output length (the output is terminated).
int ShiftJISToEUC(const BYTE* pIn, BYTE* pOut);
int EUCToShiftJIS(const BYTE* pIn, BYTE* pOut);
void SJISPairToEUC(BYTE c1, BYTE c2, BYTE* pOut1, BYTE* pOut2);
void EUCPairToSJIS(BYTE c1, BYTE c2, BYTE* pOut1, BYTE* pOut2);

// The item wrapper's MIME rendering.  Headers and bodies are byte strings (they may hold NULs).
class CVH_UT_Mime {
  public:
    // The headers (boundary and headers, comments removed) and the body of a MIME part value, or the
    // body of an RFC822 text value; pValue starts with the type word.  FALSE with both empty when
    // there is no body.  Lengths inside the value are never trusted beyond dwValueLength.
    static BOOL GetMimePartBody(const BYTE* pValue, DWORD dwValueLength, std::string* pHeaders,
                                std::string* pBody);
    // A lower-case copy of a MIME part's boundary and headers without comments; FALSE (and empty)
    // for anything else.
    static BOOL GetMimeHeaders(const BYTE* pValue, DWORD dwValueLength, std::string* pHeaders);
    static BOOL IsHtmlMimePart(const BYTE* pValue, DWORD dwValueLength);
    // Renders headers and body of a value of the data type as one line of wide text.
    static void MimeToText(WORD wDataType, DWORD dwMimePartFlags, const std::string& strHeaders,
                           const std::string& strBody, CVH_UT_String* pstrOut);
    // GetMimePartBody and MimeToText of one value; an empty text when there is no body.
    static void ValueToText(const BYTE* pValue, DWORD dwValueLength, CVH_UT_String* pstrOut);

    // The charset the part declares, when it is one we convert (MimeAcceptCharset); FALSE otherwise.
    static BOOL GetDeclaredCharset(const char* pszHeaders, DWORD dwLength, CVH_UT_String* pstrCharset);
    // The part's charset, "iso-8859-1" when it has none or one we do not convert.
    static void GetMimeCharset(const char* pszHeaders, DWORD dwLength, CVH_UT_String* pstrCharset);

    // In header mode the encoded text runs from *pdwPos + 1 to the next "?=" (the position is left on
    // its "="); otherwise from *pdwPos to the end.  The decoded bytes go through CopyCharsetText.
    static void DecodeBase64(BOOL bHeaderMode, CVH_UT_String strCharset, const char* pText, DWORD dwLength,
                             DWORD* pdwPos, std::string* pOut);
    static void DecodeQuotedPrintable(BOOL bHeaderMode, CVH_UT_String strCharset, const char* pText,
                                      DWORD dwLength, DWORD* pdwPos, std::string* pOut);
    // Appends the bytes from *pdwPos on, brought from the charset into the system code page (Shift_JIS in
    // Japanese mode, else UTF-8 where the charset needs converting); the position ends at dwLength - 1.
    static void CopyCharsetText(CVH_UT_String strCharset, const char* pBytes, DWORD dwLength, DWORD* pdwPos,
                                std::string* pOut);
    // Japanese mode: the one character at *pdwPos (a byte from 0x80 on) into Shift_JIS; the position is
    // left on the last byte consumed.
    static void ConvertJapaneseChar(const char* pText, DWORD dwLength, DWORD* pdwPos, std::string* pOut);

    // Text in the system code page to wide text: Shift_JIS in Japanese mode; otherwise UTF-8, a byte
    // that is not part of a UTF-8 sequence being read as windows-1252, so that no text is lost.
    static void SystemTextToWide(const std::string& strText, CVH_UT_String* pstrOut);
};
