// A configuration item: its values, built from a note's item or from given values.
#include "ConfigMgr/Include/CVH_CM_Item.h"

#include <cstring>
#include <new>
#include "notesrt/nsfdata.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// Holds one configuration item as a type, a count and a single untyped array, filled from a note's
// item or from given values. Text types use an array of pointers to strings the item owns; numbers
// and time pairs lie side by side in a byte array whose element size comes from ValueSize. The
// type thus decides how the array is read and freed, and must not change while an array of another
// kind is still attached. The getters cast without checking, so callers look at type and count
// first.
BOOL IsText(WORD wType) {
    return wType == CM_ITEM_TEXT || wType == CM_ITEM_TEXTLIST;
}

// A source counts as bound only with a note handle and both block ids set. The constructor and the
// assignment from a note's item test this before Copy runs.
BOOL IsBound(const CVH_UT_Item& rItem) {
    return rItem.m_hNote != NULLHANDLE && !ISNULLBLOCKID(rItem.m_bidItem) && !ISNULLBLOCKID(rItem.m_bidValue);
}

} // namespace

// The size of one value, or 0 where there is no fixed size. Text also gives 0, so callers rule out
// text with a test of its own before taking 0 to mean an unknown type.
DWORD CVH_CM_Item::ValueSize(WORD wType) {
    switch (wType) {
    case CM_ITEM_NUMBER:
    case CM_ITEM_NUMBERLIST:
        return sizeof(double);
    case CM_ITEM_TIME:
    case CM_ITEM_TIMELIST:
        return sizeof(TIMEDATE_PAIR);
    default:
        return 0;
    }
}

CVH_CM_Item::CVH_CM_Item() : m_strName(0, 256) {}

CVH_CM_Item::CVH_CM_Item(const CVH_UT_Item& rSource) : m_strName(0, 256) {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::CVH_CM_Item");
    if (!IsBound(rSource))
        throw CVH_UT_Exception(VHERR_ITEM_NOT_BOUND);
    Copy(rSource);
}

// For text types pValues is an array of string pointers, otherwise the values themselves side by
// side. Everything is copied, so the caller keeps its own. With a count of 0, pValues is not read.
CVH_CM_Item::CVH_CM_Item(const CVH_UT_String& strName, WORD wType, const void* pValues, WORD wCount)
    : m_strName(strName, 0, 256) {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::CVH_CM_Item");
    if (!IsText(wType) && ValueSize(wType) == 0)
        throw CVH_UT_Exception(VHERR_ITEM_TYPE);
    if (!AllocValues(wType, wCount))
        throw CVH_UT_Exception(ERR_MEMORY);
    // AllocValues returns before setting the type when the count is 0, so an empty item gets its
    // type here.
    m_wType = wType;
    if (IsText(wType)) {
        auto* ppSource = static_cast<CVH_UT_String* const*>(pValues);
        auto* ppTarget = static_cast<CVH_UT_String**>(m_pValues);
        for (WORD i = 0; i < wCount; ++i)
            *ppTarget[i] = *ppSource[i];
    } else if (wCount > 0) {
        std::memcpy(m_pValues, pValues, size_t(wCount) * ValueSize(wType));
    }
}

CVH_CM_Item& CVH_CM_Item::operator=(const CVH_UT_Item& rSource) {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::operator=");
    if (!IsBound(rSource))
        throw CVH_UT_Exception(VHERR_ITEM_NOT_BOUND);
    Copy(rSource);
    return *this;
}

CVH_CM_Item::~CVH_CM_Item() {
    Erase();
}

// Replaces the values by wCount empty ones of the type; FALSE (and no values) when memory fails.
BOOL CVH_CM_Item::AllocValues(WORD wType, WORD wCount) {
    // Has to come first, while m_wType still describes the old array.
    Erase();
    if (wCount == 0)
        return TRUE;
    if (IsText(wType)) {
        auto* ppStrings = new (std::nothrow) CVH_UT_String*[wCount]();
        if (ppStrings == nullptr)
            return FALSE;
        for (WORD i = 0; i < wCount; ++i) {
            ppStrings[i] = new (std::nothrow) CVH_UT_String(0, 256);
            if (ppStrings[i] == nullptr) {
                // Only the strings before i exist: a failure at i = 2 deletes 0 and 1, then the
                // array.
                for (WORD j = 0; j < i; ++j)
                    delete ppStrings[j];
                delete[] ppStrings;
                return FALSE;
            }
        }
        m_pValues = ppStrings;
    } else {
        // The trailing parentheses zero the bytes, so numbers and times start as 0.
        m_pValues = new (std::nothrow) BYTE[size_t(wCount) * ValueSize(wType)]();
        if (m_pValues == nullptr)
            return FALSE;
    }
    // Type and count are set once the array is complete; on the failure paths the item stays as
    // Erase left it, without values.
    m_wType = wType;
    m_wListCount = wCount;
    return TRUE;
}

