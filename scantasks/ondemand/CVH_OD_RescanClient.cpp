/*
 * Passes the rescans' configuration requests unchanged to the client and hands back its status,
 * and turns the engine's versions into text.
 */
#include "CVH_OD_RescanClient.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "CVH_OD_Settings.h"
#include "avengine/CVH_UT_Corvane.h"

STATUS CVH_OD_RescanClient::GetServerSpecificConfig(CVH_CM_Config* pConfig) {
    return m_pClient->GetServerSpecificConfig(pConfig);
}

STATUS CVH_OD_RescanClient::GetOAConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) {
    return m_pClient->GetOAConfigByDbPath(strPath, pConfig);
}

STATUS CVH_OD_RescanClient::GetBanContentConfigs(CVH_CM_Config& rConfig, CM_CONFIG_LIST** ppList) {
    return m_pClient->GetBanContentConfigs(rConfig, ppList);
}

CVH_UT_String CVH_OD_RescanClient::GetEngineVersion() {
    return m_pEngine != nullptr ? CVH_UT_String(m_pEngine->GetEngineVersion()) : CVH_UT_String();
}

CVH_UT_String CVH_OD_RescanClient::GetDatVersion() {
    // OD_DatText returns a temporary std::string; its c_str() stays valid until the new string has
    // been built from it, within the same expression.
    return m_pEngine != nullptr ? CVH_UT_String(OD_DatText(m_pEngine->GetDatVersion()).c_str())
                                : CVH_UT_String();
}
