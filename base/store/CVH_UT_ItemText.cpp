// The text rendering of an item's value (one entry or every entry joined by "|") and the item's MIME
// part access.
#include "CVH_UT_Item.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "CVH_UT_ItemValue.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

const char kSeparator[] = "|";
// Room for the converted text in bytes; the buffers below are larger, so a terminator fits behind
// a text of full length.
constexpr WORD kTimeTextSize = 80;
constexpr WORD kPairTextSize = 160;
constexpr DWORD kRangeHeader = 2 * sizeof(WORD);
constexpr WORD kCharsPerLine = 65535;

void TraceStatus(STATUS status) {
    vhTraceStatus(CVH_UT_ITEM, status);
}

// "%f" of any double: the buffer is sized to the text (DBL_MAX has 309 digits before the point).
void AppendNumber(CVH_UT_String* pstrOut, double dNumber) {
    // The first call writes nothing and only returns the length without the terminator: 1.5
    // becomes "1.500000", length 8. A negative result means a failed conversion, and nothing is
    // appended.
    int iLength = std::snprintf(nullptr, 0, "%f", dNumber);
    if (iLength <= 0)
        return;
    // The extra byte takes the terminator that snprintf writes; the resize below cuts it off
    // again.
    std::string strText(static_cast<size_t>(iLength) + 1, '\0');
    std::snprintf(strText.data(), strText.size(), "%f", dNumber);
    strText.resize(static_cast<size_t>(iLength));
    *pstrOut += strText.c_str();
}

// On failure the status is traced and returned and the output stays as it was. TimeRangeToText
// relies on the status to stop joining.
STATUS AppendTime(CVH_UT_String* pstrOut, const TIMEDATE& td) {
    char szText[kTimeTextSize + 1] = {};
    WORD wLength = 0;
    STATUS status = ConvertTIMEDATEToText(nullptr, nullptr, &td, szText, kTimeTextSize, &wLength);
    if (status != NOERROR) {
        TraceStatus(status);
        return status;
    }
    *pstrOut += vhStringFromLMBCS(szText, wLength);
    return NOERROR;
}

// This works like AppendTime, with twice the room because the text holds both ends of the range.
STATUS AppendPair(CVH_UT_String* pstrOut, const TIMEDATE_PAIR& pair) {
    char szText[kPairTextSize + 3] = {};
    WORD wLength = 0;
    STATUS status = ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, szText, kPairTextSize, &wLength);
    if (status != NOERROR) {
        TraceStatus(status);
        return status;
    }
    *pstrOut += vhStringFromLMBCS(szText, wLength);
    return NOERROR;
}

// Joins entries: the separator goes before every entry but the first.
class EntryJoiner {
  public:
    // The joiner keeps only the pointer, so the string must outlive it.
    explicit EntryJoiner(CVH_UT_String* pstrOut) : m_pstrOut(pstrOut) {}
    // Call this once before each entry, even one that turns out empty, so that the position of
    // every entry can still be read from the text.
    void Next() {
        if (m_bAny)
            *m_pstrOut += kSeparator;
        m_bAny = TRUE;
    }

  private:
    CVH_UT_String* m_pstrOut;
    BOOL m_bAny = FALSE;
};

// Appends one entry or all of them; an index past the count is traced and adds nothing.
void TextListToText(const CVH_UT_ItemValue& value, DWORD dwIndex, CVH_UT_String* pstrOut) {
    const WORD wCount = value.Word(0);
    auto appendEntry = [&](WORD i) {
        const char* pText = nullptr;
        WORD wLength = 0;
        // An entry outside the payload adds no text, but its separator is already written: the
        // entries "a", unreadable and "c" give "a||c".
        if (value.TextListEntry(i, &pText, &wLength))
            *pstrOut += vhStringFromLMBCS(pText, wLength);
    };
    // The marker for all entries comes in the same argument as a real index, so it is tested
    // before the index is compared with the count.
    if (dwIndex == VH_ITEM_ALL_ENTRIES) {
        EntryJoiner joiner(pstrOut);
        for (WORD i = 0; i < wCount; ++i) {
            joiner.Next();
            appendEntry(i);
        }
    } else if (dwIndex < wCount) {
        appendEntry(static_cast<WORD>(dwIndex));
    } else {
        TraceStatus(VHERR_ITEM_NOT_FOUND);
    }
}

