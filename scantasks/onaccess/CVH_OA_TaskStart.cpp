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
#include "scantasks/common/worker/CVH_UT_ScanTaskParts.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Also the one-based index of this task's slot: StartTask uses slots[kProgramId - 1], so id 1 is
// slots[0].
constexpr WORD kProgramId = 1;
enum : WORD { CMD_HELP, CMD_STATUS }; // console command ids
constexpr const char kWorkerQueueBase[] = "KVG$MQ_SCA";

const ADDIN_TASK_DESCRIPTION kDescription{
    .program = {VH_MSG_PROG_OA, TRACE_PROG_OA, VH_PROGID_OASCAN},
    .texts = {.pszNoCommonPath = "Unable to get common path from notes.ini",
              .pszNoMemory = "Unable to allocate memory for messages, unable to continue",
              .pszUnusable = "Unable to initialise on-access localised messages"},
    .lines = {VHMSG_OA_PROGRAM, VHMSG_OA_STATUS_NAME, VHMSG_OA_STARTING, VHMSG_OA_STARTED, 0,
              VHMSG_OA_STOPPING, VHMSG_OA_TERMINATED},
    .failures = {VHERR_OA_NO_MEMORY, VHMSG_OA_NO_QUEUES},
    .quietStatuses = {VHERR_TM_STOPPED, VHERR_TM_PAUSED, VHERR_TM_BUSY, VHERR_WIP_DUPLICATE},
    .commands = {{CMD_HELP, 0x3313, FALSE, 0, 0}, {CMD_STATUS, 0x3314, FALSE, 0, 0}},
    .queues = {{0, OA_QUEUE_NAME, VH_ORDER_BEFORE_CONSOLE}}};

// A number item of the configuration, given as a number or as text; the default without it.
LONG ConfigNumber(CVH_CM_Config& rConfig, const char* pszItem, LONG lDefault) {
    CVH_CM_Item* pItem = nullptr;
    // A failed lookup, a null item and an item without values all count as "not set", because
    // GetNumberValue(0) and GetTextValue(0) below need a first value.
    if (rConfig.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return lDefault;
    if (pItem->GetType() == CM_ITEM_NUMBER || pItem->GetType() == CM_ITEM_NUMBERLIST)
        return static_cast<LONG>(pItem->GetNumberValue(0));
    if (pItem->GetType() == CM_ITEM_TEXT || pItem->GetType() == CM_ITEM_TEXTLIST) {
        CVH_UT_String strValue(*pItem->GetTextValue(0));
        const char* psz = strValue.GetNative();
        // Only null or empty text gives the default. strtol reads "12abc" as 12 and "abc" as 0, so
        // the callers that need a range check it themselves.
        return psz != nullptr && *psz != 0 ? std::strtol(psz, nullptr, 10) : lDefault;
    }
    return lDefault;
}

// Strict on purpose of the comparison: only the number 1 or exactly the text "1" switches a flag
// on. 2, "yes" or a missing item leave it off.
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

// A value outside the range becomes the default, not the nearest bound: Clamped(12, 1, 9, 4) is 4,
// not 9. lMax must fit a WORD, or the cast would cut accepted values.
WORD Clamped(LONG lValue, LONG lMin, LONG lMax, WORD wDefault) {
    return lValue >= lMin && lValue <= lMax ? static_cast<WORD>(lValue) : wDefault;
}

} // namespace

CVH_OA_Task::CVH_OA_Task() : m_Task(kDescription, *this) {}

// Covers a start that failed part-way too: TerminateTask checks the pointers it goes through and
// acts on the flags that say what was really claimed or registered.
CVH_OA_Task::~CVH_OA_Task() {
    TerminateTask();
}

STATUS CVH_OA_Task::Run() {
    return m_Task.Run();
}

// 1 to 9 are taken as they are; 0, 10 or a negative value give 4.
WORD OA_QueueWorkload(LONG lValue) {
    return Clamped(lValue, 1, 9, 4);
}

