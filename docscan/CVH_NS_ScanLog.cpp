// The note's one log document in the anti-virus log database: begun at the first finding with the
// note's details, linked to its quarantine copy, and completed with the action taken.
#include <cstdio>
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"

namespace {

// Maps the job's scan type to the code kept in LogTypeOfScan. The two numberings differ from 3 on
// (3 becomes "4", 4 becomes "5", while 0 and 5 share "3"), so the type must not be written as a
// plain digit. Values outside 0 to 5 give "6".
const char* TypeOfScan(SCANTYPE type) {
    switch (type) {
    case 1:
        return "1";
    case 2:
        return "2";
    case 3:
        return "4";
    case 4:
        return "5";
    case 0:
    case 5:
        return "3";
    default:
        return "6";
    }
}

void AppendList(NOTEHANDLE hNote, const char* pszItem, WORD wSize, DHANDLE hList) {
    // A Notes list starts with a two-byte entry count, so a size of 2 or less means no entries.
    // The item is then left out of the log note instead of being written empty.
    if (wSize <= 2 || hList == NULLHANDLE)
        return;
    CVH_UT_MemLock<const BYTE> list(hList);
    if (list.Get() != nullptr)
        NSFItemAppend(hNote, ITEM_SUMMARY, pszItem, static_cast<WORD>(std::strlen(pszItem)), TYPE_TEXT_LIST,
                      list.Get(), wSize);
}

} // namespace

// Asks the Notes string table first and falls back on the session's own messages when that gives
// no text. The mask drops the two top bits, which are flags and not part of a Notes error code:
// 0x4103 is looked up as 0x0103. The fallback receives the status unmasked.
CVH_UT_String StatusText(CVH_UT_MsgString* pMessages, STATUS status) {
    char szReason[256] = {};
    OSLoadString(NULLHANDLE, static_cast<STATUS>(status & 0x3FFF), szReason, sizeof szReason - 1);
    CVH_UT_String strReason(szReason);
    if (strReason.IsEmpty())
        strReason = MessageText(pMessages, status);
    return strReason;
}

// Gives the text, a blank and the number, such as "(0x103)". When no text is found the number
// stands alone, so the result is not empty.
CVH_UT_String StatusWithNumber(CVH_UT_MsgString* pMessages, STATUS status) {
    char szNumber[16];
    std::snprintf(szNumber, sizeof szNumber, "(0x%X)", static_cast<unsigned>(status));
    CVH_UT_String strText = StatusText(pMessages, status);
    if (!strText.IsEmpty())
        strText += " ";
    strText += szNumber;
    return strText;
}

CVH_UT_String CVH_NS_ScanSession::UNIDText(const UNID& rUnid) const {
    DWORD dwWords[4];
    static_assert(sizeof dwWords == sizeof(UNID));
    std::memcpy(dwWords, &rUnid, sizeof dwWords);
    char szText[40];
    // Each 64-bit half of the UNID lies in memory with its low word first, so the words are
    // printed in the order 1, 0, 3, 2. Words holding 1, 2, 3, 4 come out as 00000002, 00000001,
    // 00000004, 00000003, run together into 32 digits.
    std::snprintf(szText, sizeof szText, "%08X%08X%08X%08X", dwWords[1], dwWords[0], dwWords[3], dwWords[2]);
    return CVH_UT_String(szText);
}

// Needs an open log note. NSFItemSetText replaces an item of the same name, so setting a value
// again does not duplicate it.
STATUS CVH_NS_ScanSession::SetLogText(const char* pszItem, const CVH_UT_String& strValue) {
    CVH_UT_String strText(strValue);
    const char* pszText = strText.GetLMBCS();
    return NSFItemSetText(m_Log.hLogNote, pszItem, pszText != nullptr ? pszText : "",
                          strText.GetLMBCSLength());
}

// On success the database and the note stay open in m_Log until LogFinishException writes and
// closes them. On failure nothing stays open and bLogFailed is set. bLogBegun is set last, and
// EndOfNote completes the document on the strength of that flag.
STATUS CVH_NS_ScanSession::LogFirstException(CVH_NS_ScanData& rObject) {
    CVH_UT_String strPath(m_Paths.pstrLogDbPath != nullptr ? *m_Paths.pstrLogDbPath : CVH_UT_String());
    if (STATUS status = NSFDbOpen(strPath.GetNative(), &m_Log.hLogDb); status != NOERROR) {
        m_Log.hLogDb = NULLHANDLE;
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        m_Log.bLogFailed = 1;
        return status;
    }
    if (STATUS status = NSFNoteCreate(m_Log.hLogDb, &m_Log.hLogNote); status != NOERROR) {
        m_Log.hLogNote = NULLHANDLE;
        m_Log.bLogFailed = 1;
        // The database was opened a moment ago for this note alone. It has to be closed here,
        // because EndOfNote does not finish a log that never began.
        NSFDbClose(m_Log.hLogDb);
        m_Log.hLogDb = NULLHANDLE;
        return status;
    }
    LogFirstTimeDetails(rObject);
    m_Log.bLogBegun = 1;
    return NOERROR;
}

