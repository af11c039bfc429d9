/*
 * Runs one scan job and feeds its notes to the workers. SetScanInformation stores the request, and
 * StartScan then opens the log, branches on the type and gives the configuration back however the
 * scan ends. ScheduleNote files a note in the work table and posts entries to the thread manager;
 * an entry the manager refuses for now is queued there, and ScheduleWalk and WaitForWorkers keep
 * posting such entries until none is left. Workers report back through ScanNoteCallback into the
 * totals, while the shared task flags are polled for pause and stop.
 */
#include "CVH_OD_Scan.h"
#include <chrono>
#include <cstring>
#include <thread>
#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "CVH_OD_Rescan.h"
#include "CVH_OD_Settings.h"
#include "base/store/CVH_UT_Db.h"
#include "base/fs/CVH_UT_DirectoryParse.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "codes/VH_Codes.h"

void OD_Sleep(DWORD dwMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMs));
}

namespace {

// With these statuses the note is already in the work table, so the caller must only retry waiting
// entries; adding the note again would be wrong.
BOOL IsWaitStatus(STATUS status) {
    return status == VHERR_WIP_DUPLICATE || status == VHERR_TM_PAUSED || status == VHERR_TM_BUSY;
}

} // namespace

CVH_OD_Scan::CVH_OD_Scan(CVH_UT_WipTable* pTable, CVH_UT_ThreadMgr* pManager, CVH_CM_ConfigCache* pConfigs,
                         CVH_OD_ManagerLink* pLink, OD_TASK_FLAGS* pFlags, CVH_UT_MsgString* pMessages)
    : m_Finder([this] { return IsScanStopped(); }) {
    // The message table is not checked, because Message gives empty text without one.
    if (pTable == nullptr || pManager == nullptr || pConfigs == nullptr || pLink == nullptr ||
        pFlags == nullptr)
        throw CVH_UT_Exception(VHERR_OD_SETUP);
    m_pTable = pTable;
    m_pManager = pManager;
    m_pConfigs = pConfigs;
    m_pLink = pLink;
    m_pFlags = pFlags;
    m_pMessages = pMessages;
}

CVH_OD_Scan::~CVH_OD_Scan() {
    // The finder's stop callback captures this object, so the finder must have ended before the
    // members go.
    m_Finder.Wait();
    ReleaseConfig();
}

void CVH_OD_Scan::SetScanInformation(DWORD dwType, NOTEID noteId) {
    SetScanInformation(dwType);
    // Set after the call above, which clears m_NoteID.
    m_NoteID = noteId;
}

void CVH_OD_Scan::SetScanInformation(DWORD dwType) {
    if (dwType == 0)
        throw CVH_UT_Exception(VHMSG_OD_INVALID_SCAN_TYPE);
    m_dwType = dwType;
    m_NoteID = 0;
    m_dwDatabasesScanned = 0;
    m_Totals.StartJob();
}

void CVH_OD_Scan::SetScanInformation(DWORD dwType, DWORD dwRequest, NOTEID noteId, const TIMEDATE& tdStart,
                                     const TIMEDATE& tdEnd) {
    SetScanInformation(dwType, noteId);
    m_dwRequest = dwRequest;
    m_tdWindowStart = tdStart;
    m_tdWindowEnd = tdEnd;
}

STATUS CVH_OD_Scan::InitInterface() {
    // A reference left from an earlier call is returned first, since the Get below overwrites it.
    ReleaseConfig();
    if (m_dwType != OD_SCAN_ONDEMAND && m_dwType != OD_SCAN_OA_RESCAN)
        return VHMSG_OD_INVALID_SCAN_TYPE;
    CM_CONFIG_LIST* pBans = nullptr;
    return m_pConfigs->Get(m_NoteID, &m_dwConfigRef, &m_pConfig, &pBans);
}

void CVH_OD_Scan::ReleaseConfig() {
    // Reference 0 means that none is held, which makes a second call harmless.
    if (m_dwConfigRef != 0)
        m_pConfigs->Release(m_dwConfigRef);
    m_dwConfigRef = 0;
    m_pConfig = nullptr;
}

