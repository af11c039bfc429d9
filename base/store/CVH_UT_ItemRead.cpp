// Typed reads of an item's value: numbers, times and time ranges, entry counts and the arrays.
#include "CVH_UT_Item.h"

#include <new>
#include "notesrt/nstatus.h"
#include "CVH_UT_ItemValue.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// A range payload starts with two WORD counts, so the first entry lies at byte 4. Number ranges
// use the first count only; time ranges use both.
constexpr DWORD kRangeHeader = 2 * sizeof(WORD);

// Only Lower is filled and Upper stays zero, the same form in which GetTimeDateRange returns a
// single time.
TIMEDATE_PAIR SingleTime(const TIMEDATE& td) {
    TIMEDATE_PAIR pair{};
    pair.Lower = td;
    return pair;
}

void TraceStatus(STATUS status) {
    vhTraceStatus(CVH_UT_ITEM, status);
}

} // namespace

// The result is 0.0 for another data type, an index past the count and a payload that is too
// short, so a caller cannot tell these from a stored zero. Only the index case is traced.
double CVH_UT_Item::GetNumber(DWORD dwIndex) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetNumber");
    double dNumber = 0.0;
    if (m_wDataType != TYPE_NUMBER && m_wDataType != TYPE_NUMBER_RANGE)
        return dNumber;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    if (m_wDataType == TYPE_NUMBER) {
        // A single number has no header: it starts at byte 0 of the payload, and dwIndex is
        // ignored.
        value.Record(0, &dNumber);
    } else if (dwIndex >= value.Word(0)) {
        TraceStatus(VHERR_ITEM_NOT_FOUND);
    } else {
        // Entry 2 lies at 4 + 8 * 2 = 20. Record leaves dNumber at 0.0 when those 8 bytes are not
        // all inside the payload.
        value.Record(kRangeHeader + sizeof(double) * dwIndex, &dNumber);
    }
    return dNumber;
}

// One index runs over both parts of a time range: first the single times, then the pairs. A single
// time comes back in Lower with Upper zero; another data type gives a zero pair without a trace.
TIMEDATE_PAIR CVH_UT_Item::GetTimeDateRange(DWORD dwIndex) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetTimeDateRange");
    TIMEDATE_PAIR pair{};
    if (m_wDataType != TYPE_TIME && m_wDataType != TYPE_TIME_RANGE)
        return pair;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    if (m_wDataType == TYPE_TIME) {
        value.Record(0, &pair.Lower);
        return pair;
    }
    const DWORD dwTimes = value.Word(0);
    const DWORD dwPairs = value.Word(sizeof(WORD));
    if (dwIndex < dwTimes) {
        value.Record(kRangeHeader + sizeof(TIMEDATE) * dwIndex, &pair.Lower);
    } else if (dwIndex - dwTimes < dwPairs) {
        // The pairs follow the last single time. With 3 times and 2 pairs, index 4 is pair 1: the
        // pairs start at 4 + 8 * 3 = 28 and pair 1 at 28 + 16 = 44. The subtraction cannot wrap,
        // because dwIndex is at least dwTimes here.
        const DWORD dwOffset = kRangeHeader + sizeof(TIMEDATE) * dwTimes;
        value.Record(dwOffset + sizeof(TIMEDATE_PAIR) * (dwIndex - dwTimes), &pair);
    } else {
        TraceStatus(VHERR_ITEM_NOT_FOUND);
    }
    return pair;
}

// Single types count as 1 without a look at the value; list types read their counts from it, and a
// missing or short payload gives 0.
WORD CVH_UT_Item::GetNumEntries() const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetNumEntries");
    switch (m_wDataType) {
    case TYPE_TEXT:
    case TYPE_NUMBER:
    case TYPE_TIME:
        return 1;
    case TYPE_TEXT_LIST:
    case TYPE_NUMBER_RANGE:
        return CVH_UT_ItemValue(m_bidValue, m_dwValueLength).Word(0);
    case TYPE_TIME_RANGE: {
        CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
        // Times and pairs are counted separately in the header, so 3 times and 2 pairs make 5
        // entries.
        return static_cast<WORD>(value.Word(0) + value.Word(sizeof(WORD)));
    }
    default:
        TraceStatus(VHERR_ITEM_TYPE);
        return 0;
    }
}

