// The on-access task's start and stop: the task-wide objects in their order, the claim of the one
// on-access instance of the server (taken over from a run that died), and the tear-down.
#include <cstdlib>
#include <new>
#include <string>
#include "notesrt/addin.h"
#include "notesrt/attach.h"
#include "notesrt/mq.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "CVH_OA_HeldMailRescan.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_OA_ProcessNote.h"
#include "CVH_OA_Task.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "avengine/CVH_UT_EnginePath.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "base/diag/CVH_UT_Session.h"
#include "CVH_OA_SpamEngine.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

constexpr DWORD kMutexWaitMs = 10000;
constexpr WORD kProgramId = 1;
constexpr WORD CMD_HELP = 0;
constexpr WORD CMD_STATUS = 1;
constexpr const char kWorkerQueueBase[] = "KVG$MQ_SCA";

STATUS CommandCallback(WORD wCommand, CVH_UT_String*, uintptr_t dwContext) {
    if (dwContext == 0)
        return NOERROR; // a command the table does not know: the queue set answers it
    return reinterpret_cast<CVH_OA_Task*>(dwContext)->OnCommand(wCommand);
}

STATUS RequestCallback(WORD, void* pMessage, uintptr_t dwContext) {
    return reinterpret_cast<CVH_OA_Task*>(dwContext)->OnRequest(static_cast<const BYTE*>(pMessage));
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
        return "Unable to get common path from notes.ini";
    default:
        return "Undefined error";
    }
}

// A number item of the configuration, given as a number or as text; the default without it.
LONG ConfigNumber(CVH_CM_Config& rConfig, const char* pszItem, LONG lDefault) {
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return lDefault;
    if (pItem->GetType() == CM_ITEM_NUMBER || pItem->GetType() == CM_ITEM_NUMBERLIST)
        return static_cast<LONG>(pItem->GetNumberValue(0));
    if (pItem->GetType() == CM_ITEM_TEXT || pItem->GetType() == CM_ITEM_TEXTLIST) {
        CVH_UT_String strValue(*pItem->GetTextValue(0));
        const char* psz = strValue.GetNative();
        return psz != nullptr && *psz != 0 ? std::strtol(psz, nullptr, 10) : lDefault;
    }
    return lDefault;
}

BOOL ConfigFlag(CVH_CM_Config& rConfig, const char* pszItem) {
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return FALSE;
    if (pItem->GetType() == CM_ITEM_NUMBER || pItem->GetType() == CM_ITEM_NUMBERLIST)
        return pItem->GetNumberValue(0) == 1;
    return (pItem->GetType() == CM_ITEM_TEXT || pItem->GetType() == CM_ITEM_TEXTLIST) &&
           *pItem->GetTextValue(0) == "1";
}

WORD Clamped(LONG lValue, LONG lMin, LONG lMax, WORD wDefault) {
    return lValue >= lMin && lValue <= lMax ? static_cast<WORD>(lValue) : wDefault;
}

} // namespace

WORD OA_QueueWorkload(LONG lValue) {
    return Clamped(lValue, 1, 9, 4);
}

WORD OA_MonitorSetting(LONG lValue) {
    return Clamped(lValue, 1, 65535, 0);
}

