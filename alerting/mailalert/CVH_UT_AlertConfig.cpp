// A task's copy of a configuration document: items by name, without regard to case.
#include "CVH_UT_AlertConfig.h"
#include "codes/VH_Codes.h"

CVH_UT_String CVH_UT_AlertConfig::Key(const CVH_UT_String& strName) {
    CVH_UT_String strKey(strName);
    strKey.MakeLower();
    return strKey;
}

void CVH_UT_AlertConfig::SetItem(const CVH_UT_String& strName, std::vector<CVH_UT_String> values) {
    m_Items[Key(strName)] = std::move(values);
}

STATUS CVH_UT_AlertConfig::GetItem(const CVH_UT_String& strName, std::vector<CVH_UT_String>* pValues) const {
    auto it = m_Items.find(Key(strName));
    if (it == m_Items.end())
        return VHERR_ITEM_NOT_FOUND;
    if (pValues)
        *pValues = it->second;
    return NOERROR;
}
