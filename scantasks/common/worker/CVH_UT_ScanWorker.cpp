/*
 * Runs one worker thread of a scanner task: takes its start block, pulls work tickets off its own
 * queue and puts each entry's note through one scanning session. For an item it reopens the
 * entry's database, sets the session up, goes on to the spam check, the release of held mail or
 * the virus scan, and completes the entry in the work table. The start-block copy doubles as the
 * session's callback context, so its ticket names the item in hand for the progress callback and
 * for the clean-up after a thrown status. A failed reopen or set-up still completes the entry.
 */
#include "CVH_UT_ScanWorker.h"
#include <cstring>
#include <memory>
#include "notesrt/mq.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nstatus.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "taskservices/CVH_UT_ThreadStart.h"
#include "scantasks/common/CVH_UT_WipTable.h"

namespace {

// Counts the scans after the first, so one mail gets at most 1 + 3 = 4 ScanObject calls.
constexpr int kMailConflictRescans = 3;

constexpr WORD kReceiveBuffer = 26;

// Copies raw bytes, so both ticket types must keep the same layout.
WipTicket ToWip(const THREADMGR_TICKET& rTicket) {
    WipTicket ticket;
    std::memcpy(&ticket, &rTicket, sizeof ticket);
    return ticket;
}

// A zero ticket means that no item is in hand.
BOOL IsZero(const THREADMGR_TICKET& rTicket) {
    return rTicket.hBlock == 0 && rTicket.wOffset == 0;
}

// One worker thread: its start-block copy (the sessions' callback context), its queue and the
// reopened database of the item in hand.
class ScanWorker {
  public:
    explicit ScanWorker(const THREADMGR_STARTBLOCK& rStart)
        : m_Start(rStart), m_pContext(static_cast<SCANWORKER_CONTEXT*>(rStart.pContext)) {}

    void Run() {
        std::unique_ptr<CVH_UT_MessageQ> pQueue;
        try {
            // Made inside the try: if the constructor throws, m_pQueue is still null and Fail
            // skips the draining.
            pQueue = std::make_unique<CVH_UT_MessageQ>(*m_Start.pstrQueueName, 0);
            m_pQueue = pQueue.get();
            if (IsManagerReady())
                Loop();
            ReportState(THREADMGR_STATE_ENDED);
        } catch (...) {
            // Statuses are thrown as bare WORDs and DWORDs; none leaves the thread.
            Fail();
        }
        m_pQueue = nullptr;
    }

  private:
    // A queue that cannot be made, a thrown status: the worker ends, and what it holds or still finds
    // queued is completed unscanned.
    void Fail() {
        // Reporting can throw as well, and the clean-up below must run all the same.
        try {
            ReportState(THREADMGR_STATE_ENDED);
        } catch (...) {
        }
        CloseDatabase();
        // Non-zero only when the throw came in the middle of HandleItem.
        CompleteQuietly(m_Start.Ticket);
        if (m_pQueue != nullptr)
            Drain();
    }

    // Reads without waiting, so it ends as soon as the queue is empty. A stop message ends it too,
    // leaving what is queued behind it.
    void Drain() {
        for (;;) {
            BYTE buffer[kReceiveBuffer] = {};
            WORD wLength = sizeof buffer;
            if (m_pQueue->MQGetStructMsg(0, 0, buffer, &wLength) != NOERROR)
                return; // empty or quitting
            THREADMGR_WORK_MSG msg{};
            // A stop may be sent as its message ID alone; the bytes it lacks stay zero.
            std::memcpy(&msg, buffer, wLength < sizeof msg ? wLength : sizeof msg);
            if (msg.wMsgId == MSG_THREAD_STOP)
                return;
            if (msg.wMsgId == MSG_WORK_ITEM && wLength >= sizeof msg)
                CompleteQuietly(msg.Ticket);
        }
    }

    // Clears the caller's ticket before completing the entry, so a throw from the table cannot
    // lead to a second attempt with the same ticket.
    void CompleteQuietly(THREADMGR_TICKET& rTicket) {
        CVH_UT_WipTable* pTable = Table();
        if (IsZero(rTicket) || pTable == nullptr)
            return;
        const WipTicket ticket = ToWip(rTicket);
        rTicket = THREADMGR_TICKET{};
        try {
            pTable->CompleteEntry(&ticket, FALSE);
        } catch (...) {
        }
    }

