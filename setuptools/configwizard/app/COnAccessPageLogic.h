// The on-access page's choices without its widgets: the level, whom the new configuration is for,
// and the question whether to replace the existing all-servers configuration.
#pragma once
#include "CCWInstallation.h"
#include "update/CCWSettings.h"

#include <functional>

class COnAccessPageLogic {
  public:
    // Asks text 196; true for Yes.
    using AskReplace = std::function<bool()>;

    COnAccessPageLogic(CCWInstallation& rInstallation, CCWSettings& rSettings, AskReplace ask)
        : m_rInstallation(rInstallation), m_rSettings(rSettings), m_ask(std::move(ask)) {}

    int32_t m_nLevel = 0;      // 0 high, 1 medium, 2 low
    int32_t m_nCreatedFor = 0; // 0 current server, 1 all servers

    // Stores the choices; for all servers it looks for an existing configuration in the first
    // partition's database and asks whether to replace it.  The request holds only while "all
    // servers" is chosen: choosing the current server again withdraws it.
    int OnWizardNext();

  private:
    CCWInstallation& m_rInstallation;
    CCWSettings& m_rSettings;
    AskReplace m_ask;
};
