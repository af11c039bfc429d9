// The worker-thread manager: its thread tables and the start of workers, request threads and the
// control thread.  Everything here runs with the task's lock held.
#include <new>
#include "base/text/CVH_UT_String.h"
#include "CVH_UT_TaskQueue.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrInternal.h"
#include "CVH_UT_ThreadStart.h"
#include "codes/VH_Codes.h"

using namespace vh_threadmgr;

// Builds the slots and entries of one group without starting a thread. On failure it leaves what
// it has built, and both callers then pass the table to ReleaseTable.
STATUS CVH_UT_ThreadMgr::SetUpTable(ThreadTable* pTable, WORD wCount, WORD wGroup, WORD wFirstNumber,
                                    const CVH_UT_String* pstrQueueBase) {
    pTable->pStartBlocks.reset(new (std::nothrow) MEMHANDLE[wCount]());
    if (!pTable->pStartBlocks || pTable->Entries.Alloc(wCount * sizeof(THREADMGR_ENTRY)) != NOERROR)
        return VHERR_TM_NO_MEMORY;
    pTable->wSize = wCount;
    CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->Entries.Get());
    if (entries.Get() == nullptr)
        return VHERR_TM_NO_MEMORY;
    for (WORD i = 0; i < wCount; ++i) {
        THREADMGR_ENTRY& rEntry = entries.Get()[i];
        // The entries lie in raw Notes memory, so no constructor has run. This sets pQueue to
        // null, which StartWorker relies on when it decides whether to open a queue.
        rEntry = THREADMGR_ENTRY{};
        // Workers count from 1000 and request threads from 100. With at most 99 entries each, the
        // ranges 1000 to 1098 and 100 to 198 can't meet.
        rEntry.wThreadNumber = static_cast<WORD>(wFirstNumber + i);
        rEntry.wGroup = wGroup;
        rEntry.wState = THREADMGR_STATE_NOT_STARTED;
        // The thread number goes into the name, so each worker of the table gets a queue name of
        // its own.
        if (pstrQueueBase != nullptr)
            rEntry.pstrQueueName =
                new (std::nothrow) CVH_UT_String(*pstrQueueBase + long{rEntry.wThreadNumber});
        else
            rEntry.pstrQueueName = new (std::nothrow) CVH_UT_String();
        if (rEntry.pstrQueueName == nullptr)
            return VHERR_TM_NO_MEMORY;
    }
    return NOERROR;
}

// Returns a failure as a status, whereas CreateWorkers throws when it is left with nothing. The
// capped count is written back to the settings, so later code sees the real number.
STATUS CVH_UT_ThreadMgr::CreateRequestThreads() {
    if (m_Settings.wRequestThreads > THREADMGR_MAX_THREADS)
        m_Settings.wRequestThreads = THREADMGR_MAX_THREADS;
    STATUS status = SetUpTable(&m_Requests, m_Settings.wRequestThreads, THREADMGR_GROUP_REQUEST,
                               THREADMGR_FIRST_REQUEST, nullptr);
    if (status != NOERROR)
        ReleaseTable(&m_Requests);
    return status;
}

STATUS CVH_UT_ThreadMgr::CreateWorkers() {
    if (m_Settings.wMaxWorkers > THREADMGR_MAX_THREADS)
        m_Settings.wMaxWorkers = THREADMGR_MAX_THREADS;
    if (m_Settings.wMinWorkers > m_Settings.wMaxWorkers)
        m_Settings.wMinWorkers = m_Settings.wMaxWorkers;

    if (SetUpTable(&m_Workers, m_Settings.wMaxWorkers, THREADMGR_GROUP_WORKER, THREADMGR_FIRST_WORKER,
                   m_Settings.pstrWorkerQueueBase) != NOERROR) {
        ReleaseTable(&m_Workers);
        Throw(VHERR_TM_NO_MEMORY);
    }
    m_dwRotation = 0;

    WORD wStarted = 0;
    STATUS status;
    {
        // The inner block ends the memory lock before ReleaseTable below can free the same memory.
        CVH_UT_MemLock<THREADMGR_ENTRY> entries(m_Workers.Entries.Get());
        status =
            entries.Get() == nullptr ? VHERR_TM_NO_MEMORY : StartMinimumWorkers(entries.Get(), &wStarted);
    }
    if (status == NOERROR)
        return NOERROR;
    // Without one running worker the table is of no use. With some running, the group shrinks to
    // them: if the minimum is 5 and the fourth start fails, wStarted is 3, both limits become 3
    // and the call still succeeds.
    if (wStarted == 0) {
        ReleaseTable(&m_Workers);
        Throw(VHERR_TM_NO_MEMORY);
    }
    // Carry on with the workers that run.
    m_Settings.wMaxWorkers = wStarted;
    m_Settings.wMinWorkers = wStarted;
    return NOERROR;
}

