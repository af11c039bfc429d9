// The worker-thread manager: pausing the hand-out of work, and stopping the workers, the request
// threads and the control thread with polls that give up after a while and say so on the console.
#include "base/text/CVH_UT_String.h"
#include "CVH_UT_TaskQueue.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrInternal.h"
#include "CVH_UT_ThreadMgrLock.h"
#include "CVH_UT_ThreadStart.h"
#include "codes/VH_Codes.h"

using namespace vh_threadmgr;

namespace {

void SendStop(CVH_UT_TaskQueue* pQueue) {
    // Entries whose queue was never opened have nothing to stop, and a queue already quitting gets
    // no second message.
    if (pQueue == nullptr || pQueue->IsQuitPending())
        return;
    WORD wMsgId = MSG_THREAD_STOP;
    pQueue->Send(&wMsgId, sizeof wMsgId, THREADMGR_STOP_PRIORITY);
}

} // namespace

// Returns TRUE with the manager left paused once the workers are at rest, or FALSE with the
// hand-out open again. The flag is set before the wait, under the lock, so no new ticket can keep
// a worker busy meanwhile.
BOOL CVH_UT_ThreadMgr::Pause() {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    m_bPaused = TRUE;
    if (m_Settings.wMaxWorkers == 0 || m_Workers.Entries.Get() == NULLHANDLE)
        return TRUE;

    lock.SleepUnlocked(m_Timings.dwPollMs);
    for (WORD wTurn = 0; wTurn < m_Timings.wPausePolls; ++wTurn) {
        // The lock is let go during each sleep, so another thread can release the table. The
        // handle is therefore read and locked anew in each turn.
        if (m_Workers.Entries.Get() == NULLHANDLE)
            return TRUE; // the workers were stopped meanwhile
        {
            CVH_UT_MemLock<THREADMGR_ENTRY> entries(m_Workers.Entries.Get());
            if (entries.Get() == nullptr)
                Throw(VHERR_TM_TABLE_LOCK);
            BOOL bAllAtRest = TRUE;
            for (WORD i = 0; i < m_Workers.wSize && i < m_Settings.wMaxWorkers && bAllAtRest; ++i)
                bAllAtRest = IsAtRest(entries.Get()[i].wState);
            if (bAllAtRest)
                return TRUE;
        }
        // No sleep follows the last look. With the default timings there is one sleep before the
        // first look and 119 between the looks, about 120 seconds in all.
        if (wTurn + 1 < m_Timings.wPausePolls)
            lock.SleepUnlocked(m_Timings.dwPollMs);
    }
    m_bPaused = FALSE;
    return FALSE;
}

// Takes the caller's lock by reference so that its sleeps can let that lock go. TRUE means that no
// worker thread is left, FALSE that the polls ran out.
BOOL CVH_UT_ThreadMgr::StopWorkerThreads(CVH_UT_ThreadMgrLock& rLock) {
    {
        CVH_UT_MemLock<THREADMGR_ENTRY> entries(m_Workers.Entries.Get());
        if (entries.Get() == nullptr)
            Throw(VHERR_TM_TABLE_LOCK);
        for (WORD i = 0; i < m_Workers.wSize; ++i)
            if (!IsGone(entries.Get()[i].wState))
                SendStop(entries.Get()[i].pQueue);
    }
    for (WORD wTurn = 0; wTurn < m_Timings.wWorkerStopPolls; ++wTurn) {
        if (m_Workers.Entries.Get() == NULLHANDLE)
            return TRUE;
        {
            CVH_UT_MemLock<THREADMGR_ENTRY> entries(m_Workers.Entries.Get());
            if (entries.Get() == nullptr)
                Throw(VHERR_TM_TABLE_LOCK);
            WORD i = 0;
            // Clears entries from the front and halts at the first one still alive. With the
            // states ended, busy, ended, only entry 0 is cleared in this turn; entry 2 follows
            // when entry 1 has ended. Going over cleared entries again does no harm, as their
            // pointers are null.
            for (; i < m_Workers.wSize && IsGone(entries.Get()[i].wState); ++i)
                DeleteEntryObjects(&entries.Get()[i]);
            if (i == m_Workers.wSize)
                return TRUE;
        }
        rLock.SleepUnlocked(m_Timings.dwPollMs);
    }
    // Entries not yet cleared keep their queue and name for the threads that still run;
    // ReleaseTable sorts them out later.
    WriteConsoleMessage(VHMSG_TM_WORKERS_NOT_STOPPED);
    return FALSE;
}

