// The pool of threads of one task: workers with numbered queues that take work tickets, request
// threads started for one request each, and, in the scanners, the thread-control thread.
#pragma once
#include <memory>
#include <vector>
#include "notesrt/global.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "CVH_UT_ThreadLauncher.h"
#include "CVH_UT_ThreadMgrDefs.h"

class CVH_UT_AULog;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
class CVH_UT_String;
class CVH_UT_ThreadMgrLock;
struct THREADMGR_CONTROL_VALUES;

// Every public operation but the constructor takes the task's lock for its whole work (letting it go
// only while it sleeps) and throws, as bare DWORDs, VHERR_TM_NO_LOCK before Initialise gave a lock
// and VHERR_TM_INVALID_ARGUMENT for invalid arguments; the lock is released before anything is thrown.
// StopThreads must have run before the manager is deleted: the threads hold its address.
class CVH_UT_ThreadMgr {
  public:
    CVH_UT_ThreadMgr();
    ~CVH_UT_ThreadMgr();
    CVH_UT_ThreadMgr(const CVH_UT_ThreadMgr&) = delete;
    CVH_UT_ThreadMgr& operator=(const CVH_UT_ThreadMgr&) = delete;

    // Keeps the texts, the lock (the task's) and the context, copies the settings, sets up the
    // request threads and, for the scanners, starts the control thread.  0 or a status.
    STATUS Initialise(CVH_UT_MsgString* pMessages, CVH_UT_Mutex* pLock, const THREADMGR_SETTINGS* pSettings,
                      void* pContext, DWORD dwQueueLimit = THREADMGR_DEFAULT_QUEUE_LIMIT);
    // Non-zero counts replace the settings' counts; starts the minimum of workers.  0 or a status;
    // throws VHERR_TM_NO_MEMORY when no worker could be started.
    STATUS StartWorkers(WORD wMinWorkers, WORD wMaxWorkers);
    // Hands the ticket to a thread of the group: 0, VHERR_TM_STOPPED, VHERR_TM_PAUSED, VHERR_TM_BUSY
    // or the status of a thread start.  The ticket stays the caller's unless 0 is returned.
    STATUS PostRequest(WORD wGroup, const THREADMGR_TICKET* pTicket);
    // 0 when PostRequest would find a thread now, else what it would answer.
    STATUS CanPost(WORD wGroup);
    // Called by the threads with their group and number.
    void ReportState(WORD wGroup, WORD wThreadNumber, WORD wState);
    void GetSelf(CVH_UT_ThreadMgr** ppManager);
    // TRUE once every worker is idle (no more work is handed out until Resume); FALSE when they did
    // not become idle in time, and then the manager is not paused.
    BOOL Pause();
    void Resume();
    // Stops the workers and frees their table; StartWorkers may start them again.
    void StopWorkers();
    // Stops every thread of the manager.
    void StopThreads();
    // Frees the tables and start-block arrays (at the task's end, after StopThreads).
    void FreeHandles();

    // The control thread of the scanners.
    static unsigned ControlThread(MEMHANDLE* phStartBlock);
    // The task's values for the control thread, before Initialise; without them the control thread
    // only waits for its stop.
    void SetControlValues(THREADMGR_CONTROL_VALUES* pValues) { m_pControlValues = pValues; }

    // For tests: shorter waits, and a thread creation that fails on purpose.  Before Initialise.
    void SetTimings(const THREADMGR_TIMINGS& rTimings) { m_Timings = rTimings; }
    const THREADMGR_TIMINGS& GetTimings() const { return m_Timings; }
    void SetThreadCreator(THREADMGR_CREATE_THREAD pfnCreate) { m_Launcher.SetCreator(std::move(pfnCreate)); }
    WORD GetTaskType() const { return m_Settings.wTaskType; }
    // The context given to Initialise (the scanners' work table).
    void* GetContext() const { return m_pContext; }

  private:
    // The control thread's transitions and its watch of the coordination block
    // (CVH_UT_ThreadMgrTransitions.cpp, CVH_UT_ThreadMgrCoordination.cpp).
    static void PauseForAV(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText, WORD* pwState,
                           DWORD* pbResult);
    static void ResumeAfterAV(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText, WORD* pwState,
                              DWORD* pbResult);
    static void PauseForAntiSpam(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText, WORD* pwState,
                                 DWORD* pbResult);
    static void ResumeAfterAntiSpam(const THREADMGR_STARTBLOCK& rStart, CVH_UT_String& rstrText,
                                    WORD* pwState, DWORD* pbResult);
    static void CheckCoordinationBlock(const THREADMGR_STARTBLOCK& rStart, CVH_UT_ThreadMgr* pManager,
                                       CVH_UT_String& rstrPaused, CVH_UT_String& rstrRunning,
                                       CVH_UT_AULog* pLog, WORD* pwAVState, DWORD* pbAVResult,
                                       WORD* pwASState, DWORD* pbASResult);
    STATUS LoadAntiSpamEngine(BOOL bConsoleLine);
    void ReportVersions();

