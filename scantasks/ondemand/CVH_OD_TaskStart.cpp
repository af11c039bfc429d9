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
#include "avengine/CVH_UT_EnginePath.h"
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
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

constexpr DWORD kMutexWaitMs = 10000;
constexpr WORD kProgramId = 2;
constexpr WORD kQueueHigh = 1;
constexpr WORD kQueueRequests = 2;
constexpr const char kWorkerQueueBase[] = "KVG$MQ_SCD";

unsigned OnDemandScanThread(MEMHANDLE* phStartBlock);

STATUS CommandCallback(WORD wCommand, CVH_UT_String*, uintptr_t dwContext) {
    if (dwContext == 0)
        return NOERROR;
    return reinterpret_cast<CVH_OD_Task*>(dwContext)->OnCommand(wCommand);
}

STATUS HighCallback(WORD, void* pMessage, uintptr_t dwContext) {
    return reinterpret_cast<CVH_OD_Task*>(dwContext)->OnHighPriority(static_cast<const BYTE*>(pMessage));
}

// The queue set reads each message into a zero-filled buffer of at least this size.
static_assert(VH_MAX_QUEUE_MSG >= OD_REQUEST_BUFFER);

STATUS RequestCallback(WORD, void* pMessage, uintptr_t dwContext) {
    return reinterpret_cast<CVH_OD_Task*>(dwContext)->OnRequest(
        *static_cast<const BYTE(*)[OD_REQUEST_BUFFER]>(pMessage));
}

const char* TextsFailure(int iStatus) {
    switch (iStatus) {
    case MSGFILE_CANNOT_OPEN:
        return "Unable to open messages.drv from common path";
    case MSGFILE_BAD_BANNER:
        return "Invalid signature in messages.drv";
    case MSGFILE_NO_PROGRAM:
        return "Invalid program code passed";
    case MSGFILE_BAD_CHECKSUM:
        return "None/Invalid checksum in messages.drv";
    case MSGSTRING_NO_MEMORY:
        return "Unable to allocate memory for messages";
    case MSGSTRING_NO_COMMON_PATH:
        return "Unable to get the common path from notes.ini";
    default:
        return "Undefined error";
    }
}

unsigned OnDemandScanThread(MEMHANDLE* phStartBlock) {
    THREADMGR_STARTBLOCK start{};
    if (phStartBlock == nullptr || !CVH_UT_ThreadStart::TakeStartBlock(phStartBlock, &start) ||
        start.pContext == nullptr) {
        AddInLogMessageText("%s", NOERROR,
                            "Talvex On-Demand Scanner: the scan thread was started without its task");
        return 0;
    }
    CVH_UT_Session session;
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
    if (STATUS status = m_pClient->GetServerSpecificConfig(&config); status != NOERROR)
        return status;
    CVH_CM_Item* pItem = nullptr;
    if (STATUS status = config.GetItem(CVH_UT_String("LastODScanDate"), &pItem); status != NOERROR)
        return status;
    for (WORD i = 0; pItem != nullptr && i < pItem->GetCount(); ++i) {
        CVH_UT_String strValue(*pItem->GetTextValue(i));
        const char* psz = strValue.GetNative();
        pValues->emplace_back(psz != nullptr ? psz : "");
    }
    return NOERROR;
}

STATUS CVH_OD_ClientLink::SetScanStart(NOTEID noteId, const TIMEDATE& tdStart) {
    return m_pClient->SetODScanStartDate(noteId, tdStart.Innards[0], tdStart.Innards[1]);
}

BOOL CVH_OD_Task::InitialiseMessages() {
    m_pMessages.reset(new (std::nothrow) CVH_UT_MsgString(VH_MSG_PROG_OD, TRUE, TRUE));
    if (m_pMessages == nullptr) {
        AddInLogMessageText("%s", NOERROR, "Unable to allocate memory for messages, unable to continue");
        return FALSE;
    }
    if (m_pMessages->GetStatus() != MSGFILE_VALID) {
        AddInLogMessageText("%s", NOERROR, TextsFailure(m_pMessages->GetStatus()));
        m_pMessages.reset();
        return FALSE;
    }
    return TRUE;
}

