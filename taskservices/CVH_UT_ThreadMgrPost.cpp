// The worker-thread manager: handing work tickets to idle workers, to busy ones in rotation while
// their queues have room, and to request threads.
#include <algorithm>
#include "CVH_UT_TaskQueue.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrInternal.h"
#include "CVH_UT_ThreadMgrLock.h"
#include "codes/VH_Codes.h"

using namespace vh_threadmgr;

// Hands out one ticket under the task's lock. Wrong arguments, a missing table and a table that
// can't be locked are thrown; stopped, paused and busy are returned, so a caller must handle both
// ways. A manager that is both stopping and paused answers VHERR_TM_STOPPED here, but
// VHERR_TM_PAUSED in FindFreeWorker.
STATUS CVH_UT_ThreadMgr::PostRequest(WORD wGroup, const THREADMGR_TICKET* pTicket) {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    if (!IsValidGroup(wGroup) || pTicket == nullptr)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    if (GroupCount(wGroup) == 0)
        Throw(VHERR_TM_NO_THREADS);
    if (m_bStopping || (wGroup == THREADMGR_GROUP_WORKER && m_bWorkersStopped))
        return VHERR_TM_STOPPED;
    if (m_bPaused)
        return VHERR_TM_PAUSED;

    ThreadTable* pTable = GroupTable(wGroup);
    if (pTable->Entries.Get() == NULLHANDLE)
        Throw(VHERR_TM_NO_THREADS);
    CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->Entries.Get());
    if (entries.Get() == nullptr)
        Throw(VHERR_TM_TABLE_LOCK);
    THREADMGR_ENTRY* pEntries = entries.Get();
    // The two can differ: CreateWorkers lowers wMaxWorkers after a partial start while the table
    // keeps its size. The smaller one keeps the index inside the table.
    WORD wCount = std::min(GroupCount(wGroup), pTable->wSize);

    WORD wEnded = 0;
    // The first free entry from the front wins. An unstarted worker therefore gets its thread
    // before any ticket is queued behind a busy one.
    for (WORD i = 0; i < wCount; ++i) {
        THREADMGR_ENTRY& rEntry = pEntries[i];
        if (rEntry.wState == THREADMGR_STATE_ENDED)
            ++wEnded;
        if (!IsFree(rEntry.wState))
            continue;
        if (wGroup == THREADMGR_GROUP_WORKER)
            return PostToWorker(&rEntry, i, *pTicket);
        WORD wEarlier = rEntry.wState;
        // StartThread replaces this with THREADMGR_STATE_STARTED on success. Neither state counts
        // as free, so the entry isn't picked again while its thread runs.
        rEntry.wState = THREADMGR_STATE_BUSY;
        STATUS status = StartRequestThread(&rEntry, i, *pTicket);
        if (status != NOERROR)
            rEntry.wState = wEarlier; // the entry can take the next request
        return status;
    }
    // Also true for a count of 0, which keeps the modulo below from dividing by zero.
    if (wEnded == wCount)
        return VHERR_TM_STOPPED;
    // Request threads have no queue in which a ticket could wait.
    if (wGroup != THREADMGR_GROUP_WORKER)
        return VHERR_TM_BUSY;

    for (WORD k = 0; k < wCount; ++k) {
        // The search begins behind the worker that took the last queued ticket. With 4 workers and
        // m_dwRotation 2 the order is 2, 3, 0, 1; if 3 takes the ticket, the next search begins at
        // (3 + 1) % 4 = 0.
        WORD i = static_cast<WORD>((m_dwRotation + k) % wCount);
        THREADMGR_ENTRY& rEntry = pEntries[i];
        if (!IsRunning(rEntry.wState) || !HasRoom(rEntry))
            continue;
        if (m_Settings.wTaskType != THREADMGR_TASK_OTHER)
            rEntry.Ticket = *pTicket;
        STATUS status = PostWork(&rEntry, *pTicket);
        if (status != NOERROR)
            return status;
        rEntry.wState = THREADMGR_STATE_BUSY;
        m_dwRotation = (i + 1u) % wCount;
        return NOERROR;
    }
    return VHERR_TM_BUSY;
}