STATUS CVH_OD_Scan::StartScan() {
    m_pReport = std::make_unique<CVH_OD_Report>();
    STATUS status = m_pReport->OpenLogDatabase();
    try {
        if (status == NOERROR && m_dwType == OD_SCAN_ONDEMAND)
            status = StartScan_ODScan();
        else if (status == NOERROR && m_dwType == OD_SCAN_OA_RESCAN)
            status = StartScan_OAScan();
        else if (status == NOERROR && m_dwType == OD_SCAN_QUARANTINE)
            status = StartScan_QScan();
    } catch (...) {
        // The finder works on the include and exclude trees, so it is ended before the
        // configuration and the report go and the exception travels on.
        EndWalk();
        ReleaseConfig();
        m_pReport.reset();
        throw;
    }
    ReleaseConfig();
    m_pReport.reset();
    return status;
}

// With a note it files that note and then posts it; with note 0 it only moves entries already in
// the table, and never returns NOERROR, because its loop ends only with the status that stopped
// it.
STATUS CVH_OD_Scan::ScheduleNote(WORD wKind, DBHANDLE hDb, NOTEID noteId) {
    if (wKind < WIP_ON_DEMAND || wKind > WIP_QUARANTINE_RESCAN || hDb == NULLHANDLE)
        throw static_cast<DWORD>(VHERR_OD_BAD_ARGUMENT);
    STATUS added = NOERROR;
    WipTicket ticket{};
    if (noteId != 0) {
        DBID dbId{};
        NSFDbIDGet(hDb, &dbId);
        // A full table is retried, since workers free slots as they finish. With the defaults of
        // 100 attempts and 100 ms there are 99 sleeps, about 9.9 seconds, before VHERR_WIP_NO_SLOT
        // is returned.
        for (DWORD dwAttempt = 1;; ++dwAttempt) {
            added = m_pTable->AddEntry(wKind, &dbId, noteId, 0, &ticket);
            if (added != VHERR_WIP_NO_SLOT)
                break;
            if (dwAttempt >= m_dwFullAttempts)
                return VHERR_WIP_NO_SLOT;
            OD_Sleep(m_dwFullWaitMs);
        }
        if (added != NOERROR && added != VHERR_WIP_DUPLICATE)
            return added;
        // The database last: with it the entry counts as ready.
        m_pTable->SetConfig(&ticket, 0, m_dwConfigRef, m_dwConfigRef);
        m_pTable->SetDatabase(&ticket, 0, hDb);
        if (m_pReport != nullptr && m_pReport->HasJobStart())
            m_pTable->SetReferenceTime(&ticket, &m_pReport->GetJobStart());
    }
    // Waiting work first, oldest first, while a worker is free.
    for (;;) {
        // For a new note a busy manager only ends this loop; the note itself still goes to
        // ScheduleEntry below, which queues it if it is refused.
        if (STATUS status = m_pManager->CanPost(THREADMGR_GROUP_WORKER); status != NOERROR) {
            if (noteId == 0)
                return status;
            break;
        }
        WipTicket next{};
        m_pTable->TakeWaitingEntry(&next);
        if (CVH_UT_WipTable::IsNone(next))
            m_pTable->TakeReadyEntry(&next);
        if (CVH_UT_WipTable::IsNone(next)) {
            if (noteId == 0)
                return VHERR_OD_NOTHING_WAITING;
            break;
        }
        if (STATUS status = ScheduleEntry(next); status != NOERROR) {
            if (noteId == 0)
                return status;
            break;
        }
    }
    if (added == VHERR_WIP_DUPLICATE)
        return VHERR_WIP_DUPLICATE; // it follows the entry it waits behind
    m_pTable->SetState(&ticket, WIP_TAKEN);
    return ScheduleEntry(ticket);
}

STATUS CVH_OD_Scan::ScheduleEntry(const WipTicket& ticket) {
    THREADMGR_TICKET posted;
    static_assert(sizeof posted == sizeof ticket);
    // The ticket travels through the thread manager as plain bytes, which is why the two types
    // must have the same size.
    std::memcpy(&posted, &ticket, sizeof posted);
    const STATUS status = m_pManager->PostRequest(THREADMGR_GROUP_WORKER, &posted);
    if (status == NOERROR)
        return NOERROR;
    if (status == VHERR_TM_STOPPED || status == VHERR_TM_PAUSED || status == VHERR_TM_BUSY) {
        // Put back as waiting, so the entry is not lost and a later ScheduleNote call can post it.
        m_pTable->QueueWaitingEntry(&ticket);
        return status;
    }
    throw static_cast<DWORD>(status);
}

