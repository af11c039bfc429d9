// The on-demand task's start and stop: the task-wide objects in their order, the claim of the one
// on-demand instance of the server (taken over from a run that died), and the tear-down.
#include <new>
#include "notesrt/addin.h"
#include "notesrt/attach.h"
#include "notesrt/nsfnote.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_OD_Settings.h"
#include "CVH_OD_Task.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "scantasks/common/worker/CVH_UT_NotesEntryPoints.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "taskservices/CVH_UT_ThreadStart.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "scantasks/common/worker/CVH_UT_ScanTaskParts.h"
#include "base/diag/CVH_UT_Settings.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Builds the task's objects, claims the server's single on-demand instance and takes everything
// down again. StartTask returns at the first failure and leaves what it has built so far;
// TerminateTask copes with such a half-built task through its null checks and the m_b flags. The
// scan thread is set up before the job exists, which works because it first waits for a start
// message, and the handlers send that only in answer to requests. TerminateTask ends the threads
// first, then frees what they used.
constexpr WORD kProgramId = 2;
constexpr WORD kQueueHigh = 1;
constexpr WORD kQueueRequests = 2;
constexpr const char kWorkerQueueBase[] = "KVG$MQ_SCD";

unsigned OnDemandScanThread(MEMHANDLE* phStartBlock);

// The queue set reads each message into a zero-filled buffer of at least this size.
static_assert(VH_MAX_QUEUE_MSG >= OD_REQUEST_BUFFER);

// Ties the shared task skeleton to this scanner. The command numbers 1 to 5 are the cases of
// OnCommand, and the queue IDs are what OnRequest receives. The high-priority queue is placed
// before the console and the scan requests after it.
const ADDIN_TASK_DESCRIPTION kDescription{
    .program = {VH_MSG_PROG_OD, TRACE_PROG_OD, VH_PROGID_ODSCAN},
    .texts = {.pszNoMemory = "Unable to allocate memory for messages, unable to continue",
              .pszUnusable = "Unable to initialise on-demand localised messages"},
    .lines = {0x3765, 0x3766, 0x3343, 0x3344, 0x3347, 0x3348, 0x3349},
    .failures = {0x3303, 0x378B},
    .commands = {{1, 0x3310, FALSE, 0, 0},
                 {2, 0x330E, FALSE, 0, 0},
                 {3, 0x330F, FALSE, 0, 0},
                 {4, 0x3313, FALSE, 0, 0},
                 {5, 0x3314, FALSE, 0, 0}},
    .queues = {{kQueueHigh, "KVG$MQ_OD_HP", VH_ORDER_BEFORE_CONSOLE},
               {kQueueRequests, "KVG$MQ_OD", VH_ORDER_AFTER_CONSOLE}}};

unsigned OnDemandScanThread(MEMHANDLE* phStartBlock) {
    THREADMGR_STARTBLOCK start{};
    // Without a context there is no task to run, and the static_cast below would be used on null;
    // the thread logs that and ends.
    if (phStartBlock == nullptr || !CVH_UT_ThreadStart::TakeStartBlock(phStartBlock, &start) ||
        start.pContext == nullptr) {
        AddInLogMessageText("%s", NOERROR,
                            "Talvex On-Demand Scanner: the scan thread was started without its task");
        return 0;
    }
    CVH_UT_Session session;
    // The thread makes Notes calls of its own, so its session is set up before ScanThread and
    // ended after the state report.
    session.InitNotesThreadSession();
    static_cast<CVH_OD_Task*>(start.pContext)->ScanThread();
    if (start.pManager != nullptr)
        start.pManager->ReportState(start.wGroup, start.wThreadNumber, THREADMGR_STATE_ENDED);
    session.Term();
    return 0;
}

} // namespace

STATUS CVH_OD_ClientLink::GetLastScanValues(std::vector<std::string>* pValues) {
    CVH_CM_Config config;
    // Values are appended to the caller's vector, and a failure here or in GetItem leaves it
    // untouched.
    if (STATUS status = m_pClient->GetServerSpecificConfig(&config); status != NOERROR)
        return status;
    CVH_CM_Item* pItem = nullptr;
    if (STATUS status = config.GetItem(CVH_UT_String("LastODScanDate"), &pItem); status != NOERROR)
        return status;
    for (WORD i = 0; pItem != nullptr && i < pItem->GetCount(); ++i) {
        CVH_UT_String strValue(*pItem->GetTextValue(i));
        // Building a std::string from a null pointer is undefined, so a value without native text
        // becomes an empty string and the number of values still matches the item.
        const char* psz = strValue.GetNative();
        pValues->emplace_back(psz != nullptr ? psz : "");
    }
    return NOERROR;
}

STATUS CVH_OD_ClientLink::SetScanStart(NOTEID noteId, const TIMEDATE& tdStart) {
    // A TIMEDATE is two 32-bit halves, and they are passed in the order of Innards.
    return m_pClient->SetODScanStartDate(noteId, tdStart.Innards[0], tdStart.Innards[1]);
}