BOOL CVH_OA_Task::InitialiseMessages() {
    m_pMessages.reset(new (std::nothrow) CVH_UT_MsgString(VH_MSG_PROG_OA, TRUE, TRUE));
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

STATUS CVH_OA_Task::SetUpQueues() {
    const uintptr_t context = reinterpret_cast<uintptr_t>(this);
    const EXTERNAL_CMD commands[] = {
        {CMD_HELP, 0x3313, FALSE, 0, 0, CommandCallback, context},
        {CMD_STATUS, 0x3314, FALSE, 0, 0, CommandCallback, context},
        {VH_TABLE_END, 0, FALSE, 0, 0, nullptr, 0},
    };
    CVH_UT_String strQueue(OA_QUEUE_NAME);
    MSGQUEUE_ENTRY queues[2] = {};
    queues[0] = {0, &strQueue, 0, 0, 0, VH_ORDER_BEFORE_CONSOLE, TRUE, RequestCallback, context};
    CVH_UT_MsgQueues::CreateTerminater(queues, 1);
    m_pQueues = std::make_unique<CVH_UT_MsgQueues>(m_pMessages.get());
    return m_pQueues->Initialise(VH_PROGID_OASCAN, queues, commands, CommandCallback) == NOERROR
               ? NOERROR
               : STATUS(VHMSG_OA_NO_QUEUES);
}

// The instance flag, the task's status entry and its coordination registration count only while
// their task lives, and it holds its running mark for its life: with the mark free or abandoned, a
// flag still set is a dead run's, and this start takes over from it.
STATUS CVH_OA_Task::ClaimInstance() {
    BOOL bAbandoned = FALSE;
    const STATUS status = m_Mark.Take(&bAbandoned);
    if (status == VHERR_CM_MARK_HELD)
        return VHMSG_OA_ALREADY_RUNNING;
    if (status != NOERROR)
        return status;
    // A table the manager has not reset yet (a fresh instance's is all zeros) tells of no dead run.
    if (!m_pClient->WaitUntilReady())
        return VHERR_OA_NO_LOGON;
    ConfigSlotFile* pView = m_pSlotFile->GetView();
    const WORD wSlotStatus = pView->slots[kProgramId - 1].wTaskStatus;
    DWORD dwExpected = 0;
    if (!__atomic_compare_exchange_n(&pView->header.dwOnAccessRunning, &dwExpected, 1, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ||
        wSlotStatus != TASK_STATUS_STOPPED) {
        m_bTakeOver = TRUE;
        m_bDeadRunRegistered = wSlotStatus == TASK_STATUS_RUNNING;
        __atomic_store_n(&pView->header.dwOnAccessRunning, 1, __ATOMIC_SEQ_CST);
        // The dead run's entry, given back so that this run can log on to it.
        pView->slots[kProgramId - 1].wTaskStatus = TASK_STATUS_STOPPED;
    }
    m_bInstanceOwned = TRUE;
    return NOERROR;
}

// Requests written for the dead run are dropped by their generation, its entries discarded.
void CVH_OA_Task::TakeOver() {
    Console(VHMSG_OA_TAKEOVER);
    m_pTable->NextGeneration();
    m_pTable->DiscardDeadRunEntries();
}

void CVH_OA_Task::ReadSettings() {
    m_wThroughputMinutes = OA_MonitorSetting(CVH_UT_Settings::Long(TxSetting::THROUGHPUT_MONITOR));
    m_wOutstandingTurns = OA_MonitorSetting(CVH_UT_Settings::Long(TxSetting::OUTSTANDING_WORK_MONITOR));
    m_wWorkload = OA_QueueWorkload(CVH_UT_Settings::Long(TxSetting::OA_Q_WORKLOAD));
    if (!m_bAntiVirus) {
        m_wMinWorkers = 1;
        const LONG lThreads = CVH_UT_Settings::Long(TxSetting::ZBX_SCANTHREADS);
        m_wMaxWorkers = lThreads > 0 && lThreads <= THREADMGR_MAX_THREADS ? static_cast<WORD>(lThreads) : 4;
        return;
    }
    CVH_CM_Config config;
    if (m_pClient->GetServerSpecificConfig(&config) != NOERROR)
        return; // one worker, nothing in memory, no incremental scanning
    const LONG lMin = ConfigNumber(config, "MinNoOfThreads", 1);
    m_wMinWorkers = Clamped(lMin, 1, THREADMGR_MAX_THREADS, 1);
    m_wMaxWorkers = Clamped(ConfigNumber(config, "MaxNoOfThreads", m_wMinWorkers), 1, THREADMGR_MAX_THREADS,
                            m_wMinWorkers);
    if (m_wMaxWorkers < m_wMinWorkers)
        m_wMaxWorkers = m_wMinWorkers;
    vhTrace(VHXOASCAN, DBG_INFO, "Minimum/Maximum number of threads (%d/%d)", m_wMinWorkers, m_wMaxWorkers);
    if (ConfigFlag(config, "InMemoryFlag"))
        m_WorkerContext.dwInMemoryLimitKB = static_cast<DWORD>(ConfigNumber(config, "MaxInMemorySizeK", 0));
    m_bIncremental = ConfigFlag(config, "EnableOAIncrementalFlag");
    if (m_bIncremental)
        vhTrace(VHXOASCAN, DBG_INFO, "OnAccess Incremental Scanning enabled");
}

STATUS CVH_OA_Task::LoadEngine() {
    CVH_UT_String strPath;
    if (!GetEngineLibraryPath(&strPath))
        return VHERR_OA_NO_ENGINE_PATH;
    m_pEngine = std::make_unique<CVH_UT_Corvane>();
    if (m_pEngine->Initialise(strPath, m_pMessages.get(), nullptr) != 1) {
        m_pEngine.reset();
        return VHERR_OA_ENGINE_FAILED;
    }
    return NOERROR;
}

STATUS CVH_OA_Task::StartWorkers() {
    m_WorkerContext.pSessions = &m_Sessions;
    m_WorkerContext.pMessages = m_pMessages.get();
    m_WorkerContext.pfnOpenNote = NSFNoteOpenExt;
    m_WorkerContext.pfnExtract = NSFNoteExtractWithCallback;
    m_WorkerContext.pEngine = m_pEngine.get();
    m_WorkerContext.pAUComms = m_pAUComms.get();
    m_WorkerContext.pSlotFile = m_pSlotFile.get();
    m_ControlValues.pEngine = m_pEngine.get();
    m_ControlValues.pAUComm = m_pAUComms.get();
    m_pSpamEngine = std::make_unique<CVH_OA_SpamEngine>(&m_WorkerContext, m_pClient.get());
    m_ControlValues.pServices = m_pSpamEngine.get();
    m_strWorkerQueueBase = CVH_UT_String(kWorkerQueueBase);
    m_pThreadLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("AT"), kMutexWaitMs);
    const THREADMGR_SETTINGS settings{THREADMGR_TASK_ONACCESS,
                                      m_wMaxWorkers,
                                      m_wMinWorkers,
                                      &m_strWorkerQueueBase,
                                      0,
                                      ScanWorkerThread,
                                      &m_WorkerContext,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr};
    m_pThreadMgr = std::make_unique<CVH_UT_ThreadMgr>();
    m_pThreadMgr->SetControlValues(&m_ControlValues);
    if (STATUS status = m_pThreadMgr->Initialise(m_pMessages.get(), m_pThreadLock.get(), &settings,
                                                 m_pTable.get(), m_wWorkload);
        status != NOERROR)
        return status;
    return m_pThreadMgr->StartWorkers(m_wMinWorkers, m_wMaxWorkers);
}

STATUS CVH_OA_Task::InitialiseTask() {
    m_bAntiVirus = IsProductInstalled(VH_PRODUCT_ANTIVIRUS);
    m_bAntiSpam = IsProductInstalled(VH_PRODUCT_ANTISPAM);
    if (STATUS status = SetUpQueues(); status != NOERROR)
        return status;
    m_pShared = std::make_unique<CVH_UT_WipShared>();
    if (STATUS status = m_pShared->Open(FALSE); status != NOERROR)
        return status;
    m_pSlotFile = std::make_unique<CVH_CM_SlotFile>();
    BOOL bFirst = FALSE;
    if (STATUS status = m_pSlotFile->Open(&bFirst); status != NOERROR)
        return status;
    if (bFirst) // made here: its zeros would read as this task logged on
        m_pSlotFile->GetView()->slots[kProgramId - 1].wTaskStatus = TASK_STATUS_STOPPED;
    m_pClient = std::make_unique<CVH_CM_OAInterface>(m_pSlotFile.get());
    if (STATUS status = ClaimInstance(); status != NOERROR)
        return status;
    if (m_pClient->Logon(kProgramId) != NOERROR)
        return VHERR_OA_NO_LOGON;
    ReadSettings();
    m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(1);
    m_pDbLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("DH"), kMutexWaitMs);
    m_pDbCache = std::make_unique<CVH_UT_DbCache>(m_pDbLock.get());
    m_pConfigLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("CN"), kMutexWaitMs);
    m_pConfigCache = std::make_unique<CVH_CM_ConfigCache>(m_pConfigLock.get(), m_pClient.get());
    m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONACCESS, m_pShared->Header(), m_pShared->Mutex(),
                                                 m_pDbCache.get(), m_pConfigCache.get(), m_pSlotFile.get());
    if (m_pTable->GetType() != WIP_TYPE_ONACCESS)
        return VHERR_OA_NO_MEMORY;
    if (m_bTakeOver)
        TakeOver();
    if (m_bAntiVirus)
        if (STATUS status = LoadEngine(); status != NOERROR)
            return status;
    m_pAUComms = std::make_unique<CVH_UT_AUCommunication>();
    if (STATUS status = m_pAUComms->Create(); status != NOERROR)
        return status;
    if (m_bDeadRunRegistered)
        m_pAUComms->RegisterScanner(FALSE); // the dead run's registration
    m_pAUComms->RegisterScanner(TRUE);
    m_bRegistered = TRUE;
    if (STATUS status = StartWorkers(); status != NOERROR)
        return status;
    if (m_bAntiVirus)
        m_OutbreakLink.Bind(&m_WorkerContext);
    m_pProcess = std::make_unique<CVH_OA_ProcessNote>(
        m_pSlotFile.get(), m_bAntiVirus, m_pDbCache.get(), m_pConfigCache.get(), m_pTable.get(),
        m_pThreadMgr.get(), m_pAUComms.get(), NSFNoteOpenExt, m_pMessages.get());
    if (m_bAntiSpam) {
        if (STATUS status = OA_WaitForAntiSpamEngine(m_ControlValues.wStatus); status != NOERROR) {
            AddInLogMessageText("The anti-spam engine did not load: 0x%X", NOERROR,
                                static_cast<unsigned>(m_ControlValues.wStatus.load()));
            return status;
        }
        m_pSpamStats = std::make_unique<CVH_UT_SpamStats>();
        if (STATUS status = m_pSpamStats->Open(); status != NOERROR)
            return status;
        m_WorkerContext.pSpamStats = m_pSpamStats.get();
    }
    if (m_bAntiVirus && m_pAUComms->UpdateEngineInfo(m_pEngine.get()) == NOERROR) {
        CVH_UT_String strEngine, strDat, strExtra;
        m_pAUComms->GetEngineInfo(&strEngine, &strDat, &strExtra);
        CVH_UT_String strFormat = Message(VHMSG_OA_VERSIONS);
        CVH_UT_String strLine;
        if (vhFormatMatches(strFormat.GetWide(), "sss"))
            strLine.Format(512, strFormat.GetWide(), strEngine.GetWide(), strDat.GetWide(),
                           strExtra.GetWide());
        else
            strLine = strFormat;
        Line(Message(VHMSG_OA_PROGRAM) + " " + strLine);
    }
    return NOERROR;
}

