// The update log document: its items per kind of run, and the three document steps, each of which
// returns the result of its save so that a lost line is never reported as written.
#include "CVH_UT_AULog.h"

#include <cstring>
#include <new>
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// Keeps the record of one update run as a Notes document that is saved after each change. Open
// opens the databases, StartEntry picks one by the kind of run and creates the document, the
// SetStatus methods add lines, and EndEntry writes the final state. These calls are tied together
// by m_Unid: CreateEntry fills it after the first successful save, and ChangeEntry finds the
// document by it. The caller reports failures through two public flags, which StartEntry and
// EndEntry reset.
constexpr UINT kFormattedMax = 256;
// The buffer in StatusLine is one byte longer, for the closing zero after a text of the full 80
// characters.
constexpr WORD kTimeTextMax = 80;

// The message numbers do not follow the order of the kinds (kind 2 has 0x377E, kind 3 has 0x377B),
// so a label is looked up, not calculated.
struct KindLabel {
    WORD wKind;
    WORD wMessage;
};
constexpr KindLabel kKindLabels[] = {{1, 0x377A}, {2, 0x377E}, {3, 0x377B}, {4, 0x377C}, {5, 0x377D}};

// An open note, closed on every way out.
class OpenNote {
  public:
    OpenNote() = default;
    // Covers the early returns; a handle still NULLHANDLE means no note was created or opened.
    ~OpenNote() {
        if (m_hNote != NULLHANDLE)
            NSFNoteClose(m_hNote);
    }
    OpenNote(const OpenNote&) = delete;
    OpenNote& operator=(const OpenNote&) = delete;
    NOTEHANDLE* Out() { return &m_hNote; }
    NOTEHANDLE Get() const { return m_hNote; }

  private:
    NOTEHANDLE m_hNote = NULLHANDLE;
};

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, CVH_UT_String strValue) {
    const char* pszValue = strValue.GetLMBCS();
    return NSFItemSetText(hNote, pszItem, pszValue ? pszValue : "", strValue.GetLMBCSLength());
}

// An all-zero id marks that there is no document: StartEntry and EndEntry set it, ChangeEntry
// refuses it.
BOOL IsZero(const UNID& rUnid) {
    static const UNID kZero{};
    return std::memcmp(&rUnid, &kZero, sizeof rUnid) == 0;
}

} // namespace

struct CVH_UT_AULog::ItemNames {
    const char* pszForm;
    const char* pszTime;
    const char* pszStartTime; // null: the kind has none
    const char* pszServer;
    const char* pszRunningState;
    const char* pszStatusLines;
};

// Follows m_bAntiSpamRun, which must not change during a run, or later lines would go to items the
// document was not created with.
const CVH_UT_AULog::ItemNames& CVH_UT_AULog::Names() const {
    static constexpr ItemNames kAntiVirus{"(LogAUEntry)", "LogAUTime",          "LogAUStartTime",
                                          "LogAUServer",  "LogAURunningStatus", "LogAUStatus"};
    static constexpr ItemNames kAntiSpam{"AutoUpdateEntry", "AU_DateTime",      nullptr,
                                         "AU_ServerName",   "AU_RunningStatus", "AU_Status"};
    return m_bAntiSpamRun ? kAntiSpam : kAntiVirus;
}

// Failures are thrown as bare DWORD values. No database is open yet, so nothing is left behind
// although the destructor does not run.
CVH_UT_AULog::CVH_UT_AULog(CVH_UT_MsgString* pMessages) : m_pMessages(pMessages) {
    if (pMessages == nullptr)
        throw static_cast<DWORD>(VHERR_AULOG_NO_MESSAGES);
    m_wInstalledProducts = GetInstalledProducts();
    m_pstrServerName.reset(new (std::nothrow) CVH_UT_String());
    if (!m_pstrServerName)
        throw static_cast<DWORD>(VHERR_AULOG_NO_MEMORY);
    CVH_UT_Session::GetUsername(m_pstrServerName.get());
}

CVH_UT_AULog::~CVH_UT_AULog() {
    if (m_hAVLogDb != NULLHANDLE)
        NSFDbClose(m_hAVLogDb);
    if (m_hASRepositoryDb != NULLHANDLE)
        NSFDbClose(m_hASRepositoryDb);
}

// The path is looked up before the handle is tested, so a product without a configured path is an
// error even when its database is already open. Otherwise an open handle is kept.
STATUS CVH_UT_AULog::OpenDb(WORD wProduct, WORD wKind, STATUS wNotOpen, DBHANDLE* phDb) {
    std::unique_ptr<CVH_UT_String> pstrPath(new (std::nothrow) CVH_UT_String());
    if (!pstrPath)
        throw static_cast<DWORD>(VHERR_AULOG_NO_MEMORY);
    if (!GetProductDbPath(wProduct, wKind, pstrPath.get(), TRUE))
        return VHERR_AULOG_DB_NOT_CONFIGURED;
    pstrPath->ToBackslashes();
    if (*phDb != NULLHANDLE)
        return NOERROR;
    const char* pszPath = pstrPath->GetLMBCS();
    if (pszPath == nullptr || NSFDbOpen(pszPath, phDb) != NOERROR) {
        *phDb = NULLHANDLE;
        return wNotOpen;
    }
    return NOERROR;
}