    // One table of thread entries and the start-block slots of its threads.
    struct ThreadTable {
        CVH_UT_NotesMemory Entries;
        std::unique_ptr<MEMHANDLE[]> pStartBlocks;
        WORD wSize = 0; // entries allocated (the group's count may shrink below it)
    };
    // A table given up while some of its threads still ran: kept until the manager goes.
    struct LeftTable {
        MEMHANDLE hEntries;
        std::unique_ptr<MEMHANDLE[]> pStartBlocks;
        WORD wSize;
    };

    // Starting (CVH_UT_ThreadMgrStart.cpp).
    STATUS CreateRequestThreads();
    STATUS CreateWorkers();
    STATUS StartMinimumWorkers(THREADMGR_ENTRY* pEntries, WORD* pwStarted);
    STATUS StartWorker(THREADMGR_ENTRY* pEntry, WORD wIndex);
    STATUS StartRequestThread(THREADMGR_ENTRY* pEntry, WORD wIndex, const THREADMGR_TICKET& rTicket);
    STATUS StartControlThread();
    STATUS StartThread(THREADMGR_ENTRY* pEntry, MEMHANDLE* phSlot, THREADMGR_PROC pProc, DWORD dwStackSize,
                       void* pContext, const THREADMGR_TICKET& rTicket);
    STATUS BeginThread(THREADMGR_PROC pProc, DWORD dwStackSize, MEMHANDLE* phSlot, WORD wGroup, WORD wNumber);
    static STATUS SetUpTable(ThreadTable* pTable, WORD wCount, WORD wGroup, WORD wFirstNumber,
                             const CVH_UT_String* pstrQueueBase);

    // Posting (CVH_UT_ThreadMgrPost.cpp).
    STATUS FindFreeWorker(WORD wGroup);
    STATUS PostToWorker(THREADMGR_ENTRY* pEntry, WORD wIndex, const THREADMGR_TICKET& rTicket);
    STATUS PostWork(THREADMGR_ENTRY* pEntry, const THREADMGR_TICKET& rTicket);
    BOOL HasRoom(const THREADMGR_ENTRY& rEntry) const;

    // Stopping (CVH_UT_ThreadMgrStop.cpp).
    BOOL StopWorkerThreads(CVH_UT_ThreadMgrLock& rLock);
    BOOL StopRequestThreads(CVH_UT_ThreadMgrLock& rLock);
    void StopControlThread(CVH_UT_ThreadMgrLock& rLock);
    static void DeleteEntryObjects(THREADMGR_ENTRY* pEntry);
    void ReleaseTable(ThreadTable* pTable);
    static void FreeLeftTable(LeftTable* pTable);
    void WriteConsoleMessage(STATUS msg);

    WORD GroupCount(WORD wGroup) const;
    ThreadTable* GroupTable(WORD wGroup);

    THREADMGR_SETTINGS m_Settings{};
    THREADMGR_ENTRY m_ControlEntry{};
    MEMHANDLE m_hControlStartBlock = NULLHANDLE; // the control thread's start-block slot
    ThreadTable m_Workers;
    ThreadTable m_Requests;
    DWORD m_bPaused = FALSE;
    DWORD m_bStopping = FALSE;
    DWORD m_bWorkersStopped = TRUE;
    CVH_UT_MsgString* m_pMessages = nullptr;
    void* m_pContext = nullptr;
    CVH_UT_Mutex* m_pLock = nullptr;                      // the task's
    THREADMGR_CONTROL_VALUES* m_pControlValues = nullptr; // the task's
    CVH_UT_ThreadMgr* m_pSelf = nullptr;
    DWORD m_dwRotation = 0;
    DWORD m_dwQueueLimit = THREADMGR_DEFAULT_QUEUE_LIMIT;

    THREADMGR_TIMINGS m_Timings;
    CVH_UT_ThreadLauncher m_Launcher;
    std::vector<LeftTable> m_LeftTables;
};

// A task's stop: the manager's threads stopped and its handles freed (a stop that throws is passed
// over), then the manager destroyed.  Nothing without one.
void StopThreadManager(std::unique_ptr<CVH_UT_ThreadMgr>* ppManager);