// Fills in what is known at the first finding. Missing strings become empty texts. The note exists
// in memory until LogFinishException updates it.
STATUS CVH_NS_ScanSession::LogFirstTimeDetails(CVH_NS_ScanData& rObject) {
    SetLogText("LogTypeOfScan", CVH_UT_String(TypeOfScan(m_Job.ScanType)));
    NSFItemSetTime(m_Log.hLogNote, "LogTime", &rObject.m_tdScanTime);
    SetLogText("LogAction", CVH_UT_String("2"));
    SetLogText("LogServer", m_Paths.pstrServerName != nullptr ? *m_Paths.pstrServerName : CVH_UT_String());
    SetLogText("LogDatabase", m_Paths.pstrDbPath != nullptr ? *m_Paths.pstrDbPath : CVH_UT_String());
    SetLogText("LogSubject", m_Mail.pstrSubject != nullptr ? *m_Mail.pstrSubject : CVH_UT_String());
    char szNoteId[16];
    std::snprintf(szNoteId, sizeof szNoteId, "%X", static_cast<unsigned>(m_NoteID));
    SetLogText("LogNoteID", CVH_UT_String(szNoteId));
    AppendList(m_Log.hLogNote, "LogRecipients", m_Mail.wToListSize, m_Mail.hToList);
    AppendList(m_Log.hLogNote, "LogCCRecipients", m_Mail.wCcListSize, m_Mail.hCcList);
    AppendList(m_Log.hLogNote, "LogBCCRecipients", m_Mail.wBccListSize, m_Mail.hBccList);
    SetLogText("LogSender", m_Mail.pstrSender != nullptr ? *m_Mail.pstrSender : CVH_UT_String());
    SetLogText("UnprocessedRecord", CVH_UT_String("(LogEntry)"));
    SetQuarantineUNID();
    // The job's id is the configuration's UNID followed by the job's time, so runs of one
    // configuration at different times can be told apart. A missing or unconvertible time is left
    // out.
    CVH_UT_String strJob = UNIDText(m_pConfig != nullptr ? m_pConfig->GetUNID() : UNID{});
    if (m_Job.ptdJobTime != nullptr) {
        TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
        char szTime[256] = {};
        WORD wLength = 0;
        if (ConvertTIMEDATEToText(nullptr, &format, m_Job.ptdJobTime, szTime, sizeof szTime - 1, &wLength) ==
            NOERROR) {
            szTime[wLength] = '\0';
            strJob += szTime;
        }
    }
    SetLogText("LogJobId", strJob);
    LogEngineAndDatFields();
    return NOERROR;
}

// May be called before the copy or the log exists: it returns quietly until both are there.
// LogFirstTimeDetails calls it for a copy that was made before the log began.
void CVH_NS_ScanSession::SetQuarantineUNID() {
    if (!m_Quarantine.bQuarantined || m_Log.hLogNote == NULLHANDLE || m_Log.bLogFailed)
        return;
    SetLogText("LogQuarantineID", UNIDText(m_Quarantine.QuarantineUNID));
    SetLogText("LogQuarantinePath",
               m_Paths.pstrQuarantineDbPath != nullptr ? *m_Paths.pstrQuarantineDbPath : CVH_UT_String());
}

void CVH_NS_ScanSession::LogEngineAndDatFields() {
    SetLogText("LogEngineVersion", CVH_UT_String(m_Engine.szEngineVersion));
    char szDat[32];
    // The version is one decimal number split from the right: two digits, one digit, then the
    // rest. 45678 becomes "45.6.78" and 4005 becomes "4.0.05".
    std::snprintf(szDat, sizeof szDat, "%d.%1d.%02d", static_cast<int>(m_Engine.dwDatVersion / 1000),
                  static_cast<int>((m_Engine.dwDatVersion / 100) % 10),
                  static_cast<int>(m_Engine.dwDatVersion % 100));
    SetLogText("LogDATVersion", CVH_UT_String(szDat));
}

// Writes the action as a single digit, or as an empty text when it is above 8, then saves and
// closes the document. Needs the handles that LogFirstException opened.
STATUS CVH_NS_ScanSession::LogFinishException(SCAN_ACTION action) {
    CVH_UT_String strAction;
    if (action <= 8) {
        char szDigit[2] = {static_cast<char>('0' + action), '\0'};
        strAction = szDigit;
    }
    // Action 8 is the one that carries a reason, taken from the last status recorded for the note.
    if (action == 8)
        SetLogText("LogFailureReason", StatusText(m_Task.pMessages, m_NoteState.wLastStatus));
    SetLogText("LogActionTaken", strAction);
    // A failed step is traced and the next one still runs, so that both handles are given up. The
    // note is closed before the database it belongs to.
    if (STATUS status = NSFNoteUpdate(m_Log.hLogNote, 0); status != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, status);
    if (STATUS status = NSFNoteClose(m_Log.hLogNote); status != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, status);
    m_Log.hLogNote = NULLHANDLE;
    STATUS wClose = NSFDbClose(m_Log.hLogDb);
    if (wClose != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, wClose);
    m_Log.hLogDb = NULLHANDLE;
    m_Log.wExceptionEntries = 0;
    return wClose;
}