void NumberRangeToText(const CVH_UT_ItemValue& value, DWORD dwIndex, CVH_UT_String* pstrOut) {
    const WORD wCount = value.Word(0);
    auto appendEntry = [&](DWORD i) {
        double dNumber = 0.0;
        // A number that is cut off leaves its place empty and does not become a zero. With a count
        // of 2 and a payload of 12 bytes, entry 0 fills bytes 4 to 11 and entry 1 is missing, so 1
        // reads "1.000000|".
        if (value.Record(kRangeHeader + sizeof(double) * i, &dNumber))
            AppendNumber(pstrOut, dNumber);
    };
    if (dwIndex == VH_ITEM_ALL_ENTRIES) {
        EntryJoiner joiner(pstrOut);
        for (WORD i = 0; i < wCount; ++i) {
            joiner.Next();
            appendEntry(i);
        }
    } else if (dwIndex < wCount) {
        appendEntry(dwIndex);
    } else {
        TraceStatus(VHERR_ITEM_NOT_FOUND);
    }
}

// Entries are numbered as in GetTimeDateRange: indexes below dwTimes are single times, the
// following dwPairs are ranges.
void TimeRangeToText(const CVH_UT_ItemValue& value, DWORD dwIndex, CVH_UT_String* pstrOut) {
    const DWORD dwTimes = value.Word(0);
    const DWORD dwPairs = value.Word(sizeof(WORD));
    // The ranges start behind the single times: with 3 times at 4 + 8 * 3 = 28.
    const DWORD dwPairOffset = kRangeHeader + sizeof(TIMEDATE) * dwTimes;
    auto appendEntry = [&](DWORD i) -> STATUS {
        if (i < dwTimes) {
            TIMEDATE td{};
            value.Record(kRangeHeader + sizeof(TIMEDATE) * i, &td);
            return AppendTime(pstrOut, td);
        }
        TIMEDATE_PAIR pair{};
        value.Record(dwPairOffset + sizeof(TIMEDATE_PAIR) * (i - dwTimes), &pair);
        return AppendPair(pstrOut, pair);
    };
    if (dwIndex == VH_ITEM_ALL_ENTRIES) {
        // A conversion failure ends the text with the entries converted so far.
        for (DWORD i = 0; i < dwTimes + dwPairs; ++i) {
            // The copy is taken before the separator is added, so a failed entry also takes its
            // separator with it: after two good entries the text ends as "t1|t2", not "t1|t2|".
            CVH_UT_String strSoFar(*pstrOut);
            if (i > 0)
                *pstrOut += kSeparator;
            if (appendEntry(i) != NOERROR) {
                *pstrOut = strSoFar;
                break;
            }
        }
    } else if (dwIndex < dwTimes + dwPairs) {
        if (appendEntry(dwIndex) != NOERROR)
            pstrOut->Empty();
    } else {
        TraceStatus(VHERR_ITEM_NOT_FOUND);
    }
}

// Rich text through the runtime's conversion: "\r\n" line ends, 65535 characters per line, tabs kept.
STATUS CompositeToText(BLOCKID bidValue, DWORD dwValueLength, CVH_UT_String* pstrOut) {
    DHANDLE hText = NULLHANDLE;
    DWORD dwTextLength = 0;
    // A failed status goes back untraced, since GetText traces it. The text handle is wrapped only
    // after a successful conversion.
    STATUS status =
        ConvertItemToText(bidValue, dwValueLength, "\r\n", kCharsPerLine, &hText, &dwTextLength, FALSE);
    if (status != NOERROR)
        return status;
    CVH_UT_NotesMemory text(hText);
    // The lock points into the memory of hText. Locals are destroyed in reverse order, so the lock
    // goes before the object that holds the handle; keep the two declarations in this order.
    CVH_UT_MemLock<const char> lock(hText);
    if (lock.Get() == nullptr)
        return ERR_MEMORY;
    *pstrOut = vhStringFromLMBCS(lock.Get(), dwTextLength);
    return NOERROR;
}

// A terminated heap copy of the bytes for callers that release it with delete[].
char* HeapCopy(const std::string& strBytes) {
    // The copy is one byte longer than the data for the terminator. The bytes may contain zeros
    // themselves, so callers must go by the length reported beside the pointer, which leaves the
    // terminator out.
    char* p = new (std::nothrow) char[strBytes.size() + 1];
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, strBytes.data(), strBytes.size());
    p[strBytes.size()] = 0;
    return p;
}

} // namespace