// Frees by the current m_wType, which is left as it is. Pointer and count are cleared, so a
// repeated call does nothing.
void CVH_CM_Item::Erase() {
    if (m_pValues != nullptr) {
        if (IsText(m_wType)) {
            auto* ppStrings = static_cast<CVH_UT_String**>(m_pValues);
            for (WORD i = 0; i < m_wListCount; ++i)
                delete ppStrings[i];
            delete[] ppStrings;
        } else {
            delete[] static_cast<BYTE*>(m_pValues);
        }
    }
    m_pValues = nullptr;
    m_wListCount = 0;
}

// Returns the item's own string, not a copy; it is gone after the next Erase. The item must be of
// a text type and the index below the count.
CVH_UT_String* CVH_CM_Item::GetTextValue(WORD wIndex) {
    return static_cast<CVH_UT_String**>(m_pValues)[wIndex];
}

double CVH_CM_Item::GetNumberValue(WORD wIndex) {
    return static_cast<double*>(m_pValues)[wIndex];
}

TIMEDATE_PAIR CVH_CM_Item::GetTimeValue(WORD wIndex) {
    return static_cast<TIMEDATE_PAIR*>(m_pValues)[wIndex];
}

// Text is measured in characters, the other types in bytes: "abc" gives 3, a number gives 8
// whatever its value.
WORD CVH_CM_Item::GetLength(WORD wIndex) {
    if (IsText(m_wType))
        return static_cast<WORD>(GetTextValue(wIndex)->GetLength());
    return static_cast<WORD>(ValueSize(m_wType));
}

// Maps the note's data type to an item type, derives the name and takes the values. An unsupported
// type returns before anything is changed, so the former name and values stay.
STATUS CVH_CM_Item::Copy(const CVH_UT_Item& rSource) {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::Copy");
    WORD wType;
    switch (rSource.m_wDataType) {
    case TYPE_TEXT:
        wType = CM_ITEM_TEXT;
        break;
    case TYPE_TEXT_LIST:
        wType = CM_ITEM_TEXTLIST;
        break;
    case TYPE_NUMBER:
        wType = CM_ITEM_NUMBER;
        break;
    case TYPE_NUMBER_RANGE:
        wType = CM_ITEM_NUMBERLIST;
        break;
    case TYPE_TIME:
        wType = CM_ITEM_TIME;
        break;
    case TYPE_TIME_RANGE:
        wType = CM_ITEM_TIMELIST;
        break;
    default:
        vhTrace(CVH_CM_ITEM, DBG_ERROR, "CVH_CM_Item::Copy: item type 0x%04X is not supported",
                rSource.m_wDataType);
        return VHERR_ITEM_TYPE;
    }

    CVH_UT_String strField = rSource.GetFieldName();
    // Names starting with "AS_" or "US_" are kept whole; others lose their first three characters,
    // so "XX_Path" becomes "Path". Another name of three characters or fewer leaves nothing and
    // becomes empty.
    CVH_UT_String strPrefix = strField.GetLength() >= 3 ? strField.Left(3) : strField;
    if (strPrefix == "AS_" || strPrefix == "US_")
        m_strName = strField;
    else if (strField.GetLength() > 3)
        m_strName = strField.Mid(3);
    else
        m_strName.Empty();

    // The old array is freed before m_wType changes; with the new type, strings could be released
    // as plain bytes or the reverse.
    Erase();
    m_wType = wType;
    if (IsText(wType)) {
        CVH_UT_String** ppTexts = nullptr;
        WORD wCount = rSource.GetTextArray(&ppTexts);
        // The array's strings become the item's own.
        m_pValues = wCount > 0 ? ppTexts : nullptr;
        m_wListCount = wCount;
        // With a count of 0, m_pValues stays null and Erase would never see this array, so it is
        // released here.
        if (wCount == 0)
            delete[] ppTexts;
    } else if (wType == CM_ITEM_NUMBER || wType == CM_ITEM_NUMBERLIST) {
        double* pNumbers = nullptr;
        WORD wCount = rSource.GetNumberArray(&pNumbers);
        if (wCount > 0 && AllocValues(wType, wCount))
            std::memcpy(m_pValues, pNumbers, size_t(wCount) * sizeof(double));
        // Numbers and times are copied into the item's own byte array, because Erase frees that as
        // BYTE; the typed array from the source goes back here whether or not it was copied.
        delete[] pNumbers;
    } else {
        TIMEDATE_PAIR* pTimes = nullptr;
        WORD wCount = rSource.GetTimeDateRangeArray(&pTimes);
        if (wCount > 0 && AllocValues(wType, wCount))
            std::memcpy(m_pValues, pTimes, size_t(wCount) * sizeof(TIMEDATE_PAIR));
        delete[] pTimes;
    }
    m_wType = wType;
    return NOERROR;
}