CVH_OD_Task::CVH_OD_Task() : m_Task(kDescription, *this) {}

CVH_OD_Task::~CVH_OD_Task() {
    // May follow an earlier StopTask, so TerminateTask has to stand being run twice.
    TerminateTask();
}

STATUS CVH_OD_Task::Run() {
    return m_Task.Run();
}

STATUS CVH_OD_Task::OnRequest(WORD wQueueID, const BYTE* pMessage) {
    if (wQueueID == kQueueHigh)
        return OnHighPriority(pMessage);
    // Views the message as a full request array whatever its sent length. The assertion on
    // VH_MAX_QUEUE_MSG makes that legal, and the bytes beyond a short message read as zero.
    return OnScanRequest(*reinterpret_cast<const BYTE(*)[OD_REQUEST_BUFFER]>(pMessage));
}

STATUS CVH_OD_Task::ClaimInstance() {
    SCANTASK_TAKEOVER takeOver;
    const STATUS status =
        ClaimScanInstance(m_Mark, *m_pClient, m_pSlotFile.get(), &ConfigSlotFileHeader::dwOnDemandRunning,
                          kProgramId, {0x378D, 0x3783}, &takeOver);
    if (status != NOERROR)
        return status;
    m_bTakeOver = takeOver.bTakeOver;
    // Running and paused are the states this task sets once StartTask is through, and so after it
    // registered with the update side. A run that died earlier, for example while logged on, is
    // taken over but not counted as registered.
    m_bDeadRunRegistered = takeOver.bTakeOver && (takeOver.wDeadStatus == TASK_STATUS_RUNNING ||
                                                  takeOver.wDeadStatus == TASK_STATUS_PAUSED);
    // Set last: from here on OnStartFailed may write a status and TerminateTask may clear the
    // running mark.
    m_bInstanceOwned = TRUE;
    return NOERROR;
}

// The dead run's on-demand entries would keep the first scan's waits waiting for ever.
void CVH_OD_Task::TakeOver() {
    Console(0x37A0);
    m_pTable->CleanupOnDemand();
}

STATUS CVH_OD_Task::LoadEngine() {
    return LoadScanEngine(m_Task.Messages(), &m_pEngine, 0x334B, 0x334C);
}

STATUS CVH_OD_Task::StartThreadManager() {
    CVH_CM_Config server;
    // If the server document cannot be read the null pointer selects the defaults, one worker and
    // no in-memory limit value, so the task still starts.
    const OD_WORKERS workers =
        OD_ReadWorkers(m_pClient->GetServerSpecificConfig(&server) == NOERROR ? &server : nullptr);
    m_wMinWorkers = workers.wMin;
    m_wMaxWorkers = workers.wMax;
    m_WorkerContext.dwInMemoryLimitKB = workers.dwInMemoryLimitKB;
    BindScanWorkers({&m_Sessions, m_Task.Messages(), m_pEngine.get(), m_pAUComms.get(), m_pSlotFile.get()},
                    &m_WorkerContext, &m_ControlValues);
    BindNotesEntryPoints(&m_WorkerContext);
    // The context that goes with this callback is filled in by StartTask once the job exists; no
    // worker runs before the first scan.
    m_WorkerContext.pfnChained = ScanNoteCallback;
    m_strWorkerQueueBase = CVH_UT_String(kWorkerQueueBase);
    m_pThreadLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("DT"), SCANTASK_MUTEX_WAIT_MS);
    // The settings keep the addresses of the queue base and the worker context, which is why both
    // are members and not locals.
    THREADMGR_SETTINGS settings = ScanWorkerSettings(THREADMGR_TASK_ONDEMAND, m_wMinWorkers, m_wMaxWorkers,
                                                     &m_strWorkerQueueBase, &m_WorkerContext);
    // One request thread runs the scan requests one at a time.
    settings.wRequestThreads = 1;
    settings.pRequestProc = OnDemandScanThread;
    // OnDemandScanThread casts this back from an untyped pointer, so it must be exactly a
    // CVH_OD_Task pointer.
    settings.pRequestContext = this;
    m_pThreadMgr = std::make_unique<CVH_UT_ThreadMgr>();
    m_pThreadMgr->SetControlValues(&m_ControlValues);
    const WORD wWorkload = OD_QueueWorkload(CVH_UT_Settings::Long(TxSetting::VHX_OD_Q_WORKLOAD));
    if (STATUS status = m_pThreadMgr->Initialise(m_Task.Messages(), m_pThreadLock.get(), &settings,
                                                 m_pTable.get(), wWorkload);
        status != NOERROR)
        return status;
    // One empty ticket is posted for the one request thread. Scans are not tickets: they reach
    // that thread later through its start queue.
    const THREADMGR_TICKET empty{};
    if (m_pThreadMgr->PostRequest(THREADMGR_GROUP_REQUEST, &empty) != NOERROR)
        return 0x3791;
    return NOERROR;
}

