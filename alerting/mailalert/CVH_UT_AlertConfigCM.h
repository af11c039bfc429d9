// The configuration client of the mail alerts over the configuration manager's request client: the
// documents it serves, copied into the notification code's own configuration documents.
#pragma once
#include "CVH_UT_AlertConfig.h"

class CVH_CM_Config;
class CVH_CM_Interface;

class CVH_UT_AlertConfigCM : public CVH_UT_AlertConfigSource {
  public:
    // The request client stays the caller's and must be logged on.
    explicit CVH_UT_AlertConfigCM(CVH_CM_Interface* pInterface) : m_pInterface(pInterface) {}

    STATUS GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) override;
    STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) override;

    // Text items with all their values, numbers as decimal texts; time items are not read here.
    static void CopyConfig(CVH_CM_Config& rFrom, CVH_UT_AlertConfig* pTo);

  private:
    CVH_CM_Interface* m_pInterface;
};
