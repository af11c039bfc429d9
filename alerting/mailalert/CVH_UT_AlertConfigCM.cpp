// Alert and server-specific documents through the configuration manager.
#include "CVH_UT_AlertConfigCM.h"

#include "notesrt/nstatus.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

// Turns documents of the configuration manager into the notification code's own form. Both getters
// fetch into a local CVH_CM_Config and run CopyConfig only when the fetch succeeded, so after a
// failure the caller's document keeps its earlier contents.
void CVH_UT_AlertConfigCM::CopyConfig(CVH_CM_Config& rFrom, CVH_UT_AlertConfig* pTo) {
    pTo->Clear();
    for (WORD i = 0; i < rFrom.GetItemCount(); ++i) {
        CVH_CM_Item* pItem = nullptr;
        // An item that can't be fetched is passed over; the rest of the document is still copied.
        if (rFrom.GetItem(static_cast<DWORD>(i), &pItem) != NOERROR || !pItem)
            continue;
        std::vector<CVH_UT_String> values;
        const WORD wType = pItem->GetType();
        for (WORD e = 0; e < pItem->GetCount(); ++e) {
            if (wType == CM_ITEM_TEXT || wType == CM_ITEM_TEXTLIST) {
                const CVH_UT_String* pText = pItem->GetTextValue(e);
                // A missing text becomes an empty value, so the values after it keep their
                // positions.
                values.push_back(pText ? *pText : CVH_UT_String());
            } else if (wType == CM_ITEM_NUMBER || wType == CM_ITEM_NUMBERLIST) {
                CVH_UT_String strNumber;
                // %g writes no trailing zeros: 25 becomes "25" and 2.5 becomes "2.5".
                strNumber.Format(64, u"%g", pItem->GetNumberValue(e));
                values.push_back(strNumber);
            }
        }
        // Also reached for an item of another type: it is then present with an empty value list.
        pTo->SetItem(pItem->GetName(), std::move(values));
    }
}

STATUS CVH_UT_AlertConfigCM::GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) {
    if (!m_pInterface || !pConfig)
        return VHERR_MISSING_ARGUMENT;
    CVH_CM_Config config;
    STATUS status = m_pInterface->GetAlertConfig(strKey, &config);
    if (status == NOERROR)
        CopyConfig(config, pConfig);
    return status;
}

STATUS CVH_UT_AlertConfigCM::GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) {
    if (!m_pInterface || !pConfig)
        return VHERR_MISSING_ARGUMENT;
    CVH_CM_Config config;
    STATUS status = m_pInterface->GetServerSpecificConfig(&config);
    if (status == NOERROR)
        CopyConfig(config, pConfig);
    return status;
}