// Anything a WORD cannot hold becomes 0 instead of being cut: 70000 gives 0, where a plain cast
// would give 4464.
WORD OA_MonitorSetting(LONG lValue) {
    return Clamped(lValue, 1, 65535, 0);
}

// The members are set only once the claim has succeeded. A start that is refused leaves
// m_bInstanceOwned unset, and TerminateTask then keeps its hands off the running flag, which
// belongs to the other run.
STATUS CVH_OA_Task::ClaimInstance() {
    SCANTASK_TAKEOVER takeOver;
    const STATUS status =
        ClaimScanInstance(m_Mark, *m_pClient, m_pSlotFile.get(), &ConfigSlotFileHeader::dwOnAccessRunning,
                          kProgramId, {VHMSG_OA_ALREADY_RUNNING, VHERR_OA_NO_LOGON}, &takeOver);
    if (status != NOERROR)
        return status;
    m_bTakeOver = takeOver.bTakeOver;
    // Narrower than m_bTakeOver: a run that died with another status than RUNNING may never have
    // reached RegisterScanTask, so its registration is not assumed.
    m_bDeadRunRegistered = takeOver.bTakeOver && takeOver.wDeadStatus == TASK_STATUS_RUNNING;
    m_bInstanceOwned = TRUE;
    return NOERROR;
}

// Requests written for the dead run are dropped by their generation, its entries discarded.
void CVH_OA_Task::TakeOver() {
    // Needs m_pTable, and has to come before StartWorkers: at that point no worker of this run can
    // have an entry that would be discarded with the old ones.
    Console(VHMSG_OA_TAKEOVER);
    m_pTable->NextGeneration();
    m_pTable->DiscardDeadRunEntries();
}

void CVH_OA_Task::ReadSettings() {
    m_wThroughputMinutes = OA_MonitorSetting(CVH_UT_Settings::Long(TxSetting::THROUGHPUT_MONITOR));
    m_wOutstandingTurns = OA_MonitorSetting(CVH_UT_Settings::Long(TxSetting::OUTSTANDING_WORK_MONITOR));
    m_wWorkload = OA_QueueWorkload(CVH_UT_Settings::Long(TxSetting::OA_Q_WORKLOAD));
    // With anti-spam alone the thread limit comes from its own setting, and the in-memory and
    // incremental settings are not read at all. A limit outside 1 to THREADMGR_MAX_THREADS becomes
    // 4.
    if (!m_bAntiVirus) {
        m_wMinWorkers = 1;
        const LONG lThreads = CVH_UT_Settings::Long(TxSetting::ZBX_SCANTHREADS);
        m_wMaxWorkers = lThreads > 0 && lThreads <= THREADMGR_MAX_THREADS ? static_cast<WORD>(lThreads) : 4;
        return;
    }
    CVH_CM_Config config;
    if (m_pClient->GetServerSpecificConfig(&config) != NOERROR)
        return; // one worker, nothing in memory, no incremental scanning
    // The minimum is settled first because it is the maximum's default. With both values within
    // the allowed range, a minimum of 6 and no maximum gives 6/6, and a minimum of 5 with a
    // maximum of 3 is raised to 5/5.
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
    return LoadScanEngine(m_Task.Messages(), &m_pEngine, VHERR_OA_NO_ENGINE_PATH, VHERR_OA_ENGINE_FAILED);
}

