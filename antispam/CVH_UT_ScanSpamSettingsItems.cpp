// Reading the items of the server anti-spam document by kind.
#include "CVH_UT_ScanSpamSettingsItems.h"

#include <cmath>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"

namespace {

// The item with at least one value of one of the two types, else null.
CVH_CM_Item* ItemOf(CVH_CM_Config& rDoc, const char* pszName, WORD wType, WORD wListType) {
    CVH_CM_Item* pItem = nullptr;
    if (rDoc.GetItem(CVH_UT_String(pszName), &pItem) != NOERROR || pItem == nullptr)
        return nullptr;
    if (pItem->GetType() != wType && pItem->GetType() != wListType)
        return nullptr;
    return pItem->m_wListCount > 0 ? pItem : nullptr;
}

} // namespace

namespace VHSpamSettingsItems {

std::vector<const CVH_UT_String*> Texts(CVH_CM_Config& rDoc, const char* pszName) {
    std::vector<const CVH_UT_String*> texts;
    CVH_CM_Item* pItem = ItemOf(rDoc, pszName, CM_ITEM_TEXT, CM_ITEM_TEXTLIST);
    if (pItem == nullptr)
        return texts;
    texts.reserve(pItem->m_wListCount);
    for (WORD i = 0; i < pItem->m_wListCount; ++i)
        if (const CVH_UT_String* pText = pItem->GetTextValue(i); pText != nullptr)
            texts.push_back(pText);
    return texts;
}

const CVH_UT_String* FirstText(CVH_CM_Config& rDoc, const char* pszName) {
    CVH_CM_Item* pItem = ItemOf(rDoc, pszName, CM_ITEM_TEXT, CM_ITEM_TEXTLIST);
    return pItem != nullptr ? pItem->GetTextValue(0) : nullptr;
}

BOOL FirstNumber(CVH_CM_Config& rDoc, const char* pszName, double* pdValue) {
    CVH_CM_Item* pItem = ItemOf(rDoc, pszName, CM_ITEM_NUMBER, CM_ITEM_NUMBERLIST);
    if (pItem == nullptr)
        return FALSE;
    // A threshold that is not a number would neither mark nor discard anything, silently.
    const double dValue = pItem->GetNumberValue(0);
    if (!std::isfinite(dValue))
        return FALSE;
    *pdValue = dValue;
    return TRUE;
}

} // namespace VHSpamSettingsItems
