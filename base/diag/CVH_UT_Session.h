// The Notes session of a worker thread, and the calls about the process's identity, the data
// directory and notes.ini that every groupware-side module shares.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_Status.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Session {
  public:
    CVH_UT_Session();
    virtual ~CVH_UT_Session();
    CVH_UT_Session(const CVH_UT_Session&) = delete;
    CVH_UT_Session& operator=(const CVH_UT_Session&) = delete;

    // Starts the calling thread's session; on success the destructor (or Term) ends it.
    STATUS InitNotesThreadSession();
    // Ends the session this object started; nothing otherwise.  Safe to call again.
    void Term();

    static STATUS AbbreviateName(const CVH_UT_String& strName, CVH_UT_String* pstrShortName);
    static STATUS CanonicaliseName(const CVH_UT_String& strName, CVH_UT_String* pstrLongName);
    // The name of the ID in use (on a server: the server's own name).
    static STATUS GetUsername(CVH_UT_String* pstrUsername);
    // The ID's name when it is one of the servers the runtime knows (compared without regard to
    // case), else VHERR_NOT_A_SERVER.
    static STATUS GetServerName(CVH_UT_String* pstrServerName);
    // Whether a server list block (WORD count, WORD lengths, LMBCS texts) of dwSize bytes holds the
    // name, without regard to case; a block whose lengths run past its end holds no further names.
    static BOOL ServerListHolds(const BYTE* pList, DWORD dwSize, const CVH_UT_String& strName);
    // Empty when the directory cannot be read.
    static CVH_UT_String GetNotesDataDirectory();

    // TRUE when the variable is set (the value then in *pstrValue, else it is emptied).  A missing
    // output or one whose buffer cannot be had throws CVH_UT_Exception(VHERR_NULL_POINTER).
    static BOOL GetEnvironmentString(const CVH_UT_String& strVariable, CVH_UT_String* pstrValue);
    // 0 when absent or not a number.
    static int GetEnvironmentInt(const CVH_UT_String& strVariable);
    static LONG GetEnvironmentLong(const CVH_UT_String& strVariable);
    static void SetEnvironmentValue(const CVH_UT_String& strVariable, const CVH_UT_String& strValue);
    static void SetEnvironmentValue(const CVH_UT_String& strVariable, LONG lValue);

  private:
    DWORD m_bSessionStarted;
    DWORD m_bThreadSession;
};