STATUS CVH_OA_Task::StartWorkers() {
    // The context gets plain pointers to objects this task owns, so they must outlive the workers;
    // TerminateTask stops the thread manager before it frees them. The engine pointer is null when
    // the anti-virus product is not installed.
    BindScanWorkers({&m_Sessions, m_Task.Messages(), m_pEngine.get(), m_pAUComms.get(), m_pSlotFile.get()},
                    &m_WorkerContext, &m_ControlValues);
    m_WorkerContext.pfnOpenNote = NSFNoteOpenExt;
    m_WorkerContext.pfnExtract = NSFNoteExtractWithCallback;
    m_pSpamEngine = std::make_unique<CVH_OA_SpamEngine>(&m_WorkerContext, m_pClient.get());
    m_ControlValues.pServices = m_pSpamEngine.get();
    // A member and not a local, because the settings carry the address of this string.
    m_strWorkerQueueBase = CVH_UT_String(kWorkerQueueBase);
    m_pThreadLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("AT"), SCANTASK_MUTEX_WAIT_MS);
    const THREADMGR_SETTINGS settings = ScanWorkerSettings(
        THREADMGR_TASK_ONACCESS, m_wMinWorkers, m_wMaxWorkers, &m_strWorkerQueueBase, &m_WorkerContext);
    m_pThreadMgr = std::make_unique<CVH_UT_ThreadMgr>();
    m_pThreadMgr->SetControlValues(&m_ControlValues);
    // On failure m_pThreadMgr stays set, and TerminateTask stops and frees it like one that came
    // up fully.
    if (STATUS status = m_pThreadMgr->Initialise(m_Task.Messages(), m_pThreadLock.get(), &settings,
                                                 m_pTable.get(), m_wWorkload);
        status != NOERROR)
        return status;
    return m_pThreadMgr->StartWorkers(m_wMinWorkers, m_wMaxWorkers);
}