// Picks the rendering by data type. An empty result can mean an empty value, an unreadable one, an
// unsupported type or a failed conversion; the return value does not tell them apart. For
// TYPE_TEXT dwIndex has no effect.
CVH_UT_String CVH_UT_Item::GetText(DWORD dwIndex) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetText");
    CVH_UT_String strText;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    // This fails when the value has no block, cannot be locked or is shorter than its type word,
    // so the cases below can rely on a payload pointer, though not on its length.
    if (!value.IsValid())
        return strText;
    switch (m_wDataType) {
    case TYPE_TEXT:
        strText = vhStringFromLMBCS(reinterpret_cast<const char*>(value.Payload()), value.PayloadLength());
        break;
    case TYPE_TEXT_LIST:
        TextListToText(value, dwIndex, &strText);
        break;
    case TYPE_NUMBER:
        if (dwIndex == 0) {
            double dNumber = 0.0;
            if (value.Record(0, &dNumber))
                AppendNumber(&strText, dNumber);
        } else {
            TraceStatus(VHERR_ITEM_NOT_FOUND);
        }
        break;
    case TYPE_NUMBER_RANGE:
        NumberRangeToText(value, dwIndex, &strText);
        break;
    case TYPE_TIME:
        if (dwIndex == 0) {
            TIMEDATE td{};
            if (value.Record(0, &td))
                AppendTime(&strText, td);
        } else {
            TraceStatus(VHERR_ITEM_NOT_FOUND);
        }
        break;
    case TYPE_TIME_RANGE:
        TimeRangeToText(value, dwIndex, &strText);
        break;
    case TYPE_COMPOSITE:
        // Rich text is one single entry, so index 0 and the marker for all entries ask for the
        // same text.
        if (dwIndex == 0 || dwIndex == VH_ITEM_ALL_ENTRIES) {
            if (STATUS status = CompositeToText(m_bidValue, m_dwValueLength, &strText); status != NOERROR) {
                TraceStatus(status);
                strText.Empty();
            }
        } else {
            TraceStatus(VHERR_ITEM_NOT_FOUND);
        }
        break;
    case TYPE_MIME_PART:
    case TYPE_RFC822_TEXT:
        // The MIME helpers take the whole value with its type word and full length, not the
        // payload used by the other cases. The pointer holds only while the local value keeps the
        // block locked.
        CVH_UT_Mime::ValueToText(value.Value(), m_dwValueLength, &strText);
        break;
    default:
        break;
    }
    return strText;
}

// On TRUE the caller owns both buffers and releases them with delete[]. A part without headers
// gives a null header pointer and length 0, while the body pointer is set even for an empty body.
// On FALSE there is nothing to release.
BOOL CVH_UT_Item::GetMimePartBody(DWORD* pdwHeadersLength, char** ppHeaders, DWORD* pdwBodyLength,
                                  char** ppBody) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetMimePartBody");
    if (pdwHeadersLength == nullptr || ppHeaders == nullptr || pdwBodyLength == nullptr || ppBody == nullptr)
        return FALSE;
    *pdwHeadersLength = 0;
    *ppHeaders = nullptr;
    *pdwBodyLength = 0;
    *ppBody = nullptr;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    if (!value.IsValid())
        return FALSE;
    std::string strHeaders, strBody;
    if (!CVH_UT_Mime::GetMimePartBody(value.Value(), m_dwValueLength, &strHeaders, &strBody))
        return FALSE;
    char* pBody = HeapCopy(strBody);
    char* pHeaders = strHeaders.empty() ? nullptr : HeapCopy(strHeaders);
    // The caller gets both copies or neither. A null header pointer counts as a failure only if
    // there were headers to copy; delete[] on a null pointer does nothing.
    if (pBody == nullptr || (!strHeaders.empty() && pHeaders == nullptr)) {
        delete[] pBody;
        delete[] pHeaders;
        TraceStatus(ERR_MEMORY);
        return FALSE;
    }
    *pdwHeadersLength = static_cast<DWORD>(strHeaders.size());
    *ppHeaders = pHeaders;
    *pdwBodyLength = static_cast<DWORD>(strBody.size());
    *ppBody = pBody;
    return TRUE;
}

// Unlike in GetMimePartBody, success always sets the pointer: empty headers give a buffer with
// just the terminator and length 0. The caller releases it with delete[].
BOOL CVH_UT_Item::GetMimeHeaders(DWORD* pdwLength, char** ppHeaders) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetMimeHeaders");
    if (pdwLength == nullptr || ppHeaders == nullptr)
        return FALSE;
    *pdwLength = 0;
    *ppHeaders = nullptr;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    std::string strHeaders;
    // The validity test must come first, because Value() is null when the block could not be
    // locked.
    if (!value.IsValid() || !CVH_UT_Mime::GetMimeHeaders(value.Value(), m_dwValueLength, &strHeaders))
        return FALSE;
    char* pHeaders = HeapCopy(strHeaders);
    if (pHeaders == nullptr) {
        TraceStatus(ERR_MEMORY);
        return FALSE;
    }
    *pdwLength = static_cast<DWORD>(strHeaders.size());
    *ppHeaders = pHeaders;
    return TRUE;
}

// An item without a readable value counts as not HTML; the data type is not checked here.
BOOL CVH_UT_Item::IsHtmlMimePart() const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::IsHtmlMimePart");
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    return value.IsValid() && CVH_UT_Mime::IsHtmlMimePart(value.Value(), m_dwValueLength);
}