// Starts the worker's thread if it has none, then queues the ticket. The caller holds the lock and
// the table's memory lock.
STATUS CVH_UT_ThreadMgr::PostToWorker(THREADMGR_ENTRY* pEntry, WORD wIndex, const THREADMGR_TICKET& rTicket) {
    WORD wEarlier = pEntry->wState;
    pEntry->wState = THREADMGR_STATE_BUSY;
    if (m_Settings.wTaskType != THREADMGR_TASK_OTHER)
        pEntry->Ticket = rTicket;
    if (wEarlier == THREADMGR_STATE_NOT_STARTED) {
        STATUS status = StartWorker(pEntry, wIndex);
        if (status != NOERROR) {
            pEntry->wState = THREADMGR_STATE_NOT_STARTED;
            return status;
        }
        // The new thread has the work waiting for it.
        pEntry->wState = THREADMGR_STATE_BUSY;
        // The thread exists from here on. If the send fails, the entry must fall back to started
        // and not to not started, or the next ticket would begin a second thread on the same
        // entry.
        wEarlier = THREADMGR_STATE_STARTED;
    }
    STATUS status = PostWork(pEntry, rTicket);
    if (status != NOERROR)
        pEntry->wState = wEarlier; // nothing was handed to it
    return status;
}

STATUS CVH_UT_ThreadMgr::PostWork(THREADMGR_ENTRY* pEntry, const THREADMGR_TICKET& rTicket) {
    if (pEntry->pQueue == nullptr)
        return VHERR_TM_NO_MEMORY;
    THREADMGR_WORK_MSG msg{MSG_WORK_ITEM, rTicket};
    return pEntry->pQueue->Send(&msg, sizeof msg, THREADMGR_WORK_PRIORITY);
}

BOOL CVH_UT_ThreadMgr::HasRoom(const THREADMGR_ENTRY& rEntry) const {
    // With a limit of 4, a queue holding 3 messages takes one more and a queue holding 4 takes
    // none. A queue with its quit pending is refused whatever its length.
    return rEntry.pQueue != nullptr && !rEntry.pQueue->IsQuitPending() &&
           rEntry.pQueue->GetCount() < m_dwQueueLimit;
}

// The answer reserves nothing: once the lock is released another caller can take the place, so
// PostRequest may still return busy.
STATUS CVH_UT_ThreadMgr::CanPost(WORD wGroup) {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    if (!IsValidGroup(wGroup))
        Throw(VHERR_TM_INVALID_ARGUMENT);
    return FindFreeWorker(wGroup);
}

STATUS CVH_UT_ThreadMgr::FindFreeWorker(WORD wGroup) {
    if (m_bPaused)
        return VHERR_TM_PAUSED;
    if (m_bStopping || (wGroup == THREADMGR_GROUP_WORKER && m_bWorkersStopped))
        return VHERR_TM_STOPPED;
    ThreadTable* pTable = GroupTable(wGroup);
    WORD wCount = std::min(GroupCount(wGroup), pTable->wSize);
    if (pTable->Entries.Get() == NULLHANDLE || wCount == 0)
        Throw(VHERR_TM_NO_THREADS);
    CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->Entries.Get());
    if (entries.Get() == nullptr)
        Throw(VHERR_TM_TABLE_LOCK);

    WORD wEnded = 0;
    for (WORD i = 0; i < wCount; ++i) {
        // This applies PostRequest's rules without changing an entry; a change to the choice there
        // has to be made here too.
        const THREADMGR_ENTRY& rEntry = entries.Get()[i];
        if (IsFree(rEntry.wState))
            return NOERROR;
        if (wGroup == THREADMGR_GROUP_WORKER && IsRunning(rEntry.wState) && HasRoom(rEntry))
            return NOERROR;
        if (rEntry.wState == THREADMGR_STATE_ENDED)
            ++wEnded;
    }
    return wEnded == wCount ? VHERR_TM_STOPPED : VHERR_TM_BUSY;
}
