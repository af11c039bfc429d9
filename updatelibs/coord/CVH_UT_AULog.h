// The update log document of one update run: created when the run starts, a time-stamped status
// line saved at once for every step, and the run's final state when it ends.
#pragma once
#include <memory>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

// One object per run, used by one thread at a time.  Every change opens the document again by its
// universal note id and saves it, so a run that stops half-way leaves a complete document.
class CVH_UT_AULog {
  public:
    // A null pointer throws VHERR_AULOG_NO_MESSAGES as a bare DWORD.
    explicit CVH_UT_AULog(CVH_UT_MsgString* pMessages);
    ~CVH_UT_AULog();
    CVH_UT_AULog(const CVH_UT_AULog&) = delete;
    CVH_UT_AULog& operator=(const CVH_UT_AULog&) = delete;

    // Opens the log databases of the installed products.
    STATUS Open();
    STATUS StartEntry(BOOL bAntiSpam);
    STATUS EndEntry();
    STATUS SetStatus(WORD wMessage);
    // The message's text as a printf-style format with the value (at most 256 characters).
    STATUS SetStatusText(WORD wMessage, CVH_UT_String& strValue);
    // Message 0x33B8 formatted with the three values.
    STATUS SetStatusParams(CVH_UT_String& strFirst, CVH_UT_String& strSecond, CVH_UT_String& strThird);
    // The message's format with the value and the kind's label; VHERR_AULOG_NO_LABEL for a kind
    // without a label (nothing is written).
    STATUS SetStatusIndexed(WORD wMessage, CVH_UT_String& strValue, WORD wKind);

    // Set by the caller when a step failed; with both set the failure shows at the next line.
    DWORD m_bFailed = FALSE;
    DWORD m_bFailImmediately = FALSE;

  private:
    STATUS CreateEntry(CVH_UT_String strText);
    STATUS FinishEntry(CVH_UT_String strText);
    STATUS AppendStatus(CVH_UT_String strText);
    // Opens the current document, writes the running state when one is given, appends the line and
    // saves; the first failure, the save's included, is returned.
    STATUS ChangeEntry(WORD wRunningState, CVH_UT_String& rstrText);
    CVH_UT_String Text(WORD wMessage);
    CVH_UT_String StatusLine(const TIMEDATE& rTime, CVH_UT_String& rstrText);
    static STATUS OpenDb(WORD wProduct, WORD wKind, STATUS wNotOpen, DBHANDLE* phDb);

    // The item names of the current run's kind.
    struct ItemNames;
    const ItemNames& Names() const;

    CVH_UT_MsgString* m_pMessages;
    std::unique_ptr<CVH_UT_String> m_pstrServerName;
    DBHANDLE m_hAVLogDb = NULLHANDLE;
    DBHANDLE m_hASRepositoryDb = NULLHANDLE;
    DBHANDLE m_hCurrentDb = NULLHANDLE;
    UNID m_Unid{};
    WORD m_wInstalledProducts = 0;
    DWORD m_bAntiSpamRun = FALSE;
};