// On success the caller owns the result and must delete each string and then the array with
// delete[]. On every other path the count is 0 and the caller's pointer, if one was passed, is
// null.
WORD CVH_UT_Item::GetTextArray(CVH_UT_String*** pppItemArr) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetTextArray");
    if (pppItemArr == nullptr)
        return 0;
    *pppItemArr = nullptr;
    if (m_wDataType != TYPE_TEXT && m_wDataType != TYPE_TEXT_LIST) {
        TraceStatus(VHERR_ITEM_TYPE);
        return 0;
    }
    // A value of the type word alone yields no array, although GetNumEntries reports 1 for an
    // empty TYPE_TEXT.
    if (m_dwValueLength <= sizeof(WORD))
        return 0;
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    if (!value.IsValid())
        return 0;
    // A plain text has no count of its own: the whole payload is its one entry.
    const WORD wCount = m_wDataType == TYPE_TEXT ? 1 : value.Word(0);
    if (wCount == 0)
        return 0;
    CVH_UT_String** ppArr = new (std::nothrow) CVH_UT_String*[wCount];
    if (ppArr == nullptr) {
        TraceStatus(ERR_MEMORY);
        return 0;
    }
    for (WORD i = 0; i < wCount; ++i) {
        const char* pText = reinterpret_cast<const char*>(value.Payload());
        DWORD dwLength = value.PayloadLength();
        WORD wLength = 0;
        if (m_wDataType == TYPE_TEXT_LIST) {
            // An entry outside the payload is converted with length 0 instead of being skipped, so
            // the later entries keep their index and wCount stays right.
            if (!value.TextListEntry(i, &pText, &wLength))
                wLength = 0;
            dwLength = wLength;
        }
        ppArr[i] = new (std::nothrow) CVH_UT_String(vhStringFromLMBCS(pText, dwLength));
        // Nothing has been handed out yet, so the strings made before entry i and the array itself
        // are released here.
        if (ppArr[i] == nullptr) {
            for (WORD j = 0; j < i; ++j)
                delete ppArr[j];
            delete[] ppArr;
            TraceStatus(ERR_MEMORY);
            return 0;
        }
    }
    *pppItemArr = ppArr;
    return wCount;
}

// The caller gets a copy to release with delete[]; it does not depend on the item's value staying
// locked.
WORD CVH_UT_Item::GetNumberArray(double** ppItemArr) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetNumberArray");
    if (ppItemArr == nullptr)
        return 0;
    *ppItemArr = nullptr;
    if (m_wDataType != TYPE_NUMBER && m_wDataType != TYPE_NUMBER_RANGE) {
        TraceStatus(VHERR_ITEM_TYPE);
        return 0;
    }
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    const BOOL bSingle = m_wDataType == TYPE_NUMBER;
    const WORD wCount = bSingle ? 1 : value.Word(0);
    const DWORD dwFirst = bSingle ? 0 : kRangeHeader;
    // The whole block is checked before anything is allocated, because new leaves the doubles
    // unset and the copy loop ignores the result of Record. Three numbers need 24 bytes from
    // offset 4, a payload of at least 28.
    if (wCount == 0 || value.At(dwFirst, sizeof(double) * DWORD(wCount)) == nullptr)
        return 0;
    double* pArr = new (std::nothrow) double[wCount];
    if (pArr == nullptr) {
        TraceStatus(ERR_MEMORY);
        return 0;
    }
    for (WORD i = 0; i < wCount; ++i)
        value.Record(dwFirst + sizeof(double) * i, &pArr[i]);
    *ppItemArr = pArr;
    return wCount;
}

// The array follows the index order of GetTimeDateRange, single times before pairs, and the caller
// releases it with delete[].
WORD CVH_UT_Item::GetTimeDateRangeArray(TIMEDATE_PAIR** ppItemArr) const {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::GetTimeDateRangeArray");
    if (ppItemArr == nullptr)
        return 0;
    *ppItemArr = nullptr;
    if (m_wDataType != TYPE_TIME && m_wDataType != TYPE_TIME_RANGE) {
        TraceStatus(VHERR_ITEM_TYPE);
        return 0;
    }
    CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
    const BOOL bSingle = m_wDataType == TYPE_TIME;
    const DWORD dwTimes = bSingle ? 1 : value.Word(0);
    const DWORD dwPairs = bSingle ? 0 : value.Word(sizeof(WORD));
    const DWORD dwFirst = bSingle ? 0 : kRangeHeader;
    const DWORD dwCount = dwTimes + dwPairs;
    // This one check covers both loops below: 3 times and 2 pairs need 24 + 32 = 56 bytes after
    // the header.
    if (dwCount == 0 ||
        value.At(dwFirst, sizeof(TIMEDATE) * dwTimes + sizeof(TIMEDATE_PAIR) * dwPairs) == nullptr)
        return 0;
    TIMEDATE_PAIR* pArr = new (std::nothrow) TIMEDATE_PAIR[dwCount];
    if (pArr == nullptr) {
        TraceStatus(ERR_MEMORY);
        return 0;
    }
    for (DWORD i = 0; i < dwTimes; ++i) {
        TIMEDATE td{};
        value.Record(dwFirst + sizeof(TIMEDATE) * i, &td);
        // The whole pair is assigned because the new array is not initialised; writing Lower alone
        // would leave Upper undefined.
        pArr[i] = SingleTime(td);
    }
    const DWORD dwPairOffset = dwFirst + sizeof(TIMEDATE) * dwTimes;
    for (DWORD i = 0; i < dwPairs; ++i)
        value.Record(dwPairOffset + sizeof(TIMEDATE_PAIR) * i, &pArr[dwTimes + i]);
    *ppItemArr = pArr;
    return static_cast<WORD>(dwCount);
}