void CVH_OA_Task::MarkRunning() {
    Console(VHMSG_OA_STARTED);
    WipHeader* pHeader = m_pShared->Header();
    pHeader->dwOAVirusOff = 0;
    pHeader->dwOANotesOff = 0;
    pHeader->dwOARunning = 1;
    RequestRescan();
    // The status first, under "SL": a manager starting meanwhile sees this run running and leaves
    // the on-access byte alone, or sets it before it is cleared here.
    m_pClient->SetTaskStatus(TASK_STATUS_RUNNING);
    m_pSlotFile->GetView()->header.bOnAccessLoadPending = 0;
}

void CVH_OA_Task::MarkStopped() {
    if (m_pClient != nullptr && m_pClient->GetProgID() != 0)
        m_pClient->SetTaskStatus(TASK_STATUS_LOGGED_ON);
    if (m_pShared != nullptr && m_pShared->Header() != nullptr) {
        WipHeader* pHeader = m_pShared->Header();
        pHeader->dwOARunning = 0;
        pHeader->dwOAVirusOff = 0;
        pHeader->dwOANotesOff = 0;
    }
}

void CVH_OA_Task::TerminateTask() {
    m_pRescan.reset();
    m_pRescanMailBox.reset();
    m_pProcess.reset();
    if (m_pThreadMgr != nullptr) {
        try {
            m_pThreadMgr->StopThreads();
            m_pThreadMgr->FreeHandles();
        } catch (DWORD) {
        }
    }
    m_pThreadMgr.reset();
    m_WorkerContext.pSpamStats = nullptr;
    m_pSpamEngine.reset();
    // Only once no worker can be scanning with it.
    m_OutbreakLink.Release(&m_WorkerContext);
    m_pThreadLock.reset();
    if (m_pEngine != nullptr)
        m_pEngine->Unload();
    m_pEngine.reset();
    m_pSpamStats.reset();
    if (m_pAUComms != nullptr && m_bRegistered)
        m_pAUComms->RegisterScanner(FALSE);
    m_bRegistered = FALSE;
    m_pAUComms.reset();
    // Requests still queued for this run are dropped by the next.
    if (m_pTable != nullptr)
        m_pTable->NextGeneration();
    m_pTable.reset();
    m_pConfigCache.reset();
    m_pConfigLock.reset();
    m_pDbCache.reset();
    m_pDbLock.reset();
    m_pProfiles.reset();
    m_pClient.reset(); // gives the task's status entry back
    if (m_pSlotFile != nullptr && m_pSlotFile->GetView() != nullptr && m_bInstanceOwned) {
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwOnAccessRunning, 0, __ATOMIC_SEQ_CST);
        m_pSlotFile->GetView()->header.bOnAccessLoadPending = 0;
    }
    m_bInstanceOwned = FALSE;
    if (m_Mark.IsHeld())
        m_Mark.Release();
    m_pSlotFile.reset();
    m_pShared.reset();
    m_pQueues.reset();
}

