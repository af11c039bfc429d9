// The configuration client over the anti-virus configuration database: alert configuration
// documents from "(EmailAlerts)" by key, the server-specific document from "(AllForCM)", each only
// when it concerns this server.
#pragma once
#include "CVH_UT_AlertConfig.h"

class CVH_UT_AlertConfigDb : public CVH_UT_AlertConfigSource {
  public:
    // The database path and the name of this server (any form of the hierarchical name).
    CVH_UT_AlertConfigDb(const CVH_UT_String& strDbPath, const CVH_UT_String& strServerName);

    // ERR_NOT_FOUND when no document of this server has the key; the database's and view's
    // failures as they come.
    STATUS GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) override;
    STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) override;

    // A key text read as an unsigned decimal number: leading white space skipped, reading stops at
    // the first non-digit, no digits give 0.
    static DWORD ParseKey(const CVH_UT_String& strKey);

  private:
    struct Match;
    STATUS FindDocument(const char* pszView, Match& match, CVH_UT_AlertConfig* pConfig);

    CVH_UT_String m_strDbPath;
    CVH_UT_String m_strServerName;
};