// Stops at the first failure, so the started workers fill the indexes 0 to *pwStarted - 1 without
// a gap. CreateWorkers needs that to use the number as its new upper limit.
STATUS CVH_UT_ThreadMgr::StartMinimumWorkers(THREADMGR_ENTRY* pEntries, WORD* pwStarted) {
    *pwStarted = 0;
    for (WORD i = 0; i < m_Settings.wMinWorkers; ++i) {
        STATUS status = StartWorker(&pEntries[i], i);
        if (status != NOERROR)
            return status;
        ++*pwStarted;
    }
    return NOERROR;
}

STATUS CVH_UT_ThreadMgr::StartWorker(THREADMGR_ENTRY* pEntry, WORD wIndex) {
    if (pEntry->pstrQueueName == nullptr)
        return VHERR_TM_NO_MEMORY;
    // The queue is opened before the thread begins, so it is there when the thread opens it by
    // name and when the first work is sent. A queue kept from an earlier attempt is used again.
    if (pEntry->pQueue == nullptr) {
        pEntry->pQueue = new (std::nothrow) CVH_UT_TaskQueue();
        if (pEntry->pQueue == nullptr || pEntry->pQueue->Open(*pEntry->pstrQueueName) != NOERROR) {
            delete pEntry->pQueue;
            pEntry->pQueue = nullptr;
            return VHERR_TM_NO_MEMORY;
        }
    }
    STATUS status = StartThread(pEntry, &m_Workers.pStartBlocks[wIndex], m_Settings.pWorkerProc,
                                m_Settings.dwWorkerStackSize, m_Settings.pWorkerContext, THREADMGR_TICKET{});
    // Only this status drops the queue. After another failure it stays with the entry for the next
    // attempt.
    if (status == VHERR_TM_NO_MEMORY) {
        delete pEntry->pQueue;
        pEntry->pQueue = nullptr;
    }
    return status;
}

// The ticket travels in the start block, since a request thread has no queue. Workers get an empty
// ticket there and receive their work as messages.
STATUS CVH_UT_ThreadMgr::StartRequestThread(THREADMGR_ENTRY* pEntry, WORD wIndex,
                                            const THREADMGR_TICKET& rTicket) {
    return StartThread(pEntry, &m_Requests.pStartBlocks[wIndex], m_Settings.pRequestProc,
                       m_Settings.dwRequestStackSize, m_Settings.pRequestContext, rTicket);
}

STATUS CVH_UT_ThreadMgr::StartControlThread() {
    // StopControlThread deletes the name after an orderly stop, so a later start ends here unless
    // a name has been set again.
    if (m_ControlEntry.pstrQueueName == nullptr)
        return VHERR_TM_NO_MEMORY;
    if (m_ControlEntry.pQueue == nullptr) {
        m_ControlEntry.pQueue = new (std::nothrow) CVH_UT_TaskQueue();
        if (m_ControlEntry.pQueue == nullptr ||
            m_ControlEntry.pQueue->Open(*m_ControlEntry.pstrQueueName) != NOERROR) {
            delete m_ControlEntry.pQueue;
            m_ControlEntry.pQueue = nullptr;
            return VHERR_TM_NO_MEMORY;
        }
    }
    return StartThread(&m_ControlEntry, &m_hControlStartBlock, ControlThread, 0, nullptr, THREADMGR_TICKET{});
}

// Common start for all three groups. The block carries the queue name as a pointer, not a copy, so
// the entry's string must live as long as the thread may read it.
STATUS CVH_UT_ThreadMgr::StartThread(THREADMGR_ENTRY* pEntry, MEMHANDLE* phSlot, THREADMGR_PROC pProc,
                                     DWORD dwStackSize, void* pContext, const THREADMGR_TICKET& rTicket) {
    THREADMGR_STARTBLOCK start{};
    start.wThreadNumber = pEntry->wThreadNumber;
    start.wGroup = pEntry->wGroup;
    start.pstrQueueName = pEntry->pstrQueueName;
    start.pManager = this;
    start.pContext = pContext;
    start.Ticket = rTicket;
    MEMHANDLE hBlock = NULLHANDLE;
    STATUS status = CVH_UT_ThreadStart::AllocStartBlock(start, &hBlock);
    if (status != NOERROR)
        return status;
    // The slot is filled before the thread begins, because the thread may look there as soon as it
    // runs. It gets the slot's address, so the slot must not move or be freed until the thread has
    // taken the handle.
    CVH_UT_ThreadStart::PutHandle(phSlot, hBlock);
    status = BeginThread(pProc, dwStackSize, phSlot, pEntry->wGroup, pEntry->wThreadNumber);
    if (status != NOERROR) {
        CVH_UT_ThreadStart::FreeUntaken(phSlot); // no thread will take it
        return status;
    }
    // Set only once the thread exists, and it overwrites a BUSY the caller set beforehand;
    // PostToWorker therefore sets BUSY again.
    pEntry->wState = THREADMGR_STATE_STARTED;
    return NOERROR;
}

STATUS CVH_UT_ThreadMgr::BeginThread(THREADMGR_PROC pProc, DWORD dwStackSize, MEMHANDLE* phSlot, WORD wGroup,
                                     WORD wNumber) {
    return m_Launcher.Begin(pProc, dwStackSize, phSlot, this, wGroup, wNumber);
}