BOOL CVH_UT_ThreadMgr::StopRequestThreads(CVH_UT_ThreadMgrLock& rLock) {
    // Request threads get no message: they end by themselves.
    for (WORD wTurn = 0; wTurn < m_Timings.wRequestStopPolls; ++wTurn) {
        if (m_Requests.Entries.Get() == NULLHANDLE)
            return TRUE;
        {
            CVH_UT_MemLock<THREADMGR_ENTRY> entries(m_Requests.Entries.Get());
            if (entries.Get() == nullptr)
                Throw(VHERR_TM_TABLE_LOCK);
            BOOL bAllGone = TRUE;
            // Only looks at the states. Unlike the stop of the workers it deletes nothing and
            // leaves the queue names to ReleaseTable.
            for (WORD i = 0; i < m_Requests.wSize && bAllGone; ++i)
                bAllGone = IsGone(entries.Get()[i].wState);
            if (bAllGone)
                return TRUE;
        }
        rLock.SleepUnlocked(m_Timings.dwPollMs);
    }
    WriteConsoleMessage(VHMSG_TM_REQUESTS_NOT_STOPPED);
    return FALSE;
}

void CVH_UT_ThreadMgr::StopControlThread(CVH_UT_ThreadMgrLock& rLock) {
    BOOL bGaveUp = FALSE;
    if (!IsGone(m_ControlEntry.wState)) {
        SendStop(m_ControlEntry.pQueue);
        WORD wTurn = 0;
        // Ends as soon as the entry shows the ended state, and otherwise after 30 turns of one
        // second with the default timings.
        for (; wTurn < m_Timings.wControlStopPolls && m_ControlEntry.wState != THREADMGR_STATE_ENDED; ++wTurn)
            rLock.SleepUnlocked(m_Timings.dwPollMs);
        if (m_ControlEntry.wState != THREADMGR_STATE_ENDED) {
            m_ControlEntry.wState = THREADMGR_STATE_ENDED;
            WriteConsoleMessage(VHMSG_TM_CONTROL_NOT_STOPPED);
            bGaveUp = TRUE;
        }
    }
    delete m_ControlEntry.pQueue;
    m_ControlEntry.pQueue = nullptr;
    // A thread that did not stop may still read its queue name: it then goes with the manager.
    if (bGaveUp)
        return;
    delete m_ControlEntry.pstrQueueName;
    m_ControlEntry.pstrQueueName = nullptr;
}

// Setting the pointers to null lets this run more than once on the same entry, as the polls of
// StopWorkerThreads do.
void CVH_UT_ThreadMgr::DeleteEntryObjects(THREADMGR_ENTRY* pEntry) {
    delete pEntry->pQueue;
    pEntry->pQueue = nullptr;
    delete pEntry->pstrQueueName;
    pEntry->pstrQueueName = nullptr;
}

// Empties the table in one of two ways. If every thread is gone, all of it is freed; if one still
// runs, the whole table moves to m_LeftTables, and only the objects of the entries without a
// thread are deleted.
void CVH_UT_ThreadMgr::ReleaseTable(ThreadTable* pTable) {
    BOOL bRunning = FALSE;
    if (pTable->Entries.Get() != NULLHANDLE) {
        // The inner block ends this memory lock before the entries are freed or handed on.
        CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->Entries.Get());
        for (WORD i = 0; entries.Get() != nullptr && i < pTable->wSize; ++i) {
            THREADMGR_ENTRY& rEntry = entries.Get()[i];
            if (IsGone(rEntry.wState))
                DeleteEntryObjects(&rEntry);
            else
                bRunning = TRUE;
        }
    }
    if (bRunning) {
        // Threads that did not stop may still use their slots and queue names.
        m_LeftTables.push_back(
            LeftTable{pTable->Entries.Release(), std::move(pTable->pStartBlocks), pTable->wSize});
    } else {
        // Start blocks that no thread has taken are freed through their slots, so this has to come
        // before the slots themselves go.
        for (WORD i = 0; pTable->pStartBlocks && i < pTable->wSize; ++i)
            CVH_UT_ThreadStart::FreeUntaken(&pTable->pStartBlocks[i]);
        pTable->Entries.Free();
        pTable->pStartBlocks.reset();
    }
    pTable->wSize = 0;
}

// Deletes the queue and name of each entry without looking at its state, so it may be called only
// when no thread can use this table any longer.
void CVH_UT_ThreadMgr::FreeLeftTable(LeftTable* pTable) {
    {
        CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->hEntries);
        for (WORD i = 0; entries.Get() != nullptr && i < pTable->wSize; ++i)
            DeleteEntryObjects(&entries.Get()[i]);
    }
    for (WORD i = 0; pTable->pStartBlocks && i < pTable->wSize; ++i)
        CVH_UT_ThreadStart::FreeUntaken(&pTable->pStartBlocks[i]);
    OSMemFree(pTable->hEntries);
    pTable->hEntries = NULLHANDLE;
}

// Ends the manager and leaves the caller's pointer empty, so a second call does nothing. A DWORD
// thrown by StopThreads skips FreeHandles, but the manager is deleted all the same.
void StopThreadManager(std::unique_ptr<CVH_UT_ThreadMgr>* ppManager) {
    if (*ppManager != nullptr) {
        try {
            (*ppManager)->StopThreads();
            (*ppManager)->FreeHandles();
        } catch (DWORD) {
        }
    }
    ppManager->reset();
}
