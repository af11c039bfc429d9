/*
 * Looks for the activity, "W" for an update or "R" for an open, in one configuration field and
 * reads the scan-all choice from a second field only when the first covers it, so *pbScanAll can
 * be TRUE only together with a TRUE result.
 */
#include "CVH_EM_Activities.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"

BOOL CheckActivities(CVH_CM_Config& rConfig, BOOL bForWrite, BOOL* pbScanAll) {
    *pbScanAll = FALSE;
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String(EM_ITEM_ACTIVITIES), &pItem) != NOERROR || pItem == nullptr)
        return FALSE;
    const char* pszWanted = bForWrite ? "W" : "R";
    // No more than the first two values count. With "R" alone an update gets FALSE; with "R" and
    // "W" both activities are covered.
    const WORD wCount = pItem->GetCount() > 2 ? 2 : pItem->GetCount();
    // An empty field (no value, or an empty text) covers every activity.
    bool bAnyValue = false;
    bool bCovered = false;
    for (WORD i = 0; i < wCount; ++i) {
        const CVH_UT_String* pValue = pItem->GetTextValue(i);
        if (pValue == nullptr || pValue->GetLength() == 0)
            continue;
        bAnyValue = true;
        if (*pValue == pszWanted)
            bCovered = true;
    }
    if (bAnyValue && !bCovered)
        return FALSE;
    if (rConfig.GetItem(CVH_UT_String(EM_ITEM_WHAT_TO_SCAN), &pItem) != NOERROR || pItem == nullptr)
        return FALSE;
    for (WORD i = 0; i < pItem->GetCount(); ++i) {
        const CVH_UT_String* pValue = pItem->GetTextValue(i);
        if (pValue != nullptr && *pValue == "B")
            *pbScanAll = TRUE;
    }
    return TRUE;
}
