// The outbreak configuration class of the reaction library: one object works on the anti-virus
// configuration database of the server whose data directory Notes was started from in the calling
// thread.  It edits the server-specific document for an outbreak and takes the edits back, keeps
// the outbreak counter, creates on-demand scan documents and asks the tasks for scans and updates.
#pragma once
#include "base/text/CVH_UT_String.h"
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#define VH_OB_EXPORT __attribute__((visibility("default")))

enum OB_NOTETYPE { OB_ONDEMAND = 1, OB_ONACCESS = 2, OB_MAILBOX = 3, OB_EMAILALERTS = 4 };

// Changes the open server-specific document for one kind; returns a STATUS.
typedef WORD (*OB_EDITFUNC)(void* pNote, OB_NOTETYPE eKind, void* pReserved);

class VH_OB_EXPORT CVH_NS_Outbreak {
  public:
    static CVH_NS_Outbreak* NewOutbreakSession();
    static void DeleteOutbreakSession(CVH_NS_Outbreak* pSession);

    CVH_NS_Outbreak(const CVH_NS_Outbreak& rOther);
    CVH_NS_Outbreak& operator=(const CVH_NS_Outbreak& rOther);

    STATUS Initialise(CVH_UT_String strReactionName);
    STATUS OpenConfigDb();
    DBHANDLE GetConfigHandle() const { return m_hConfigDb; }
    // The name buffer: no member fills it, so it is always the empty text.
    char* GetConfigDbName() { return m_szConfigDbName; }
    int GetServerName(char* pszBuffer, WORD wSize);
    CVH_UT_String GetCommonName(CVH_UT_String strName);

    STATUS SetOutbreakState(int iOn);
    // The counter after the last SetOutbreakState (0 when it removed the item).
    WORD LastOutbreakCount() const { return m_wLastCount; }
    STATUS OBEditConfig(OB_NOTETYPE eKind, OB_EDITFUNC pfnEdit);
    // Takes every outbreak edit of this server back: all OA_ and OD_ items and the marks.
    STATUS OBRestoreConfig();
    // Takes back only the named items (a null-terminated list); the marks too when bMarks is set.
    STATUS OBRestoreConfig(const char* const* ppszItems, BOOL bMarks);
    STATUS UpdateConfigNote(OB_NOTETYPE eKind);
    STATUS OBCreateNewODConfig(DWORD* pdwNoteId);
    STATUS OBDeleteODConfig(DWORD dwNoteId);
    STATUS OBDATOnlyUpdate();

  protected:
    CVH_NS_Outbreak();
    virtual ~CVH_NS_Outbreak();

  private:
    STATUS FindServerDoc(NOTEHANDLE* phNote);
    STATUS RemoveItems(const char* const* ppszItems);
    STATUS RemoveMarks();
    void CopyFrom(const CVH_NS_Outbreak& rOther);

    DBHANDLE m_hConfigDb = NULLHANDLE;
    NOTEHANDLE m_hNotes[3] = {NULLHANDLE, NULLHANDLE, NULLHANDLE};
    char m_szConfigDbName[256] = {};
    CVH_UT_String* m_pServerName = nullptr;
    CVH_UT_String* m_pReactionName = nullptr;
    WORD m_wLastCount = 0;
};