WORD CVH_OA_Task::InstalledProducts() const {
    return static_cast<WORD>((m_bAntiVirus ? VH_PRODUCT_ANTIVIRUS : 0) |
                             (m_bAntiSpam ? VH_PRODUCT_ANTISPAM : 0));
}

// Its result is not reported; messages it could not give a work entry are retried from the main
// loop.  The manager's start it walks for is noted.
STATUS CVH_OA_Task::StartHeldMailRescan() {
    m_tdManagerStart = m_pSlotFile->GetView()->header.StartTime;
    m_LastRescan = std::chrono::steady_clock::now();
    STATUS status = VHERR_OA_NO_MEMORY;
    try {
        auto pMailBox = std::make_unique<CVH_UT_MailBox>(m_pAUComms.get(), m_pSlotFile.get());
        auto pRescan =
            std::make_unique<CVH_OA_HeldMailRescan>(pMailBox.get(), m_pSlotFile.get(), InstalledProducts(),
                                                    m_pProcess.get(), m_pTable.get(), m_pClient.get());
        status = pRescan->Run();
        vhTrace(VHXOASCAN, DBG_INFO, "Held-mail rescan: 0x%X", static_cast<unsigned>(status));
        if (pRescan->HasSkipped()) {
            ReportSkippedMail(pRescan->SkippedCount());
            m_pRescanMailBox = std::move(pMailBox);
            m_pRescan = std::move(pRescan);
            m_LastRetry = std::chrono::steady_clock::now();
        }
    } catch (...) {
    }
    return status;
}

