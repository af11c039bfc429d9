/*
 * Turns configuration items into the values the scan runs with: worker counts, memory limit,
 * pause, note class, entry kind and starting date. The helpers at the top read the first value of
 * an item and treat a missing, empty or wrongly typed one alike, so most readers fall back to a
 * default instead of failing. The last functions do the same kind of work on plain values: stored
 * scan dates, file names and the DAT number.
 */
#include "CVH_OD_Settings.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"

namespace {

// An item without values counts as missing, so callers may read value 0 without checking the
// count.
CVH_CM_Item* Item(CVH_CM_Config& rConfig, const char* pszName) {
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String(pszName), &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return nullptr;
    return pItem;
}

BOOL IsText(const CVH_CM_Item* pItem) {
    return pItem->GetType() == CM_ITEM_TEXT || pItem->GetType() == CM_ITEM_TEXTLIST;
}

BOOL IsNumber(const CVH_CM_Item* pItem) {
    return pItem->GetType() == CM_ITEM_NUMBER || pItem->GetType() == CM_ITEM_NUMBERLIST;
}

// The first text of a text item; empty for a missing item or another type.
std::string Text(CVH_CM_Config& rConfig, const char* pszName) {
    CVH_CM_Item* pItem = Item(rConfig, pszName);
    if (pItem == nullptr || !IsText(pItem))
        return std::string();
    CVH_UT_String strValue(*pItem->GetTextValue(0));
    const char* psz = strValue.GetNative();
    return psz != nullptr ? std::string(psz) : std::string();
}

// On FALSE the caller's value is left as it was.
BOOL Number(CVH_CM_Config& rConfig, const char* pszName, double* pValue) {
    CVH_CM_Item* pItem = Item(rConfig, pszName);
    if (pItem == nullptr || !IsNumber(pItem))
        return FALSE;
    *pValue = pItem->GetNumberValue(0);
    return TRUE;
}

// Fractions are cut, so 2.7 gives 2; anything outside 1 to 99 gives 1, so 150 means one worker and
// not 99.
WORD Workers(double dValue) {
    return dValue >= 1 && dValue <= 99 ? static_cast<WORD>(dValue) : 1;
}

} // namespace

WORD OD_QueueWorkload(LONG lValue) {
    return lValue >= 1 && lValue <= 9 ? static_cast<WORD>(lValue) : 4;
}

OD_WORKERS OD_ReadWorkers(CVH_CM_Config* pServer) {
    OD_WORKERS workers;
    if (pServer == nullptr)
        return workers;
    double dMin = 0, dMax = 0;
    // Both numbers must be present, otherwise the structure's own defaults stay for both.
    if (Number(*pServer, "MinNoODThreads", &dMin) && Number(*pServer, "MaxNoODThreads", &dMax)) {
        workers.wMin = Workers(dMin);
        workers.wMax = Workers(dMax);
        // The maximum is raised to the minimum: 8 and 3 become 8 and 8.
        if (workers.wMax < workers.wMin)
            workers.wMax = workers.wMin;
    }
    double dLimit = 0;
    // Larger values are capped first, because converting a double beyond the range of DWORD is
    // undefined.
    if (Text(*pServer, "InMemoryFlag") == "1" && Number(*pServer, "MaxInMemorySizeK", &dLimit) && dLimit > 0)
        workers.dwInMemoryLimitKB = dLimit >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(dLimit);
    return workers;
}

// A higher priority gives a shorter pause in milliseconds: "1" gives 30 and "5" gives 10. Missing
// or other text gives 20, the same as "3".
DWORD OD_ScanPause(CVH_CM_Config& rConfig) {
    const std::string strPriority = Text(rConfig, "CPUPriority");
    static const char* const kTexts[] = {"1", "2", "3", "4", "5"};
    static const DWORD kPauses[] = {30, 25, 20, 15, 10};
    for (size_t i = 0; i < sizeof kPauses / sizeof kPauses[0]; ++i)
        if (strPriority == kTexts[i])
            return kPauses[i];
    return 20;
}

WORD OD_NoteClass(CVH_CM_Config& rConfig) {
    return Text(rConfig, "TypeOfScan") == "2" ? OD_CLASS_DESIGN : OD_CLASS_DATA;
}

WORD OD_EntryKind(WORD wNoteClass) {
    return wNoteClass == OD_CLASS_DESIGN ? 5 : 4;
}

WORD OD_ReportType(WORD wEntryKind) {
    switch (wEntryKind) {
    case 4:
        return OD_REPORT_DATA;
    case 5:
        return OD_REPORT_DESIGN;
    case 6:
        return OD_REPORT_QUARANTINE;
    default:
        return OD_REPORT_OTHER;
    }
}

// The date is written only for kFromDate. The choice "0.5" without a usable time item falls
// through to kEverything, so more is scanned rather than less.
OD_IncrementalStart OD_ReadIncremental(CVH_CM_Config& rConfig, TIMEDATE* ptdFrom) {
    const std::string strRadio = Text(rConfig, "IncrementalScanRadio");
    if (strRadio == "1")
        return OD_IncrementalStart::kLastScan;
    if (strRadio == "0.5") {
        CVH_CM_Item* pItem = Item(rConfig, "IncrementalFromDate");
        if (pItem != nullptr && (pItem->GetType() == CM_ITEM_TIME || pItem->GetType() == CM_ITEM_TIMELIST)) {
            *ptdFrom = pItem->GetTimeValue(0).Lower;
            return OD_IncrementalStart::kFromDate;
        }
    }
    return OD_IncrementalStart::kEverything;
}

// Each value is the note id in decimal, a bar and the date text; the first one with the right id
// is used.
BOOL OD_FindLastScanDate(const std::vector<std::string>& values, NOTEID noteId, TIMEDATE* ptdDate) {
    const std::string strKey = std::to_string(noteId);
    for (const std::string& strValue : values) {
        const size_t bar = strValue.find('|');
        if (bar == std::string::npos)
            return FALSE; // a value the manager never writes ends the list
        // The whole id must match: for note 23 a value beginning "231|" is passed over.
        if (strValue.compare(0, bar, strKey) != 0 || bar != strKey.size())
            continue;
        std::string strDate = strValue.substr(bar + 1, 80);
        // The conversion takes the address of a text pointer and moves it on, so it gets a
        // separate one.
        char* pszDate = strDate.data();
        if (STATUS status =
                ConvertTextToTIMEDATE(nullptr, nullptr, &pszDate, static_cast<WORD>(strDate.size()), ptdDate);
            status != NOERROR)
            throw static_cast<DWORD>(status);
        return TRUE;
    }
    return FALSE;
}

BOOL OD_IsDatabaseFile(const std::string& strName, BOOL bDesign) {
    // Only the last dot counts, so mail.nsf.bak is no database file.
    const size_t dot = strName.rfind('.');
    if (dot == std::string::npos || dot + 1 == strName.size())
        return FALSE;
    std::string strExtension = strName.substr(dot + 1);
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : strExtension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return strExtension == "NSF" || strExtension == "NS4" || (bDesign && strExtension == "NTF");
}

// The last two digits are padded and the hundreds stand alone: 5002 becomes 5.0.02.
std::string OD_DatText(DWORD dwDat) {
    char szDat[32];
    std::snprintf(szDat, sizeof szDat, "%d.%1d.%02d", static_cast<int>(dwDat / 1000),
                  static_cast<int>((dwDat / 100) % 10), static_cast<int>(dwDat % 100));
    return szDat;
}
