// The anti-virus job of the reporter: one batch of this server's unprocessed log documents, each
// turned into the notification memos of its findings, retried while that fails and given up (with a
// memo to the administrators when so set) after the last attempt.
#pragma once
#include <functional>
#include <string>
#include "notesrt/nsfdata.h"
#include "CVH_RP_Settings.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_SlotFile;
class CVH_UT_AlertConfigSource;
class CVH_UT_AUCommunication;
class CVH_UT_MailAlert;
class CVH_UT_MailMessage;
class CVH_UT_MsgString;
class CVH_UT_Note;

// What a batch works with; the task owns all of it.
struct CVH_RP_BatchContext {
    CVH_RP_Settings* pSettings = nullptr;
    CVH_RP_Statistics* pStatistics = nullptr;
    CVH_UT_String strServer;    // LogServer of the records to take
    CVH_UT_String strLogDbPath; // the anti-virus log database
    CVH_CM_SlotFile* pSlotFile = nullptr;
    CVH_UT_AUCommunication* pAUComms = nullptr;
    // The task's configuration client; null when it has none: the notification code then logs on
    // itself and the administrator memo goes to notes.ini Admin.
    CVH_UT_AlertConfigSource* pConfig = nullptr;
    CVH_UT_MsgString* pMessages = nullptr;
    BOOL* pbStopRequested = nullptr;
    std::function<void(const CVH_UT_String&)> setStatusText;
};

class CVH_RP_LogBatch {
  public:
    explicit CVH_RP_LogBatch(CVH_RP_BatchContext context);

    // One batch; 0, VHERR_RP_STOPPING or the first failure (the loop goes on whatever it is).
    STATUS ProcessLogBatch();

    // TRUE when the server asks the task to end or the task's stop was requested.
    BOOL ShouldStop() const;

  private:
    struct Record;
    STATUS ProcessRecord(DBHANDLE hDb, NOTEID id);
    STATUS ReadRecord(DBHANDLE hDb, CVH_UT_Note& note, Record& record);
    STATUS MarkProcessed(CVH_UT_Note& note, BOOL bMail, BOOL bRead = TRUE);
    STATUS Retry(DBHANDLE hDb, CVH_UT_Note& note, BOOL bMail);
    STATUS SendAdminMemo(DBHANDLE hDb, CVH_UT_Note& note, double dAttempt);
    void RetryLine(NOTEID id, double dAttempt);
    void ClearReportRecord();

    CVH_UT_String Message(STATUS wNumber) const;
    void NamedLine(STATUS wNumber) const;
    void PlainLine(STATUS wNumber) const;
    void SetStatusText(const CVH_UT_String& strText) const;

    CVH_RP_BatchContext m_Context;
    CVH_UT_MailAlert* m_pAlert = nullptr;
    CVH_UT_MailMessage* m_pMemo = nullptr;
};

// The retry line's format: the program's name, message 0x3771, the note id and message 0x3790 with
// its two numbers; empty when the texts do not carry the conversions the line needs.
CVH_UT_String BuildRetryFormat(const CVH_UT_String& strProgram, const CVH_UT_String& strFailure,
                               const CVH_UT_String& strAttempt);
// The text of the event queue "Events" or the console that a retry line goes to.
void WriteRetryLine(WORD wConsoleMode, const std::string& strLine);
