// The worker-thread manager: set-up, the states the threads report, and the console messages.
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrInternal.h"

#include <new>
#include "notesrt/addin.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_String.h"
#include "CVH_UT_TaskQueue.h"
#include "CVH_UT_ThreadMgrLock.h"
#include "CVH_UT_ThreadStart.h"
#include "codes/VH_Codes.h"

using namespace vh_threadmgr;

CVH_UT_ThreadMgr::CVH_UT_ThreadMgr() : m_pSelf(this) {}

CVH_UT_ThreadMgr::~CVH_UT_ThreadMgr() {
    ReleaseTable(&m_Workers);
    ReleaseTable(&m_Requests);
    // Tables given up while some of their threads still ran are kept until here, because those
    // threads could still reach their entries.
    for (LeftTable& rTable : m_LeftTables)
        FreeLeftTable(&rTable);
    CVH_UT_ThreadStart::FreeUntaken(&m_hControlStartBlock);
    // A control thread last seen started, idle or busy may still be using the queue name, so the
    // entry's objects are then left alone rather than deleted under it.
    WORD wState = m_ControlEntry.wState;
    if (wState != THREADMGR_STATE_STARTED && wState != THREADMGR_STATE_IDLE && wState != THREADMGR_STATE_BUSY)
        DeleteEntryObjects(&m_ControlEntry);
}

STATUS CVH_UT_ThreadMgr::Initialise(CVH_UT_MsgString* pMessages, CVH_UT_Mutex* pLock,
                                    const THREADMGR_SETTINGS* pSettings, void* pContext, DWORD dwQueueLimit) {
    // The argument checks come before any member is set, so a call that throws here leaves the
    // manager as it was and may be repeated with better arguments.
    if (pMessages == nullptr || pLock == nullptr || pSettings == nullptr)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    if (pSettings->wTaskType < THREADMGR_TASK_ONACCESS || pSettings->wTaskType > THREADMGR_TASK_OTHER)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    if (pSettings->wMaxWorkers != 0 &&
        (pSettings->pWorkerProc == nullptr || pSettings->pstrWorkerQueueBase == nullptr))
        Throw(VHERR_TM_INVALID_ARGUMENT);
    if (pSettings->wRequestThreads != 0 && pSettings->pRequestProc == nullptr)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    // A second set-up would lose the threads of the first.
    if (m_pLock != nullptr)
        Throw(VHERR_TM_NO_LOCK);

    m_pMessages = pMessages;
    m_pContext = pContext;
    // From here on the manager counts as set up, even if a later step returns a status: another
    // Initialise then throws VHERR_TM_NO_LOCK.
    m_pLock = pLock;
    m_dwQueueLimit = dwQueueLimit;
    CVH_UT_ThreadMgrLock lock(m_pLock);
    m_Settings = *pSettings;

    if (m_Settings.wRequestThreads != 0) {
        STATUS status = CreateRequestThreads();
        if (status != NOERROR)
            return status;
    } else {
        m_Settings.wRequestThreads = 0;
    }

    m_ControlEntry = THREADMGR_ENTRY{};
    m_ControlEntry.wThreadNumber = THREADMGR_CONTROL_NUMBER;
    m_ControlEntry.wGroup = THREADMGR_GROUP_CONTROL;
    m_ControlEntry.wState = THREADMGR_STATE_NOT_STARTED;
    const char* pszControlQueue = m_Settings.wTaskType == THREADMGR_TASK_ONACCESS ? THREADMGR_CONTROL_QUEUE_OA
                                  : m_Settings.wTaskType == THREADMGR_TASK_ONDEMAND
                                      ? THREADMGR_CONTROL_QUEUE_OD
                                      : "";
    m_ControlEntry.pstrQueueName = new (std::nothrow) CVH_UT_String(pszControlQueue);
    if (m_ControlEntry.pstrQueueName == nullptr) {
        ReleaseTable(&m_Requests);
        return VHERR_TM_NO_MEMORY;
    }

    if (m_Settings.wTaskType != THREADMGR_TASK_OTHER) {
        STATUS status = StartControlThread();
        if (status != NOERROR) {
            // StopThreads takes the lock itself, and a thread needs it to report its end, so it is
            // let go first and taken again before the request table is released. StopThreads also
            // sets m_bStopping, so StartWorkers answers VHERR_TM_STOPPED afterwards.
            lock.Release();
            StopThreads();
            lock.Take();
            ReleaseTable(&m_Requests);
            return status;
        }
    }
    return NOERROR;
}