STATUS CVH_OD_Task::StartTask() {
    m_pShared = std::make_unique<CVH_UT_WipShared>();
    if (STATUS status = m_pShared->Open(FALSE); status != NOERROR)
        return status;
    m_pSlotFile = std::make_unique<CVH_CM_SlotFile>();
    if (STATUS status = m_pSlotFile->Open(); status != NOERROR)
        return status;
    m_pClient = std::make_unique<CVH_CM_ODInterface>(m_pSlotFile.get());
    // Claimed before the logon, so a second instance is turned away without logging on.
    if (STATUS status = ClaimInstance(); status != NOERROR)
        return status;
    if (m_pClient->Logon(kProgramId) != NOERROR)
        return 0x3783;
    m_pLink = std::make_unique<CVH_OD_ClientLink>(m_pClient.get());
    if (STATUS status = LoadEngine(); status != NOERROR)
        return status;
    m_pConfigLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("CD"), SCANTASK_MUTEX_WAIT_MS);
    m_pConfigCache = std::make_unique<CVH_CM_ConfigCache>(m_pConfigLock.get(), m_pClient.get());
    m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONDEMAND, m_pShared->Header(), m_pShared->Mutex(),
                                                 nullptr, m_pConfigCache.get(), m_pSlotFile.get());
    // A constructor has no status to return, so a table that does not report the type asked for is
    // treated as a failed start.
    if (m_pTable->GetType() != WIP_TYPE_ONDEMAND)
        return 0x3303;
    // The earliest point at which the table exists, and before any scan of this run can add
    // entries that the cleanup would remove.
    if (m_bTakeOver)
        TakeOver();
    m_pAUComms = std::make_unique<CVH_UT_AUCommunication>();
    if (STATUS status = m_pAUComms->Create(); status != NOERROR)
        return status;
    m_pAUComms->UpdateEngineInfo(m_pEngine.get());
    RegisterScanTask(m_pAUComms.get(), m_bDeadRunRegistered);
    // Recorded before StartThreadManager, so a failure there still leads to unregistering.
    m_bRegistered = TRUE;
    if (STATUS status = StartThreadManager(); status != NOERROR)
        return status;
    // Comes after the thread manager because the job takes a pointer to it; &m_Flags is how stop
    // and pause reach a running scan.
    m_pJob = std::make_unique<CVH_OD_Scan>(m_pTable.get(), m_pThreadMgr.get(), m_pConfigCache.get(),
                                           m_pLink.get(), &m_Flags, m_Task.Messages());
    // Completes the callback set in StartThreadManager. It must be in place before the first
    // StartWorkers.
    m_WorkerContext.pChainedContext = m_pJob.get();
    m_pRescanClient = std::make_unique<CVH_OD_RescanClient>(m_pClient.get(), m_pEngine.get());
    m_pJob->SetRescanSource(m_pRescanClient.get());
    m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(2);
    m_pProfiles->DeleteOldProfiles();
    m_OutbreakLink.Bind(&m_WorkerContext);
    return NOERROR;
}

void CVH_OD_Task::TerminateTask() {
    // Raised before the threads are stopped so that the scan thread leaves its loop; on a failed
    // start no OnLoopEnded need have done it.
    m_Flags.dwScanEnded = 1;
    StopThreadManager(&m_pThreadMgr);
    m_pThreadLock.reset();
    // Comes after the thread manager has stopped, because the workers scan with this engine.
    if (m_pEngine != nullptr)
        m_pEngine->Unload();
    m_pEngine.reset();
    m_pJob.reset();
    m_pRescanClient.reset();
    // Entries left in the shared table would outlast this task, so they are removed while the
    // table and its shared memory are still there.
    if (m_pTable != nullptr)
        m_pTable->CleanupOnDemand();
    m_pTable.reset();
    m_pConfigCache.reset();
    m_pConfigLock.reset();
    m_pLink.reset();
    m_pClient.reset(); // gives the task's status entry back
    // The view is null if the slot file never opened, and without the claim the mark belongs to
    // another instance. The atomic store lets other processes that map the file see a whole value.
    if (m_pSlotFile != nullptr && m_pSlotFile->GetView() != nullptr && m_bInstanceOwned)
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwOnDemandRunning, 0, __ATOMIC_SEQ_CST);
    // A second call must not clear the mark again, as a new instance may have claimed it in the
    // meantime.
    m_bInstanceOwned = FALSE;
    if (m_pAUComms != nullptr && m_bRegistered)
        m_pAUComms->RegisterScanner(FALSE);
    m_bRegistered = FALSE;
    m_pAUComms.reset();
    m_pProfiles.reset();
    m_OutbreakLink.Release(&m_WorkerContext); // the workers have stopped
    if (m_Mark.IsHeld())
        m_Mark.Release();
    // Goes near the end because the client, the table and the mark cleared above all use it.
    m_pSlotFile.reset();
    m_pShared.reset();
}