    BOOL IsManagerReady() const {
        const ConfigSlotFile* pView =
            m_pContext->pSlotFile == nullptr ? nullptr : m_pContext->pSlotFile->GetView();
        return pView != nullptr && pView->header.bReady != 0;
    }

    // Polls first and waits only on an empty queue, so the idle state is reported once the backlog
    // is gone and not between two queued items.
    void Loop() {
        for (;;) {
            BYTE buffer[kReceiveBuffer] = {};
            WORD wLength = sizeof buffer;
            STATUS status = m_pQueue->MQGetStructMsg(0, 0, buffer, &wLength);
            if (ERR(status) == ERR_MQ_EMPTY) {
                ReportState(THREADMGR_STATE_IDLE);
                // The length is passed by address and may have been changed by the first call, so
                // the full buffer size is set again.
                wLength = sizeof buffer;
                status = m_pQueue->MQGetStructMsg(MQ_WAIT_FOR_MSG, 0, buffer, &wLength);
            }
            if (ERR(status) == ERR_MQ_QUITTING)
                return;
            if (status != NOERROR)
                continue;
            THREADMGR_WORK_MSG msg{};
            std::memcpy(&msg, buffer, wLength < sizeof msg ? wLength : sizeof msg);
            if (msg.wMsgId == MSG_THREAD_STOP)
                return;
            // A ticket is used only from a message long enough to hold all of it.
            if (msg.wMsgId != MSG_WORK_ITEM || wLength < sizeof msg)
                continue;
            ReportState(THREADMGR_STATE_BUSY);
            HandleItem(msg.Ticket);
        }
    }

    void HandleItem(const THREADMGR_TICKET& rTicket) {
        CVH_UT_WipTable* pTable = Table();
        if (pTable == nullptr || !pTable->HasHeader())
            return;
        // From here until the ticket is cleared, the progress callback and Fail find the item
        // through m_Start.
        m_Start.Ticket = rTicket;
        const WipTicket ticket = ToWip(rTicket);
        WipEntry entry{};
        pTable->ReadEntry(&ticket, &entry);
        DBHANDLE hReopened = NULLHANDLE;
        // Reopening gives this thread a handle of its own, and closing that one leaves the entry's
        // handle open.
        if (NSFDbReopen(entry.hDb, &hReopened) == NOERROR) {
            m_hDb = hReopened;
            pTable->SetWorkerDatabase(&ticket, hReopened);
            Scan(*pTable, entry);
            CloseDatabase();
            pTable->SetWorkerDatabase(&ticket, 0);
        }
        // Reached with or without a scan, so a database that cannot be reopened does not leave its
        // entry pending.
        pTable->CompleteEntry(&ticket, FALSE);
        // Cleared only after the completion: if that throws, Fail still has the ticket and tries
        // once more.
        m_Start.Ticket = THREADMGR_TICKET{};
    }

    // One session from its creation to its deletion.
    void Scan(CVH_UT_WipTable& rTable, const WipEntry& rEntry) {
        CVH_UT_ScanSessionApi& sessions = *m_pContext->pSessions;
        CVH_UT_ScanSessionApi::Session hSession = sessions.NewScanSession();
        if (hSession == nullptr)
            return;
        try {
            BOOL bVirusScan = FALSE;
            if (Prepare(rTable, rEntry, hSession, &bVirusScan))
                Choose(rTable, ScanTypeOf(rEntry), hSession, bVirusScan);
        } catch (...) {
            // The session is deleted here and the status passed on to Run, which ends the worker.
            sessions.DeleteScanSession(hSession);
            throw;
        }
        sessions.DeleteScanSession(hSession);
    }