STATUS CVH_UT_ThreadMgr::StartWorkers(WORD wMinWorkers, WORD wMaxWorkers) {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    // Workers started now would never be told to stop.
    if (m_bStopping)
        return VHERR_TM_STOPPED;
    // Running workers would be lost with their table: StopWorkers comes first.
    if (m_Workers.Entries.Get() != NULLHANDLE)
        Throw(VHERR_TM_NO_LOCK);
    // One non-zero count replaces both: 0 and 8 set the minimum to 0 and the maximum to 8, while 0
    // and 0 keep the counts from the settings.
    if (wMinWorkers != 0 || wMaxWorkers != 0) {
        m_Settings.wMinWorkers = wMinWorkers;
        m_Settings.wMaxWorkers = wMaxWorkers;
    }
    if (m_Settings.wMaxWorkers != 0) {
        // Checked again because Initialise accepts a missing procedure or queue base when its
        // maximum is 0, and the counts may have been raised just above.
        if (m_Settings.pWorkerProc == nullptr || m_Settings.pstrWorkerQueueBase == nullptr)
            Throw(VHERR_TM_INVALID_ARGUMENT);
        STATUS status = CreateWorkers();
        if (status != NOERROR)
            return status;
    }
    // Reached only when nothing failed, also with a maximum of 0, where no worker is created; a
    // failed start leaves the flag as it was.
    m_bWorkersStopped = FALSE;
    return NOERROR;
}

void CVH_UT_ThreadMgr::ReportState(WORD wGroup, WORD wThreadNumber, WORD wState) {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    if (wState < THREADMGR_STATE_NOT_STARTED || wState > THREADMGR_STATE_ENDED)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    // The mark is thread-local, so a thread must report its own end: a call from another thread
    // would silence the wrong guard. It is set before the group and number are checked, so
    // RunGuarded does not repeat a report that is refused below.
    if (wState == THREADMGR_STATE_ENDED)
        CVH_UT_ThreadLauncher::NoteEndReported();

    // The control thread has a single entry and no table; a report with another number is ignored
    // without an error.
    if (wGroup == THREADMGR_GROUP_CONTROL) {
        if (wThreadNumber == m_ControlEntry.wThreadNumber)
            m_ControlEntry.wState = wState;
        return;
    }
    if (!IsValidGroup(wGroup))
        Throw(VHERR_TM_INVALID_ARGUMENT);
    WORD wFirst = wGroup == THREADMGR_GROUP_WORKER ? THREADMGR_FIRST_WORKER : THREADMGR_FIRST_REQUEST;
    // Numbers run on from the group's first one: with 4 workers, THREADMGR_FIRST_WORKER to
    // THREADMGR_FIRST_WORKER + 3 pass and give the indexes 0 to 3.
    if (wThreadNumber < wFirst || wThreadNumber >= wFirst + GroupCount(wGroup))
        Throw(VHERR_TM_INVALID_ARGUMENT);

    ThreadTable* pTable = GroupTable(wGroup);
    WORD wIndex = wThreadNumber - wFirst;
    // A late report may find its table already released, or smaller than the settings' count. It
    // is dropped, not thrown, so the thread can still finish normally.
    if (pTable->Entries.Get() == NULLHANDLE || wIndex >= pTable->wSize)
        return;
    CVH_UT_MemLock<THREADMGR_ENTRY> entries(pTable->Entries.Get());
    if (entries.Get() == nullptr)
        Throw(VHERR_TM_TABLE_LOCK);
    THREADMGR_ENTRY& rEntry = entries.Get()[wIndex];
    // A worker that says it waits while work is still queued for it is busy with that work next:
    // counting it idle would let a pause unload the engine under it.
    if (wState == THREADMGR_STATE_IDLE && rEntry.pQueue != nullptr && rEntry.pQueue->GetCount() != 0 &&
        (rEntry.wState == THREADMGR_STATE_BUSY || rEntry.wState == THREADMGR_STATE_STARTED))
        return;
    rEntry.wState = wState;
}