// Blocks until the waiting entries have been handed over, which keeps the walk from running far
// ahead of the workers. A note that found no slot is counted as skipped and the walk goes on, but
// that count later keeps the last scan date from moving.
BOOL CVH_OD_Scan::ScheduleWalk(WORD wKind, DBHANDLE hDb, NOTEID noteId) {
    STATUS status = ScheduleNote(wKind, hDb, noteId);
    if (status == VHERR_WIP_NO_SLOT)
        ++m_Walk.dwNotesSkipped;
    while (IsWaitStatus(status)) {
        if (IsScanStopped())
            return FALSE;
        OD_Sleep(m_dwPause);
        status = ScheduleNote(wKind, hDb, 0);
        if (status == VHERR_TM_STOPPED)
            return FALSE;
        if (status == VHERR_OD_NOTHING_WAITING)
            break;
    }
    return status != VHERR_TM_STOPPED;
}

STATUS CVH_OD_Scan::WaitForWorkers(WORD wKind, DBHANDLE hDb) {
    STATUS status = NOERROR;
    // A stop request alone does not leave this loop: entries in the table are still posted and
    // finished. Only a stopped thread manager breaks out early.
    while (!m_pTable->HasNoPendingWork()) {
        Paused();
        OD_Sleep(m_dwPause);
        status = ScheduleNote(wKind, hDb, 0);
        if (status == VHERR_TM_STOPPED)
            break;
    }
    if (status == VHERR_TM_STOPPED || m_pFlags->dwScanEnded.load() != 0) {
        m_pTable->CleanupOnDemand();
        m_pFlags->dwScanEnded = 1;
    }
    // These statuses only say why the last round posted nothing more, so they are no failure of
    // the database.
    switch (status) {
    case VHERR_WIP_DUPLICATE:
    case VHERR_TM_STOPPED:
    case VHERR_TM_PAUSED:
    case VHERR_TM_BUSY:
    case VHERR_OD_NOTHING_WAITING:
        return NOERROR;
    default:
        return status;
    }
}

void CVH_OD_Scan::Paused() {
    while (m_pFlags->dwPaused.load() != 0) {
        // Stop and end win over pause, so a paused job can still be ended.
        if (m_pFlags->dwStopScan.load() != 0 || m_pFlags->dwScanEnded.load() != 0)
            return;
        Sleep(30);
    }
}

// Each call is also the pause point: it does not return while the job is paused, so callers need
// no check of their own.
BOOL CVH_OD_Scan::IsScanStopped() {
    Paused();
    return m_pFlags->dwScanEnded.load() != 0 || m_pFlags->dwStopScan.load() != 0;
}

CVH_UT_String CVH_OD_Scan::Message(WORD wMessage) {
    return m_pMessages != nullptr ? m_pMessages->GetMessage(wMessage) : CVH_UT_String();
}

CVH_UT_String CVH_OD_Scan::FormatMessage(WORD wMessage, const CVH_UT_String& strValue) {
    const CVH_UT_String strFormat = Message(wMessage);
    // The text is used as a format only if its placeholders fit one string; otherwise the value is
    // appended after a space.
    if (!vhFormatMatches(strFormat.GetWide(), "s"))
        return strFormat + " " + strValue;
    CVH_UT_String strLine;
    strLine.Format(512, strFormat.GetWide(), strValue.GetWide());
    return strLine;
}

void CVH_OD_Scan::Console(const CVH_UT_String& strLine) {
    CVH_UT_String strCopy(strLine);
    // The constant format keeps a percent sign in a path or message from being read as a
    // placeholder.
    AddInLogMessageText("%s", NOERROR, strCopy.GetNative());
}

void CVH_OD_Scan::StatusLine(const CVH_UT_String& strText) {
    CVH_UT_String strCopy(strText);
    AddInSetStatusText(strCopy.GetNative());
}

WORD ScanNoteCallback(WORD wCode, void* pObject, void* pContext) {
    if (wCode != SCAN_PROGRESS_NOTE_DONE || pObject == nullptr || pContext == nullptr)
        return 0;
    const auto* pStart = static_cast<const THREADMGR_STARTBLOCK*>(pContext);
    // The job is reached in two steps: the start block's context is the worker's context, and the
    // chained context of that is the CVH_OD_Scan.
    const auto* pWorker = static_cast<const SCANWORKER_CONTEXT*>(pStart->pContext);
    if (pWorker == nullptr || pWorker->pChainedContext == nullptr)
        return 0;
    SCAN_STATISTICS statistics;
    // Copied bytewise, so pObject need not be aligned for the structure.
    std::memcpy(&statistics, pObject, sizeof statistics);
    static_cast<CVH_OD_Scan*>(pWorker->pChainedContext)->ScanComplete(statistics);
    return 0;
}
