/*
 * Writes one log document for each database begun, database done or scan stopped. OpenLogDatabase
 * must succeed first, and SetJobStart must give the report type, start time and configuration ID
 * the entries share. The three public log calls all go through WriteEntry, which creates a note,
 * lets WriteItems fill it, saves it and closes it. The database path set by LogDatabaseStart is
 * kept for the done entry that follows.
 */
#include "CVH_OD_Report.h"
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// Uses the same word order as OD_ParentKey (second, first, fourth, third) but upper-case digits,
// so the two texts differ when compared with case.
CVH_UT_String UnidText(const UNID& rUnid) {
    DWORD dwWords[4];
    static_assert(sizeof dwWords == sizeof(UNID));
    std::memcpy(dwWords, &rUnid, sizeof dwWords);
    char szText[40];
    std::snprintf(szText, sizeof szText, "%08X%08X%08X%08X", dwWords[1], dwWords[0], dwWords[3], dwWords[2]);
    return CVH_UT_String(szText);
}

// The length is passed along with the text, and a null pointer is replaced by "", so an empty
// value still creates the item.
STATUS SetText(NOTEHANDLE hNote, const char* pszItem, const CVH_UT_String& strValue) {
    CVH_UT_String strText(strValue);
    const char* pszText = strText.GetLMBCS();
    return NSFItemSetText(hNote, pszItem, pszText != nullptr ? pszText : "", strText.GetLMBCSLength());
}

// The stored text is not simply the number: 3 becomes "4". Any other type gives null, which makes
// WriteItems refuse the entry.
const char* TypeText(WORD wType) {
    switch (wType) {
    case 1:
        return "1";
    case 2:
        return "2";
    case 3:
        return "4";
    default:
        return nullptr;
    }
}

} // namespace

CVH_OD_Report::CVH_OD_Report() {
    Reset();
}

// Also run by the constructor, where the virtual call reaches this version and not a derived one.
// The engine and DAT version texts are left as they were.
void CVH_OD_Report::Reset() {
    m_wStatus = 0;
    delete m_pstrServer;
    m_pstrServer = nullptr;
    delete m_pstrDbPath;
    m_pstrDbPath = nullptr;
    CloseDatabase();
    m_hEntry = NULLHANDLE;
    m_wReportType = 0;
    // The earliest time marks a job that has not started; HasJobStart tests for exactly this
    // value.
    TimeConstant(TIMEDATE_MINIMUM, &m_tdJobStart);
    m_ConfigID = UNID{};
}

CVH_OD_Report::~CVH_OD_Report() {
    CloseDatabase();
    delete m_pstrServer;
    delete m_pstrDbPath;
}

// Clearing the handle makes a second call harmless, as happens when the destructor follows Reset.
void CVH_OD_Report::CloseDatabase() {
    if (m_hLogDb != NULLHANDLE)
        NSFDbClose(m_hLogDb);
    m_hLogDb = NULLHANDLE;
}

// Can be called again: the old database and texts are dropped first. On failure the status is kept
// in m_wStatus, and later log calls return it instead of writing.
STATUS CVH_OD_Report::OpenLogDatabase() {
    CloseDatabase();
    delete m_pstrServer;
    delete m_pstrDbPath;
    m_pstrServer = new (std::nothrow) CVH_UT_String();
    m_pstrDbPath = new (std::nothrow) CVH_UT_String();
    STATUS status = NOERROR;
    CVH_UT_String strPath;
    if (m_pstrServer == nullptr || m_pstrDbPath == nullptr) {
        status = VHERR_OD_REPORT_MEMORY;
    } else {
        CVH_UT_Session::GetUsername(m_pstrServer);
        if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, &strPath, TRUE) || strPath.IsEmpty())
            status = VHERR_OD_NO_LOG_PATH;
        else if (NSFDbOpen(strPath.GetNative(), &m_hLogDb) != NOERROR) {
            m_hLogDb = NULLHANDLE;
            status = VHERR_OD_NO_LOG_DB;
        }
    }
    if (status != NOERROR) {
        delete m_pstrDbPath;
        m_pstrDbPath = nullptr;
        m_wStatus = static_cast<WORD>(status);
    }
    return status;
}

void CVH_OD_Report::SetJobStart(CVH_CM_Config& rConfig, WORD wReportType) {
    m_wReportType = wReportType;
    OSCurrentTIMEDATE(&m_tdJobStart);
    m_ConfigID = rConfig.GetUNID();
}

BOOL CVH_OD_Report::HasJobStart() const {
    TIMEDATE tdMin;
    TimeConstant(TIMEDATE_MINIMUM, &tdMin);
    return TimeDateCompare(&m_tdJobStart, &tdMin) != 0;
}

