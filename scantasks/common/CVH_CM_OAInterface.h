// The configuration clients of the scanner tasks and the hook: the on-access side (its own scanner,
// the hook, the clean-date client of the work table) and the on-demand scanner.
#pragma once
#include "ConfigMgr/Include/CVH_CM_Interface.h"

class CVH_CM_OAInterface : public CVH_CM_Interface {
  public:
    explicit CVH_CM_OAInterface(CVH_CM_SlotFile* lpSMF) : CVH_CM_Interface(lpSMF) {}
    STATUS Logon(WORD wProgID) override { return CVH_CM_Interface::Logon(wProgID); }
    // The hook's lookup of the configuration covering a database.
    STATUS GetConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) override {
        return CVH_CM_Interface::GetConfigByDbPath(strPath, pConfig);
    }
    // 0x3329 when the manager has no e-mail configuration document; the configuration stays empty.
    STATUS GetEmailConfig(CVH_CM_Config* pConfig);
    // Notices: 0 once queued.
    STATUS RequestOARescan(const TIMEDATE* pTo);
    STATUS SetOACleanDate(const TIMEDATE* pWhen);

  protected:
    // The checks every notice makes before it is queued.
    STATUS Notice(WORD wCode, const void* pParams, DWORD dwSize);
};

class CVH_CM_ODInterface : public CVH_CM_OAInterface {
  public:
    explicit CVH_CM_ODInterface(CVH_CM_SlotFile* lpSMF) : CVH_CM_OAInterface(lpSMF) {}
    // The lookup by path marks the configuration as a scan of the database's data notes.
    STATUS GetConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) override {
        return GetOAConfigByDbPath(strPath, pConfig);
    }
    STATUS GetOAConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig);
    STATUS SetODScanStartDate(DWORD dwNoteID, DWORD dwLow, DWORD dwHigh);
};