// Builds the objects in the order of their dependencies and returns at the first failure, leaving
// what was made in the members for TerminateTask. A new object belongs after everything it is
// given a pointer to, and its release before theirs.
STATUS CVH_OA_Task::StartTask() {
    m_bAntiVirus = IsProductInstalled(VH_PRODUCT_ANTIVIRUS);
    m_bAntiSpam = IsProductInstalled(VH_PRODUCT_ANTISPAM);
    m_pShared = std::make_unique<CVH_UT_WipShared>();
    if (STATUS status = m_pShared->Open(FALSE); status != NOERROR)
        return status;
    m_pSlotFile = std::make_unique<CVH_CM_SlotFile>();
    BOOL bFirst = FALSE;
    if (STATUS status = m_pSlotFile->Open(&bFirst); status != NOERROR)
        return status;
    // Has to come before ClaimInstance, which works on the same slot file and reports the status
    // of a dead run.
    if (bFirst) // made here: its zeros would read as this task logged on
        m_pSlotFile->GetView()->slots[kProgramId - 1].wTaskStatus = TASK_STATUS_STOPPED;
    m_pClient = std::make_unique<CVH_CM_OAInterface>(m_pSlotFile.get());
    if (STATUS status = ClaimInstance(); status != NOERROR)
        return status;
    if (m_pClient->Logon(kProgramId) != NOERROR)
        return VHERR_OA_NO_LOGON;
    ReadSettings();
    // Each lock is made before the cache that takes its pointer, and both caches before the table
    // that uses them; TerminateTask frees them in reverse.
    m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(1);
    m_pDbLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("DH"), SCANTASK_MUTEX_WAIT_MS);
    m_pDbCache = std::make_unique<CVH_UT_DbCache>(m_pDbLock.get());
    m_pConfigLock = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("CN"), SCANTASK_MUTEX_WAIT_MS);
    m_pConfigCache = std::make_unique<CVH_CM_ConfigCache>(m_pConfigLock.get(), m_pClient.get());
    m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONACCESS, m_pShared->Header(), m_pShared->Mutex(),
                                                 m_pDbCache.get(), m_pConfigCache.get(), m_pSlotFile.get());
    // A constructor has no status to return, so the table's type is what tells here whether it can
    // be used.
    if (m_pTable->GetType() != WIP_TYPE_ONACCESS)
        return VHERR_OA_NO_MEMORY;
    // A manager that started first has settled a dead run's claim already; the table, kept by a
    // process that outlived it, still says a run was serving and holds that run's entries.
    if (m_bTakeOver || m_pShared->Header()->dwOARunning != 0)
        TakeOver();
    // Before StartWorkers, which hands the engine's pointer to the workers' context.
    if (m_bAntiVirus)
        if (STATUS status = LoadEngine(); status != NOERROR)
            return status;
    m_pAUComms = std::make_unique<CVH_UT_AUCommunication>();
    if (STATUS status = m_pAUComms->Create(); status != NOERROR)
        return status;
    RegisterScanTask(m_pAUComms.get(), m_bDeadRunRegistered);
    // Set only from here on, so that after an earlier failure TerminateTask does not withdraw a
    // registration that was never made.
    m_bRegistered = TRUE;
    if (STATUS status = StartWorkers(); status != NOERROR)
        return status;
    if (m_bAntiVirus)
        m_OutbreakLink.Bind(&m_WorkerContext);
    // Takes the thread manager's pointer, so it can only be made after StartWorkers; TerminateTask
    // frees it before the manager.
    m_pProcess = std::make_unique<CVH_OA_ProcessNote>(
        m_pSlotFile.get(), m_bAntiVirus, m_pDbCache.get(), m_pConfigCache.get(), m_pTable.get(),
        m_pThreadMgr.get(), m_pAUComms.get(), NSFNoteOpenExt, m_Task.Messages());
    if (m_bAntiSpam) {
        // Can only follow StartWorkers, which gives m_ControlValues to the thread manager. The log
        // line shows the state held in wStatus, while the caller gets the status of the wait.
        if (STATUS status = OA_WaitForAntiSpamEngine(m_ControlValues.wStatus); status != NOERROR) {
            AddInLogMessageText("The anti-spam engine did not load: 0x%X", NOERROR,
                                static_cast<unsigned>(m_ControlValues.wStatus.load()));
            return status;
        }
        m_pSpamStats = std::make_unique<CVH_UT_SpamStats>();
        if (STATUS status = m_pSpamStats->Open(); status != NOERROR)
            return status;
        // Set only once Open has succeeded; TerminateTask clears it again before the statistics
        // object is freed.
        m_WorkerContext.pSpamStats = m_pSpamStats.get();
    }
    // The version line is information only: if UpdateEngineInfo fails, the line is left out and
    // the start still succeeds.
    if (m_bAntiVirus && m_pAUComms->UpdateEngineInfo(m_pEngine.get()) == NOERROR) {
        CVH_UT_String strEngine, strDat, strExtra;
        m_pAUComms->GetEngineInfo(&strEngine, &strDat, &strExtra);
        CVH_UT_String strFormat = Message(VHMSG_OA_VERSIONS);
        CVH_UT_String strLine;
        // The format is message text, not a literal, so it is checked before use: unless it takes
        // exactly three strings, Format would read its arguments wrongly, and the text is printed
        // unformatted instead.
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
    WipHeader* pHeader = m_pShared->Header();
    pHeader->dwOAVirusOff = 0;
    pHeader->dwOANotesOff = 0;
    // Stays 1 in the shared header if this process dies, which is how a later StartTask knows to
    // call TakeOver even when the claim itself showed no dead run.
    pHeader->dwOARunning = 1;
    RequestRescan();
    // The status first, under "SL": a manager starting meanwhile sees this run running and leaves
    // the on-access byte alone, or sets it before it is cleared here.
    m_pClient->SetTaskStatus(TASK_STATUS_RUNNING);
    m_pSlotFile->GetView()->header.bOnAccessLoadPending = 0;
}

void CVH_OA_Task::MarkStopped() {
    // The null checks here and below allow for a start that ended before the client or the shared
    // table existed.
    if (m_pClient != nullptr && m_pClient->GetProgID() != 0)
        m_pClient->SetTaskStatus(TASK_STATUS_LOGGED_ON);
    if (m_pShared != nullptr && m_pShared->Header() != nullptr) {
        WipHeader* pHeader = m_pShared->Header();
        // Without this the next start would take an orderly stop for a dead run and discard
        // entries.
        pHeader->dwOARunning = 0;
        pHeader->dwOAVirusOff = 0;
        pHeader->dwOANotesOff = 0;
    }
}

