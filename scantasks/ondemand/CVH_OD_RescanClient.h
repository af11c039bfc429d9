// The task's side of the rescans: its configuration client and its engine binding.
#pragma once
#include "CVH_OD_Rescan.h"

class CVH_CM_ODInterface;
class CVH_UT_Corvane;

class CVH_OD_RescanClient : public CVH_OD_RescanSource {
  public:
    // Neither is owned; the engine may be null (empty version texts).
    CVH_OD_RescanClient(CVH_CM_ODInterface* pClient, const CVH_UT_Corvane* pEngine)
        : m_pClient(pClient), m_pEngine(pEngine) {}
    STATUS GetServerSpecificConfig(CVH_CM_Config* pConfig) override;
    STATUS GetOAConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) override;
    STATUS GetBanContentConfigs(CVH_CM_Config& rConfig, CM_CONFIG_LIST** ppList) override;
    CVH_UT_String GetEngineVersion() override;
    CVH_UT_String GetDatVersion() override;

  private:
    CVH_CM_ODInterface* m_pClient;
    const CVH_UT_Corvane* m_pEngine;
};
