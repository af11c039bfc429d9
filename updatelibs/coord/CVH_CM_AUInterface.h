// The configuration request client of the auto-update side: its update documents, and the versions
// of the installed engine and signature files that the manager records.
#pragma once
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

class CVH_CM_AUInterface : public CVH_CM_Interface {
  public:
    explicit CVH_CM_AUInterface(CVH_CM_SlotFile* lpSMF) : CVH_CM_Interface(lpSMF) {}

    STATUS Logon(WORD wProgID) override;
    virtual STATUS GetAUConfig(NOTEID NoteID, CVH_CM_Config* pConfig);

    // Queued without a reply; an empty text throws VHERR_MISSING_ARGUMENT as a bare DWORD.
    STATUS SetEngineVersion(const CVH_UT_String& strVersion);
    STATUS SetDATVersion(const CVH_UT_String& strVersion);
    STATUS SetExtraDATViruses(const CVH_UT_String& strCount);
    STATUS SetExtraDATVirusList(const CVH_UT_String& strList);

  private:
    STATUS SetVersion(WORD wCode, const CVH_UT_String& strText);
};

// The note-deletion callback of a note-ID table enumeration; pContext is a DBHANDLE*.  Always 0.
STATUS DeleteNoteCallback(void* pContext, DWORD dwNoteID);