STATUS CVH_OD_Task::SetUpQueues() {
    const uintptr_t context = reinterpret_cast<uintptr_t>(this);
    const EXTERNAL_CMD commands[] = {
        {1, 0x3310, FALSE, 0, 0, CommandCallback, context},
        {2, 0x330E, FALSE, 0, 0, CommandCallback, context},
        {3, 0x330F, FALSE, 0, 0, CommandCallback, context},
        {4, 0x3313, FALSE, 0, 0, CommandCallback, context},
        {5, 0x3314, FALSE, 0, 0, CommandCallback, context},
        {VH_TABLE_END, 0, FALSE, 0, 0, nullptr, 0},
    };
    CVH_UT_String strHigh("KVG$MQ_OD_HP"), strRequests("KVG$MQ_OD");
    MSGQUEUE_ENTRY queues[3] = {};
    queues[0] = {kQueueHigh, &strHigh, 0, 0, 0, VH_ORDER_BEFORE_CONSOLE, TRUE, HighCallback, context};
    queues[1] = {kQueueRequests, &strRequests,    0,      0, 0, VH_ORDER_AFTER_CONSOLE,
                 TRUE,           RequestCallback, context};
    CVH_UT_MsgQueues::CreateTerminater(queues, 2);
    m_pQueues = std::make_unique<CVH_UT_MsgQueues>(m_pMessages.get());
    return m_pQueues->Initialise(VH_PROGID_ODSCAN, queues, commands, CommandCallback) == NOERROR
               ? NOERROR
               : STATUS(0x378B);
}

// The presence flag, the task's status entry and its coordination registration count only while
// their task lives, and it holds its running mark for its life: with the mark free or abandoned, a
// flag still set is a dead run's, and this start takes over from it.
STATUS CVH_OD_Task::ClaimInstance() {
    BOOL bAbandoned = FALSE;
    const STATUS status = m_Mark.Take(&bAbandoned);
    if (status == VHERR_CM_MARK_HELD)
        return 0x378D; // another on-demand task lives: nothing of it is touched
    if (status != NOERROR)
        return status;
    // A table the manager has not reset yet (a fresh instance's is all zeros) tells of no dead run.
    if (!m_pClient->WaitUntilReady())
        return 0x3783;
    ConfigSlotFile* pView = m_pSlotFile->GetView();
    const WORD wSlotStatus = pView->slots[kProgramId - 1].wTaskStatus;
    DWORD dwExpected = 0;
    if (!__atomic_compare_exchange_n(&pView->header.dwOnDemandRunning, &dwExpected, 1, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ||
        wSlotStatus != TASK_STATUS_STOPPED) {
        m_bTakeOver = TRUE;
        m_bDeadRunRegistered = wSlotStatus == TASK_STATUS_RUNNING || wSlotStatus == TASK_STATUS_PAUSED;
        __atomic_store_n(&pView->header.dwOnDemandRunning, 1, __ATOMIC_SEQ_CST);
        pView->slots[kProgramId - 1].wTaskStatus = TASK_STATUS_STOPPED; // for this run's logon
    }
    m_bInstanceOwned = TRUE;
    return NOERROR;
}

// The dead run's on-demand entries would keep the first scan's waits waiting for ever.
void CVH_OD_Task::TakeOver() {
    Console(0x37A0);
    m_pTable->CleanupOnDemand();
}

STATUS CVH_OD_Task::LoadEngine() {
    CVH_UT_String strPath;
    if (!GetEngineLibraryPath(&strPath))
        return 0x334B;
    m_pEngine = std::make_unique<CVH_UT_Corvane>();
    if (m_pEngine->Initialise(strPath, m_pMessages.get(), nullptr) != 1) {
        m_pEngine.reset();
        return 0x334C;
    }
    return NOERROR;
}

STATUS CVH_OD_Task::StartThreadManager() {
    CVH_CM_Config server;
    const OD_WORKERS workers =
        OD_ReadWorkers(m_pClient->GetServerSpecificConfig(&server) == NOERROR ? &server : nullptr);
    m_wMinWorkers = workers.wMin;
    m_wMaxWorkers = workers.wMax;
    m_WorkerContext.dwInMemoryLimitKB = workers.dwInMemoryLimitKB;
    m_WorkerContext.pSessions = &m_Sessions;
    m_WorkerContext.pMessages = m_pMessages.get();
    BindNotesEntryPoints(&m_WorkerContext);
    m_WorkerContext.pEngine = m_pEngine.get();
    m_WorkerContext.pAUComms = m_pAUComms.get();
    m_WorkerContext.pSlotFile = m_pSlotFile.get();
    m_WorkerContext.pfnChained = ScanNoteCallback;
    m_ControlValues.pEngine = m_pEngine.get();
    m_ControlValues.pAUComm = m_pAUComms.get();
    m_strWorkerQueueBase = CVH_UT_String(kWorkerQueueBase);
    m_pThreadLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("DT"), kMutexWaitMs);
    const THREADMGR_SETTINGS settings{THREADMGR_TASK_ONDEMAND,
                                      m_wMaxWorkers,
                                      m_wMinWorkers,
                                      &m_strWorkerQueueBase,
                                      0,
                                      ScanWorkerThread,
                                      &m_WorkerContext,
                                      1,
                                      0,
                                      OnDemandScanThread,
                                      this};
    m_pThreadMgr = std::make_unique<CVH_UT_ThreadMgr>();
    m_pThreadMgr->SetControlValues(&m_ControlValues);
    const WORD wWorkload = OD_QueueWorkload(CVH_UT_Settings::Long(TxSetting::VHX_OD_Q_WORKLOAD));
    if (STATUS status = m_pThreadMgr->Initialise(m_pMessages.get(), m_pThreadLock.get(), &settings,
                                                 m_pTable.get(), wWorkload);
        status != NOERROR)
        return status;
    const THREADMGR_TICKET empty{};
    if (m_pThreadMgr->PostRequest(THREADMGR_GROUP_REQUEST, &empty) != NOERROR)
        return 0x3791;
    return NOERROR;
}