// Joins the 32 digits of the configuration ID and the start time, so it stays the same for all
// entries until the next SetJobStart. If the time cannot be converted, the ID stands alone.
CVH_UT_String CVH_OD_Report::JobIdText() const {
    CVH_UT_String strJob = UnidText(m_ConfigID);
    TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
    char szTime[256] = {};
    WORD wLength = 0;
    // One byte less than the buffer is offered, which leaves room for the terminator written at
    // wLength.
    if (ConvertTIMEDATEToText(nullptr, &format, &m_tdJobStart, szTime, sizeof szTime - 1, &wLength) ==
        NOERROR) {
        szTime[wLength] = '\0';
        strJob += szTime;
    }
    return strJob;
}

// Stores the path with forward slashes, "mail\a.nsf" as "mail/a.nsf". The text is null when the
// log could not be opened; WriteEntry then writes nothing.
STATUS CVH_OD_Report::LogDatabaseStart(const CVH_UT_String& strPath) {
    if (m_pstrDbPath != nullptr) {
        std::string strSlashes(CVH_UT_String(strPath).GetNative());
        for (char& c : strSlashes)
            if (c == '\\')
                c = '/';
        *m_pstrDbPath = CVH_UT_String(strSlashes.c_str());
    }
    return WriteEntry(Entry::kBegun, 0, 0);
}

STATUS CVH_OD_Report::LogDatabaseEnd(DWORD dwNotesScanned, DWORD dwExceptions) {
    return WriteEntry(Entry::kDone, dwNotesScanned, dwExceptions);
}

STATUS CVH_OD_Report::LogScanStopped() {
    return WriteEntry(Entry::kStopped, 0, 0);
}

// A failing step returns at once; the entry is then neither saved nor kept.
STATUS CVH_OD_Report::WriteEntry(Entry kind, DWORD dwNotes, DWORD dwExceptions) {
    // Without a log database the earlier open failure is returned, or 0 if no open was tried since
    // Reset.
    if (m_hLogDb == NULLHANDLE)
        return m_wStatus;
    if (STATUS status = NSFNoteCreate(m_hLogDb, &m_hEntry); status != NOERROR) {
        m_hEntry = NULLHANDLE;
        m_wStatus = static_cast<WORD>(status);
        return status;
    }
    // Saved only when all items were set, but closed either way, so no note handle outlives the
    // call.
    STATUS status = WriteItems(m_hEntry, kind, dwNotes, dwExceptions);
    if (status == NOERROR)
        status = NSFNoteUpdate(m_hEntry, 0);
    NSFNoteClose(m_hEntry);
    m_hEntry = NULLHANDLE;
    return status;
}

// Each item is set only while the status is still NOERROR, so the first failure is the one
// returned.
STATUS CVH_OD_Report::WriteItems(NOTEHANDLE hNote, Entry kind, DWORD dwNotes, DWORD dwExceptions) {
    if (STATUS status = SetText(hNote, "Form", CVH_UT_String("(LogEntry)")); status != NOERROR)
        return status;
    const char* pszType = TypeText(m_wReportType);
    if (pszType == nullptr)
        return VHERR_OD_REPORT_TYPE;
    TIMEDATE tdNow;
    OSCurrentTIMEDATE(&tdNow);
    const CVH_UT_String strServer = m_pstrServer != nullptr ? *m_pstrServer : CVH_UT_String();
    // A stopped entry names no database, even if one was begun before; the empty path also leaves
    // out the LogDatabase item below.
    const CVH_UT_String strPath =
        kind != Entry::kStopped && m_pstrDbPath != nullptr ? *m_pstrDbPath : CVH_UT_String();
    const char* pszAction = kind == Entry::kBegun ? "0" : kind == Entry::kDone ? "1" : "3";
    STATUS status = SetText(hNote, "LogTypeOfScan", CVH_UT_String(pszType));
    if (status == NOERROR)
        status = NSFItemSetTime(hNote, "LogTime", &tdNow);
    if (status == NOERROR)
        status = SetText(hNote, "LogServer", strServer);
    if (status == NOERROR && !strPath.IsEmpty())
        status = SetText(hNote, "LogDatabase", strPath);
    if (status == NOERROR)
        status = SetText(hNote, "LogConfigID", UnidText(m_ConfigID));
    if (status == NOERROR)
        status = SetText(hNote, "LogJobId", JobIdText());
    if (status == NOERROR)
        status = SetText(hNote, "LogAction", CVH_UT_String(pszAction));
    if (status == NOERROR && kind == Entry::kDone) {
        // Number items are stored as doubles, and the call takes their address, hence the local
        // copies.
        const double notes = static_cast<double>(dwNotes), exceptions = static_cast<double>(dwExceptions);
        status = NSFItemSetNumber(hNote, "LogODNotesScanned", &notes);
        if (status == NOERROR)
            status = NSFItemSetNumber(hNote, "LogODExceptionsFound", &exceptions);
    }
    if (status == NOERROR && kind != Entry::kStopped) {
        status = SetText(hNote, "LogEngineVersion", m_strEngineVersion);
        if (status == NOERROR)
            status = SetText(hNote, "LogDATVersion", m_strDatVersion);
    }
    return status;
}