void CVH_OA_Task::RescanForNewManager() {
    const TIMEDATE start = m_pSlotFile->GetView()->header.StartTime;
    TIMEDATE stopped;
    TimeConstant(TIMEDATE_MINIMUM, &stopped);
    if (TimeDateCompare(&start, &stopped) == 0)
        return; // a manager stopping: this run stops with it
    if (TimeDateCompare(&start, &m_tdManagerStart) != 0) {
        Line(Message(VHMSG_OA_PROGRAM) +
             CVH_UT_String(" A configuration manager started beside this scanner: the held mail is scanned"));
        m_bRescanDue = TRUE;
    } else if (!m_bRescanDue || std::chrono::steady_clock::now() - m_LastRescan < std::chrono::seconds(1)) {
        return;
    }
    m_bRescanDue = StartHeldMailRescan() == VHERR_OA_NO_EMAIL_CONFIG;
}

void CVH_OA_Task::ReportSkippedMail(size_t count) {
    Line(Message(VHMSG_OA_PROGRAM) +
         CVH_UT_String((" " + std::to_string(count) +
                        " held messages got no work entry (the work table is full); they are tried again")
                           .c_str()));
}

void CVH_OA_Task::RetrySkippedMail() {
    if (m_pRescan == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_LastRetry < std::chrono::seconds(1))
        return;
    m_LastRetry = now;
    try {
        m_pRescan->RetrySkipped();
    } catch (...) {
    }
    if (!m_pRescan->HasSkipped()) {
        m_pRescan.reset();
        m_pRescanMailBox.reset();
    }
}