STATUS CVH_OD_Task::InitialiseTask() {
    if (STATUS status = SetUpQueues(); status != NOERROR)
        return status;
    m_pShared = std::make_unique<CVH_UT_WipShared>();
    if (STATUS status = m_pShared->Open(FALSE); status != NOERROR)
        return status;
    m_pSlotFile = std::make_unique<CVH_CM_SlotFile>();
    if (STATUS status = m_pSlotFile->Open(); status != NOERROR)
        return status;
    m_pClient = std::make_unique<CVH_CM_ODInterface>(m_pSlotFile.get());
    if (STATUS status = ClaimInstance(); status != NOERROR)
        return status;
    if (m_pClient->Logon(kProgramId) != NOERROR)
        return 0x3783;
    m_pLink = std::make_unique<CVH_OD_ClientLink>(m_pClient.get());
    if (STATUS status = LoadEngine(); status != NOERROR)
        return status;
    m_pConfigLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("CD"), kMutexWaitMs);
    m_pConfigCache = std::make_unique<CVH_CM_ConfigCache>(m_pConfigLock.get(), m_pClient.get());
    m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONDEMAND, m_pShared->Header(), m_pShared->Mutex(),
                                                 nullptr, m_pConfigCache.get(), m_pSlotFile.get());
    if (m_pTable->GetType() != WIP_TYPE_ONDEMAND)
        return 0x3303;
    if (m_bTakeOver)
        TakeOver();
    m_pAUComms = std::make_unique<CVH_UT_AUCommunication>();
    if (STATUS status = m_pAUComms->Create(); status != NOERROR)
        return status;
    m_pAUComms->UpdateEngineInfo(m_pEngine.get());
    if (m_bDeadRunRegistered)
        m_pAUComms->RegisterScanner(FALSE); // the dead run's registration
    m_pAUComms->RegisterScanner(TRUE);
    m_bRegistered = TRUE;
    if (STATUS status = StartThreadManager(); status != NOERROR)
        return status;
    m_pJob = std::make_unique<CVH_OD_Scan>(m_pTable.get(), m_pThreadMgr.get(), m_pConfigCache.get(),
                                           m_pLink.get(), &m_Flags, m_pMessages.get());
    m_WorkerContext.pChainedContext = m_pJob.get();
    m_pRescanClient = std::make_unique<CVH_OD_RescanClient>(m_pClient.get(), m_pEngine.get());
    m_pJob->SetRescanSource(m_pRescanClient.get());
    m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(2);
    m_pProfiles->DeleteOldProfiles();
    m_OutbreakLink.Bind(&m_WorkerContext);
    return NOERROR;
}

void CVH_OD_Task::TerminateTask() {
    m_Flags.dwScanEnded = 1;
    if (m_pThreadMgr != nullptr) {
        try {
            m_pThreadMgr->StopThreads();
            m_pThreadMgr->FreeHandles();
        } catch (DWORD) {
        }
    }
    m_pThreadMgr.reset();
    m_pThreadLock.reset();
    if (m_pEngine != nullptr)
        m_pEngine->Unload();
    m_pEngine.reset();
    m_pJob.reset();
    m_pRescanClient.reset();
    if (m_pTable != nullptr)
        m_pTable->CleanupOnDemand();
    m_pTable.reset();
    m_pConfigCache.reset();
    m_pConfigLock.reset();
    m_pLink.reset();
    m_pClient.reset(); // gives the task's status entry back
    if (m_pSlotFile != nullptr && m_pSlotFile->GetView() != nullptr && m_bInstanceOwned)
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwOnDemandRunning, 0, __ATOMIC_SEQ_CST);
    m_bInstanceOwned = FALSE;
    if (m_pAUComms != nullptr && m_bRegistered)
        m_pAUComms->RegisterScanner(FALSE);
    m_bRegistered = FALSE;
    m_pAUComms.reset();
    m_pProfiles.reset();
    m_OutbreakLink.Release(&m_WorkerContext); // the workers have stopped
    if (m_Mark.IsHeld())
        m_Mark.Release();
    m_pSlotFile.reset();
    m_pShared.reset();
    m_pQueues.reset();
}