// An anti-virus failure ends the call before the anti-spam database is tried. With neither product
// installed the result is NOERROR, and StartEntry then returns a not-open status.
STATUS CVH_UT_AULog::Open() {
    if (m_wInstalledProducts & VH_PRODUCT_ANTIVIRUS) {
        STATUS status = OpenDb(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG2, VHERR_AULOG_AV_DB_NOT_OPEN, &m_hAVLogDb);
        if (status != NOERROR)
            return status;
    }
    if (m_wInstalledProducts & VH_PRODUCT_ANTISPAM)
        return OpenDb(VH_PRODUCT_ANTISPAM, VH_DB_LOG, VHERR_AULOG_AS_DB_NOT_OPEN, &m_hASRepositoryDb);
    return NOERROR;
}

STATUS CVH_UT_AULog::StartEntry(BOOL bAntiSpam) {
    m_bAntiSpamRun = bAntiSpam ? TRUE : FALSE;
    m_hCurrentDb = m_bAntiSpamRun ? m_hASRepositoryDb : m_hAVLogDb;
    // Cleared before the document is created: if that fails, later status calls get
    // ERR_INVALID_NOTE and cannot add lines to the previous run's document.
    m_Unid = UNID{};
    m_bFailed = FALSE;
    m_bFailImmediately = FALSE;
    return CreateEntry(Text(VHMSG_AULOG_FIRST_LINE));
}

STATUS CVH_UT_AULog::EndEntry() {
    STATUS status = FinishEntry(Text(VHMSG_AULOG_LAST_LINE));
    // FinishEntry needs the id and m_bFailed, so the reset comes after it, and it is done even
    // when the last write failed.
    m_Unid = UNID{};
    m_bFailed = FALSE;
    m_bFailImmediately = FALSE;
    return status;
}

STATUS CVH_UT_AULog::SetStatus(WORD wMessage) {
    return AppendStatus(Text(wMessage));
}

// The message must hold one placeholder for a wide string, because the value is passed as GetWide
// returns it.
STATUS CVH_UT_AULog::SetStatusText(WORD wMessage, CVH_UT_String& strValue) {
    CVH_UT_String strFormat = Text(wMessage);
    CVH_UT_String strLine;
    strLine.Format(kFormattedMax, strFormat.GetWide(), strValue.GetWide());
    return AppendStatus(strLine);
}

STATUS CVH_UT_AULog::SetStatusParams(CVH_UT_String& strFirst, CVH_UT_String& strSecond,
                                     CVH_UT_String& strThird) {
    CVH_UT_String strFormat = Text(VHMSG_AULOG_VERSIONS);
    CVH_UT_String strLine;
    strLine.Format(kFormattedMax, strFormat.GetWide(), strFirst.GetWide(), strSecond.GetWide(),
                   strThird.GetWide());
    return AppendStatus(strLine);
}

STATUS CVH_UT_AULog::SetStatusIndexed(WORD wMessage, CVH_UT_String& strValue, WORD wKind) {
    WORD wLabel = 0;
    for (const KindLabel& rLabel : kKindLabels)
        if (rLabel.wKind == wKind)
            wLabel = rLabel.wMessage;
    // No label has number 0, so 0 can mean not found. Kind 3 goes on with 0x377B; kind 6 returns
    // here before the document is touched.
    if (wLabel == 0)
        return VHERR_AULOG_NO_LABEL;
    CVH_UT_String strFormat = Text(wMessage);
    CVH_UT_String strLabel = Text(wLabel);
    CVH_UT_String strLine;
    strLine.Format(kFormattedMax, strFormat.GetWide(), strValue.GetWide(), strLabel.GetWide());
    return AppendStatus(strLine);
}