    // *pbVirusScan tells whether the entry can have a virus scan: not with the anti-spam product
    // installed alone, whose entries carry no configuration and whose task has no engine.
    BOOL Prepare(CVH_UT_WipTable& rTable, const WipEntry& rEntry, CVH_UT_ScanSessionApi::Session hSession,
                 BOOL* pbVirusScan) {
        CVH_UT_ScanSessionApi& sessions = *m_pContext->pSessions;
        if (sessions.Initialise(hSession, m_pContext->pMessages, m_pContext->pfnOpenNote,
                                m_pContext->pfnExtract, m_pContext->dwInMemoryLimitKB) == 0)
            return FALSE;
        const CVH_UT_Corvane* pEngine = m_pContext->pEngine;
        if (pEngine != nullptr)
            sessions.SetScanEngine(hSession, pEngine->GetScanEntryPoint(), pEngine->GetEngineHandle(),
                                   pEngine->GetDatVersion(), pEngine->GetEngineVersion());
        else
            sessions.SetScanEngine(hSession, nullptr, nullptr, 0, "");
        sessions.SetScannerObject(hSession, m_hDb, rEntry.dwNoteID);
        // The session keeps the address of the reference time for its whole scan.
        m_tdReference = rEntry.tdReference.Get();
        if (sessions.SetCommonData(hSession, ScanTypeOf(rEntry), &m_tdReference, m_pContext->pAUComms,
                                   m_pContext->pSlotFile) == 0)
            return FALSE;
        if (rEntry.dwConfig == 0 && pEngine == nullptr)
            return TRUE; // anti-spam check only
        // An entry without its configuration cannot be scanned as configured: it is completed.
        CVH_CM_ConfigCache* pCache = rTable.GetConfigCache();
        CVH_CM_Config* pConfig =
            pCache == nullptr || rEntry.dwConfig == 0 ? nullptr : pCache->GetConfig(rEntry.dwConfig);
        if (pConfig == nullptr)
            return FALSE;
        // pCache cannot be null here, since the configuration just found came from it.
        CM_CONFIG_LIST* pBans = rEntry.dwBanList == 0 ? nullptr : pCache->GetBanList(rEntry.dwBanList);
        sessions.SetAVConfig(hSession, *pConfig, reinterpret_cast<WORD*>(pBans),
                             m_pContext->pOutbreakLink.load());
        *pbVirusScan = TRUE;
        return TRUE;
    }

    // Decides what happens to a prepared session: spam check first, then release, nothing or a
    // virus scan. Mail that the spam check settles goes no further.
    void Choose(CVH_UT_WipTable& rTable, SCANTYPE scanType, CVH_UT_ScanSessionApi::Session hSession,
                BOOL bVirusScan) {
        CVH_UT_ScanSessionApi& sessions = *m_pContext->pSessions;
        CVH_UT_ScanSpam* pSpam = m_pContext->pSpam.load();
        CVH_UT_SpamStats* pStats = m_pContext->pSpamStats.load();
        // The two pointers are stored separately, so the check waits until both are there.
        if (scanType == SCANTYPE_OA_MAIL && pSpam != nullptr && pStats != nullptr) {
            BOOL bScanned = FALSE;
            const STATUS result = sessions.ScanForSpam(hSession, pSpam, pStats, &bScanned);
            // Counted before the result is looked at, so mail that the check settled counts too.
            if (bScanned)
                rTable.CountSpam();
            if (result != NOERROR)
                return;
        }
        // Without a virus scan to release it, the checked message is released here, as with on-access
        // anti-virus switched off; otherwise it would stay held for good.
        if (!bVirusScan || rTable.IsOAVirusOff()) {
            // With the on-access switch off, mail is released and a note is left alone, while
            // on-demand, design and quarantine entries go on to the scan. Without a virus scan,
            // whatever is not mail ends here.
            if (scanType == SCANTYPE_OA_MAIL) {
                sessions.SetMailUndead(hSession);
                return;
            }
            if (scanType == SCANTYPE_OA_NOTE || !bVirusScan)
                return;
        }
        // The context is the member and not a temporary, because the callback reads the current
        // ticket from it during the scan.
        sessions.RegisterCallback(hSession, ScanProgressCallback, &m_Start);
        STATUS result = sessions.ScanObject(hSession);
        // A held message whose save lost to another writer is still held and unstamped: it is
        // scanned again as that writer left it, which loses nothing.
        for (int i = 0; result == ERR_CONFLICT && scanType == SCANTYPE_OA_MAIL && i < kMailConflictRescans;
             ++i)
            result = sessions.ScanObject(hSession);
    }