void CVH_OA_Task::TerminateTask() {
    // Users go before what they use: the rescan holds plain pointers to its mailbox and to
    // m_pProcess, and m_pProcess holds one to the thread manager.
    m_pRescan.reset();
    m_pRescanMailBox.reset();
    m_pProcess.reset();
    // The turning point of the tear-down: what follows frees objects the workers reach through
    // m_WorkerContext, so none of it may move above this line.
    StopThreadManager(&m_pThreadMgr);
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
    // Only the owner clears the claim. A second start that was refused also comes through here,
    // and must not zero the flag of the run that is serving.
    if (m_pSlotFile != nullptr && m_pSlotFile->GetView() != nullptr && m_bInstanceOwned) {
        // An atomic store, as the slot file is shared with other processes. It is done before
        // m_Mark is released, so a start that follows the release does not find the flag still
        // set.
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwOnAccessRunning, 0, __ATOMIC_SEQ_CST);
        m_pSlotFile->GetView()->header.bOnAccessLoadPending = 0;
    }
    m_bInstanceOwned = FALSE;
    if (m_Mark.IsHeld())
        m_Mark.Release();
    m_pSlotFile.reset();
    m_pShared.reset();
}

WORD CVH_OA_Task::InstalledProducts() const {
    return static_cast<WORD>((m_bAntiVirus ? VH_PRODUCT_ANTIVIRUS : 0) |
                             (m_bAntiSpam ? VH_PRODUCT_ANTISPAM : 0));
}

// Its result is not reported; messages it could not give a work entry are retried from the main
// loop.  The manager's start it walks for is noted.
STATUS CVH_OA_Task::StartHeldMailRescan() {
    // Noted before the walk, not after: a manager that starts during it then differs from the
    // noted time, and RescanForNewManager scans again.
    m_tdManagerStart = m_pSlotFile->GetView()->header.StartTime;
    m_LastRescan = std::chrono::steady_clock::now();
    // The result if an exception comes before Run has returned. RescanForNewManager does not
    // repeat the walk for this status.
    STATUS status = VHERR_OA_NO_MEMORY;
    try {
        auto pMailBox = std::make_unique<CVH_UT_MailBox>(m_pAUComms.get(), m_pSlotFile.get());
        auto pRescan =
            std::make_unique<CVH_OA_HeldMailRescan>(pMailBox.get(), m_pSlotFile.get(), InstalledProducts(),
                                                    m_pProcess.get(), m_pTable.get(), m_pClient.get());
        status = pRescan->Run();
        vhTrace(VHXOASCAN, DBG_INFO, "Held-mail rescan: 0x%X", static_cast<unsigned>(status));
        // The pair is kept only while messages are left over; otherwise both end with this block.
        // Moving the unique_ptrs leaves the objects in place, so the rescan's pointer to its
        // mailbox stays valid.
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
        // Set before the walk; the same flag lets later calls past the check below when the walk
        // has to be repeated.
        m_bRescanDue = TRUE;
    } else if (!m_bRescanDue || std::chrono::steady_clock::now() - m_LastRescan < std::chrono::seconds(1)) {
        return;
    }
    // Only VHERR_OA_NO_EMAIL_CONFIG keeps the rescan due. As StartHeldMailRescan has noted the new
    // start time, the next calls take the second branch and try again once a second has passed
    // since the last walk began; other results end it.
    m_bRescanDue = StartHeldMailRescan() == VHERR_OA_NO_EMAIL_CONFIG;
}

void CVH_OA_Task::ReportSkippedMail(size_t count) {
    Line(Message(VHMSG_OA_PROGRAM) +
         CVH_UT_String((" " + std::to_string(count) +
                        " held messages got no work entry (the work table is full); they are tried again")
                           .c_str()));
}

void CVH_OA_Task::RetrySkippedMail() {
    // m_pRescan is set only while skipped messages remain, so most calls from the main loop end
    // here.
    if (m_pRescan == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_LastRetry < std::chrono::seconds(1))
        return;
    // Set before the attempt, so one that throws also waits a full second before the next.
    m_LastRetry = now;
    try {
        m_pRescan->RetrySkipped();
    } catch (...) {
    }
    // Checked after an exception as well: what is still skipped keeps the rescan for another try.
    // The rescan is freed before the mailbox it points to.
    if (!m_pRescan->HasSkipped()) {
        m_pRescan.reset();
        m_pRescanMailBox.reset();
    }
}