void CVH_UT_ThreadMgr::GetSelf(CVH_UT_ThreadMgr** ppManager) {
    // The control thread calls this before it serves its queue: it waits here for whoever holds
    // the lock, and a DWORD thrown here makes it give up.
    CVH_UT_ThreadMgrLock lock(m_pLock);
    if (ppManager == nullptr)
        Throw(VHERR_TM_INVALID_ARGUMENT);
    *ppManager = m_pSelf;
}

void CVH_UT_ThreadMgr::Resume() {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    m_bPaused = FALSE;
}

void CVH_UT_ThreadMgr::StopWorkers() {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    // Set before the stop, because StopWorkerThreads is handed the lock and may let it go while it
    // sleeps; whoever takes it meanwhile already finds the workers marked as stopped.
    m_bWorkersStopped = TRUE;
    if (m_Workers.Entries.Get() != NULLHANDLE)
        StopWorkerThreads(lock);
    // With the table gone, StartWorkers passes its check for running workers and can build a new
    // one.
    ReleaseTable(&m_Workers);
}

void CVH_UT_ThreadMgr::StopThreads() {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    m_bStopping = TRUE;
    // The handle tests let this run on a manager that is only partly set up, as when Initialise
    // fails to start the control thread. The tables stay allocated here; FreeHandles or the
    // destructor releases them.
    if (m_Workers.Entries.Get() != NULLHANDLE) {
        m_bWorkersStopped = TRUE;
        StopWorkerThreads(lock);
    }
    if (m_Requests.Entries.Get() != NULLHANDLE)
        StopRequestThreads(lock);
    if (m_Settings.wTaskType == THREADMGR_TASK_ONACCESS || m_Settings.wTaskType == THREADMGR_TASK_ONDEMAND)
        StopControlThread(lock);
}

void CVH_UT_ThreadMgr::FreeHandles() {
    CVH_UT_ThreadMgrLock lock(m_pLock);
    ReleaseTable(&m_Workers);
    ReleaseTable(&m_Requests);
    // Covers a start block that the control thread never took.
    CVH_UT_ThreadStart::FreeUntaken(&m_hControlStartBlock);
}

WORD CVH_UT_ThreadMgr::GroupCount(WORD wGroup) const {
    // Whatever is not the worker group counts as the request group, here and in GroupTable, so a
    // caller has to rule out other values first, as ReportState does with IsValidGroup.
    return wGroup == THREADMGR_GROUP_WORKER ? m_Settings.wMaxWorkers : m_Settings.wRequestThreads;
}

CVH_UT_ThreadMgr::ThreadTable* CVH_UT_ThreadMgr::GroupTable(WORD wGroup) {
    return wGroup == THREADMGR_GROUP_WORKER ? &m_Workers : &m_Requests;
}

void CVH_UT_ThreadMgr::WriteConsoleMessage(STATUS msg) {
    CVH_UT_String strText;
    try {
        if (m_pMessages != nullptr)
            strText = m_pMessages->GetMessage(msg);
    } catch (...) {
        strText.Empty(); // the texts are busy: the line below still tells what happened
    }
    const char* pszText = strText.GetLMBCS();
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    // Without a text the number is printed in at least four digits, 0x12 as 0x0012.
    if (pszText != nullptr && *pszText != 0)
        AddInLogMessageText("%s", NOERROR, pszText);
    else
        AddInLogMessageText("Thread manager: message 0x%04X", NOERROR, static_cast<unsigned>(msg));
}
