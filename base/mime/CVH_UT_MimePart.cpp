// A MIME part or RFC822 text value taken apart into headers and body, and rendered as one line of
// wide text with its transfer encoding, encoded words and charset decoded.
#include <cstring>
#include "notesrt/nsfdata.h"
#include "CVH_UT_Mime.h"
#include "CVH_UT_MimeInternal.h"

using namespace vhmime;

namespace {

// The record after the value's type word; FALSE when the value is too short to hold it.
template <typename Record> bool ReadRecord(const BYTE* pValue, DWORD dwValueLength, Record* pRecord) {
    if (pValue == nullptr || dwValueLength < sizeof(WORD) + sizeof(Record))
        return false;
    std::memcpy(pRecord, pValue + sizeof(WORD), sizeof(Record));
    return true;
}

WORD ValueType(const BYTE* pValue, DWORD dwValueLength) {
    if (pValue == nullptr || dwValueLength < sizeof(WORD))
        return TYPE_INVALID_OR_UNKNOWN;
    WORD wType = 0;
    std::memcpy(&wType, pValue, sizeof(wType));
    return wType;
}

bool IsLineByte(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

// Headers (boundary and headers, comments removed) and body of a MIME part value; the body is empty
// when the byte count ends within the headers.  FALSE when there is no record or no data.
bool ReadMimePart(const BYTE* pValue, DWORD dwValueLength, std::string* pHeaders, std::string* pBody) {
    VH_MIME_PART_REC rec{};
    if (!ReadRecord(pValue, dwValueLength, &rec) || rec.wByteCount == 0)
        return false;
    const char* pData = reinterpret_cast<const char*>(pValue) + sizeof(WORD) + sizeof(rec);
    DWORD dwAvailable = dwValueLength - static_cast<DWORD>(sizeof(WORD) + sizeof(rec));
    DWORD dwCount = rec.wByteCount < dwAvailable ? rec.wByteCount : dwAvailable;
    DWORD dwHeaders = static_cast<DWORD>(rec.wBoundaryLen) + rec.wHeadersLen;
    if (dwHeaders > dwCount)
        dwHeaders = dwCount;
    pHeaders->assign(pData, dwHeaders);
    if (pHeaders->find('(') != std::string::npos)
        MimeRemoveComments(pHeaders);
    pBody->assign(pData + dwHeaders, dwCount - dwHeaders);
    return true;
}

} // namespace

BOOL CVH_UT_Mime::GetMimePartBody(const BYTE* pValue, DWORD dwValueLength, std::string* pHeaders,
                                  std::string* pBody) {
    if (pHeaders == nullptr || pBody == nullptr)
        return FALSE;
    pHeaders->clear();
    pBody->clear();
    WORD wType = ValueType(pValue, dwValueLength);
    if (wType == TYPE_MIME_PART) {
        if (ReadMimePart(pValue, dwValueLength, pHeaders, pBody) && !pBody->empty())
            return TRUE;
        pHeaders->clear();
        pBody->clear();
        return FALSE;
    }
    if (wType == TYPE_RFC822_TEXT) {
        VH_RFC822_DESC_REC rec{};
        if (!ReadRecord(pValue, dwValueLength, &rec) || (rec.dwFlags & VH_RFC822_HAS_BODY) == 0 ||
            rec.wBodyLen == 0)
            return FALSE;
        DWORD dwBodyAt = static_cast<DWORD>(sizeof(WORD) + sizeof(rec)) + rec.wNotesNativeLen + rec.wNameLen +
                         rec.wDelimLen;
        if (dwBodyAt >= dwValueLength)
            return FALSE;
        DWORD dwBody = dwValueLength - dwBodyAt < rec.wBodyLen ? dwValueLength - dwBodyAt : rec.wBodyLen;
        pBody->assign(reinterpret_cast<const char*>(pValue) + dwBodyAt, dwBody);
        return TRUE;
    }
    return FALSE;
}

BOOL CVH_UT_Mime::GetMimeHeaders(const BYTE* pValue, DWORD dwValueLength, std::string* pHeaders) {
    if (pHeaders == nullptr)
        return FALSE;
    pHeaders->clear();
    std::string body;
    if (ValueType(pValue, dwValueLength) != TYPE_MIME_PART ||
        !ReadMimePart(pValue, dwValueLength, pHeaders, &body) || pHeaders->empty()) {
        pHeaders->clear();
        return FALSE;
    }
    *pHeaders = Lower(*pHeaders);
    return TRUE;
}

BOOL CVH_UT_Mime::IsHtmlMimePart(const BYTE* pValue, DWORD dwValueLength) {
    std::string headers;
    return GetMimeHeaders(pValue, dwValueLength, &headers) && headers.find("html") != std::string::npos;
}

void CVH_UT_Mime::MimeToText(WORD wDataType, DWORD dwMimePartFlags, const std::string& strHeaders,
                             const std::string& strBody, CVH_UT_String* pstrOut) {
    if (pstrOut == nullptr)
        return;
    pstrOut->Empty();
    std::string text;
    if (wDataType == TYPE_MIME_PART) {
        if (strHeaders.empty() || strBody.empty())
            return;
        if (dwMimePartFlags & VH_MIME_PART_BODY_IN_DBOBJECT) {
            // The body names the object that holds it: an LMBCS text, still rendered on one line.
            std::string name(strBody.c_str());
            for (char& c : name)
                if (IsLineByte(c))
                    c = ' ';
            char* pBuffer = pstrOut->GetLMBCSBuffer(static_cast<UINT>(name.size()));
            if (pBuffer != nullptr) {
                std::memcpy(pBuffer, name.c_str(), name.size() + 1);
                pstrOut->ReleaseLMBCSBuffer();
            }
            return;
        }
        bool bQuoted = false;
        bool bBase64 = false;
        TransferEncoding(strHeaders, &bQuoted, &bBase64);
        CVH_UT_String strCharset;
        // An undeclared charset leaves the bytes as they are: they may well be the system's own UTF-8.
        GetDeclaredCharset(strHeaders.data(), static_cast<DWORD>(strHeaders.size()), &strCharset);
        DWORD dwPos = 0;
        const DWORD dwLength = static_cast<DWORD>(strBody.size());
        if (bBase64) {
            DecodeBase64(FALSE, strCharset, strBody.data(), dwLength, &dwPos, &text);
        } else if (bQuoted) {
            DecodeQuotedPrintable(FALSE, strCharset, strBody.data(), dwLength, &dwPos, &text);
        } else {
            // Unencoded: an 8-bit body still needs its charset, and a NUL in it must not end it.
            std::string plain(strBody);
            for (char& c : plain)
                if (IsLineByte(c))
                    c = ' ';
            CopyCharsetText(strCharset, plain.data(), dwLength, &dwPos, &text);
        }
    } else if (wDataType == TYPE_RFC822_TEXT) {
        const char* pBody = strBody.data();
        const DWORD dwLength = static_cast<DWORD>(strBody.size());
        const bool bJapanese = GetLanguageMode() == VH_LANGUAGE_JAPANESE;
        for (DWORD dwPos = 0; dwPos < dwLength; ++dwPos) {
            char c = pBody[dwPos];
            if (c == '=' && dwPos + 1 < dwLength && pBody[dwPos + 1] == '?')
                MimeDecodeHeaderWord(pBody, dwLength, &dwPos, &text);
            else if (IsLineByte(c))
                text.push_back(' ');
            else if (static_cast<BYTE>(c) >= 0x80 && bJapanese)
                ConvertJapaneseChar(pBody, dwLength, &dwPos, &text);
            else
                text.push_back(c);
        }
    } else {
        return;
    }
    SystemTextToWide(text, pstrOut);
}

void CVH_UT_Mime::ValueToText(const BYTE* pValue, DWORD dwValueLength, CVH_UT_String* pstrOut) {
    if (pstrOut == nullptr)
        return;
    pstrOut->Empty();
    std::string headers;
    std::string body;
    if (!GetMimePartBody(pValue, dwValueLength, &headers, &body))
        return;
    DWORD dwFlags = 0;
    VH_MIME_PART_REC rec{};
    WORD wType = ValueType(pValue, dwValueLength);
    if (wType == TYPE_MIME_PART && ReadRecord(pValue, dwValueLength, &rec))
        dwFlags = rec.dwFlags;
    MimeToText(wType, dwFlags, headers, body, pstrOut);
}