    void CloseDatabase() {
        if (m_hDb != NULLHANDLE)
            NSFDbClose(m_hDb);
        m_hDb = NULLHANDLE;
    }

    CVH_UT_WipTable* Table() const {
        return m_Start.pManager == nullptr ? nullptr
                                           : static_cast<CVH_UT_WipTable*>(m_Start.pManager->GetContext());
    }

    void ReportState(WORD wState) {
        m_Start.pManager->ReportState(m_Start.wGroup, m_Start.wThreadNumber, wState);
    }

    THREADMGR_STARTBLOCK m_Start;
    SCANWORKER_CONTEXT* m_pContext;
    CVH_UT_MessageQ* m_pQueue = nullptr;
    DBHANDLE m_hDb = NULLHANDLE;
    TIMEDATE m_tdReference{};
};

} // namespace

// The kind decides first; the subkind counts only for kinds outside the three named ones.
SCANTYPE ScanTypeOf(const WipEntry& rEntry) {
    switch (rEntry.wKind) {
    case WIP_ON_DEMAND:
        return SCANTYPE_ONDEMAND;
    case WIP_DESIGN_SCAN:
        return SCANTYPE_DESIGN;
    case WIP_QUARANTINE_RESCAN:
        return SCANTYPE_QUARANTINE;
    default:
        break;
    }
    if (rEntry.wSubKind == WIP_SUBKIND_MAIL)
        return SCANTYPE_OA_MAIL;
    if (rEntry.wSubKind == WIP_SUBKIND_NOTE)
        return SCANTYPE_OA_NOTE;
    // Matches none of the scan types, so Choose treats the entry neither as mail nor as a note.
    // With a configuration it is scanned whatever the on-access switch says.
    return 0;
}

unsigned ScanWorkerThread(MEMHANDLE* phStartBlock) {
    if (phStartBlock == nullptr)
        return 0;
    CVH_UT_Session session;
    session.InitNotesThreadSession();
    THREADMGR_STARTBLOCK start{};
    // The worker uses these pointers without further checks, so a start block lacking one of them
    // makes no worker.
    if (CVH_UT_ThreadStart::TakeStartBlock(phStartBlock, &start) && start.pManager != nullptr &&
        start.pContext != nullptr && start.pstrQueueName != nullptr &&
        static_cast<SCANWORKER_CONTEXT*>(start.pContext)->pSessions != nullptr) {
        // No item has been taken yet; a ticket left in the block would be completed by Fail if the
        // queue could not be made.
        start.Ticket = THREADMGR_TICKET{};
        ScanWorker(start).Run();
    }
    session.Term();
    return 0;
}

WORD ScanProgressCallback(WORD wCode, void* pObject, void* pContext) {
    if (wCode != SCAN_PROGRESS_NOTE_DONE || pObject == nullptr || pContext == nullptr)
        return 0;
    auto* pStart = static_cast<THREADMGR_STARTBLOCK*>(pContext);
    if (pStart->pManager == nullptr)
        return 0;
    const auto* pStatistics = static_cast<const SCAN_STATISTICS*>(pObject);
    // Only a deleted note counts as changed: a request waiting behind any other outcome is scanned
    // again, which loses nothing.
    auto* pTable = static_cast<CVH_UT_WipTable*>(pStart->pManager->GetContext());
    if (pTable != nullptr && pStatistics->dwAction == 2 && !IsZero(pStart->Ticket)) {
        const WipTicket ticket = ToWip(pStart->Ticket);
        // An exception must not travel through the session that called back, and the chained
        // callback below still gets its report.
        try {
            pTable->MarkNoteChanged(&ticket);
        } catch (...) {
        }
    }
    const auto* pContextObjects = static_cast<const SCANWORKER_CONTEXT*>(pStart->pContext);
    // Passes the start block on unchanged, so the receiver can reach pChainedContext through its
    // pContext.
    if (pContextObjects != nullptr && pContextObjects->pfnChained != nullptr)
        pContextObjects->pfnChained(wCode, pObject, pContext);
    return 0;
}
