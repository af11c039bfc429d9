// The message object of a program: the text of any STATUS or message number, from the program's
// own and the common part of messages.drv, or from the runtime for its own statuses.
#pragma once
#include <memory>
#include <mutex>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_Messages;
class CVH_UT_Mutex;

// Program flags (the lowest set flag counts).
#define VH_MSG_PROG_OA 0x01 // on-access scanner
#define VH_MSG_PROG_OD 0x02 // on-demand scanner
#define VH_MSG_PROG_CM 0x04 // configuration manager
#define VH_MSG_PROG_AU 0x08 // auto-update task
#define VH_MSG_PROG_EA 0x10 // texts of the e-mail alert reporting
#define VH_MSG_PROG_RP 0x20 // reporter

// Status of a message object: MSGFILE_VALID (-2), the reader's failure codes, and these.
#define MSGSTRING_NO_MEMORY 4      // a reader cannot be allocated
#define MSGSTRING_NO_COMMON_PATH 5 // notes.ini TALVEX_COMMON_PATH is not set
#define MSGSTRING_NO_FILE_MUTEX 6  // the file mutex cannot be created, or not taken for the preload

#define MSGSTRING_COMMON_PATH_VAR TxSettingName(TxSetting::COMMON_PATH)
#define MSGSTRING_FILE_NAME "messages.drv"
#define MSGSTRING_MUTEX_WAIT 10000
#define MSGSTRING_COMMON_CACHE_SIZE 0x33E5

class CVH_UT_MsgString {
  public:
    // No readers: every GetMessage returns an empty string.
    CVH_UT_MsgString();
    // Finds messages.drv through notes.ini and opens the readers; check GetStatus afterwards.
    CVH_UT_MsgString(WORD wProgramFlags, BOOL bCacheProgramTexts, BOOL bLoadCommonTexts);
    virtual ~CVH_UT_MsgString();
    CVH_UT_MsgString(const CVH_UT_MsgString&) = delete;
    CVH_UT_MsgString& operator=(const CVH_UT_MsgString&) = delete;

    // MSGFILE_VALID (-2) when usable; it does not change after construction.
    int GetStatus() const { return m_iStatus; }
    // The text of the status or message number, or an empty string.  A wait for the file mutex
    // that runs out throws VHERR_MUTEX_TIMEOUT as a bare DWORD.
    CVH_UT_String GetMessage(STATUS status);
    // Sets the program code from the flags; the number of message numbers of the program, 0 when no
    // known flag is set.
    DWORD Init();
    // Fills the caches; FALSE (and status 2) when no known program flag is set.
    BOOL PreLoadCache();

  private:
    CVH_UT_String ReadText(CVH_UT_Messages* pReader, STATUS status);
    void TraceFailure(int iStatus);

    int m_iStatus = -2;
    std::unique_ptr<CVH_UT_Messages> m_Messages;
    std::unique_ptr<CVH_UT_Messages> m_CommonMessages;
    CVH_UT_String m_strPath;
    CVH_UT_String m_strDirectory;
    std::unique_ptr<CVH_UT_Mutex> m_pFileMutex;
    WORD m_wProgramFlags = 0;
    DWORD m_iCacheSize = 0;
    DWORD m_iCommonCacheSize = 0;
    BOOL m_bLoadCommon = FALSE;
    BOOL m_bCacheProgramTexts = FALSE;
    WORD m_wProgramCode = 0;
    // Serialises the readers between the threads of this process also when there is no file mutex.
    std::mutex m_ReaderLock;
};

// Sets the process-wide message object of the trace facility; NULL is ignored and gives FALSE.
// A message object that is deleted stops being the trace facility's.
BOOL vhSetTraceMsgString(CVH_UT_MsgString* pMessages);
// Traces the text of a status at the error level, as text (never as a format).
void vhTraceStatus(WORD wCategory, STATUS status);
// Clears the trace facility's message object when it is pMessages (its destructor calls this).
void vhForgetTraceMsgString(CVH_UT_MsgString* pMessages);