// Builds the note in memory and stores it with one save. A failed item write skips the remaining
// items but not the first line or the save, so an error result can still leave a document that
// takes further lines.
STATUS CVH_UT_AULog::CreateEntry(CVH_UT_String strText) {
    if (m_hCurrentDb == NULLHANDLE)
        return m_bAntiSpamRun ? VHERR_AULOG_AS_DB_NOT_OPEN : VHERR_AULOG_AV_DB_NOT_OPEN;
    OpenNote note;
    STATUS status = NSFNoteCreate(m_hCurrentDb, note.Out());
    if (status != NOERROR)
        return status;
    const ItemNames& rNames = Names();
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    status =
        NSFItemSetText(note.Get(), "Form", rNames.pszForm, static_cast<WORD>(std::strlen(rNames.pszForm)));
    if (status == NOERROR)
        status = NSFItemSetTime(note.Get(), rNames.pszTime, &now);
    if (status == NOERROR && rNames.pszStartTime != nullptr)
        status = NSFItemSetTime(note.Get(), rNames.pszStartTime, &now);
    if (status == NOERROR)
        status = SetText(note.Get(), rNames.pszServer, *m_pstrServerName);
    if (status == NOERROR)
        status = SetText(note.Get(), rNames.pszRunningState, Text(VHMSG_AULOG_RUNNING));
    // The first line goes in whatever the writes above did: the document still tells of the run.
    CVH_UT_String strLine = StatusLine(now, strText);
    const char* pszLine = strLine.GetLMBCS();
    STATUS lineStatus = NSFItemCreateTextList(note.Get(), rNames.pszStatusLines, pszLine ? pszLine : "",
                                              strLine.GetLMBCSLength());
    if (status == NOERROR)
        status = lineStatus;
    STATUS saveStatus = NSFNoteUpdate(note.Get(), 0);
    if (saveStatus != NOERROR)
        return saveStatus; // nothing was stored: no document to add lines to
    // The originator id also carries a sequence number and time that change with later saves. File
    // and Note form the universal id, which stays the same, so just these two are kept.
    ORIGINATORID oid;
    NSFNoteGetInfo(note.Get(), _NOTE_OID, &oid);
    std::memcpy(&m_Unid.File, &oid.File, sizeof m_Unid.File);
    m_Unid.Note = oid.Note;
    return status;
}

// With m_bFailed alone the document keeps its running state until FinishEntry; 0 tells ChangeEntry
// to leave that item as it is.
STATUS CVH_UT_AULog::AppendStatus(CVH_UT_String strText) {
    WORD wState = m_bFailed && m_bFailImmediately ? VHMSG_AULOG_FAILED : 0;
    return ChangeEntry(wState, strText);
}

STATUS CVH_UT_AULog::FinishEntry(CVH_UT_String strText) {
    const WORD wState = m_bFailed ? VHMSG_AULOG_FAILED : VHMSG_AULOG_COMPLETED;
    // The last line says how the run ended: a list of lines read on its own must not show a failed
    // run as one that simply ended.
    CVH_UT_String strLine = strText + ": " + Text(wState);
    return ChangeEntry(wState, strLine);
}

STATUS CVH_UT_AULog::ChangeEntry(WORD wRunningState, CVH_UT_String& rstrText) {
    if (m_hCurrentDb == NULLHANDLE || IsZero(m_Unid))
        return ERR_INVALID_NOTE;
    OpenNote note;
    STATUS status = NSFNoteOpenByUNID(m_hCurrentDb, &m_Unid, 0, note.Out());
    if (status != NOERROR)
        return status;
    const ItemNames& rNames = Names();
    if (wRunningState != 0)
        status = SetText(note.Get(), rNames.pszRunningState, Text(wRunningState));
    if (status == NOERROR) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        CVH_UT_String strLine = StatusLine(now, rstrText);
        const char* pszLine = strLine.GetLMBCS();
        // TRUE allows equal entries in the list; without it a step repeated within the same second
        // could lose its second line.
        status = NSFItemAppendTextList(note.Get(), rNames.pszStatusLines, pszLine ? pszLine : "",
                                       strLine.GetLMBCSLength(), TRUE);
    }
    // What was written is saved also after a failed write; the first failure is the result.
    STATUS saveStatus = NSFNoteUpdate(note.Get(), 0);
    return status != NOERROR ? status : saveStatus;
}

// A message that cannot be fetched becomes an empty text, so a failed lookup does not end the run
// with an exception.
CVH_UT_String CVH_UT_AULog::Text(WORD wMessage) {
    try {
        return m_pMessages->GetMessage(wMessage);
    } catch (...) {
        return CVH_UT_String();
    }
}

// The time is an extra: when it cannot be converted, or no buffer is to be had, the bare text is
// returned and the step is still logged.
CVH_UT_String CVH_UT_AULog::StatusLine(const TIMEDATE& rTime, CVH_UT_String& rstrText) {
    char szTime[kTimeTextMax + 1] = {};
    WORD wLength = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &rTime, szTime, kTimeTextMax, &wLength) != NOERROR)
        return rstrText;
    szTime[wLength <= kTimeTextMax ? wLength : kTimeTextMax] = 0;
    CVH_UT_String strLine;
    char* pszBuffer = strLine.GetLMBCSBuffer(wLength);
    if (pszBuffer == nullptr)
        return rstrText;
    std::memcpy(pszBuffer, szTime, static_cast<size_t>(wLength) + 1);
    strLine.ReleaseLMBCSBuffer();
    return strLine + " " + rstrText;
}
