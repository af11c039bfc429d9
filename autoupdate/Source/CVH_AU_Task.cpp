// The auto-update task's main thread: start, main loop and stop.
#include "autoupdate/Include/CVH_AU_Task.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <thread>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_Session.h"
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "updatelibs/coord/CVH_UT_EngineVersion.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "notesrt/addin.h"
#include "notesrt/nstatus.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

enum : WORD { CMD_STORE, CMD_HELP, CMD_LIST }; // console command ids
inline constexpr DWORD AU_MUTEX_WAIT_MS = 10000;
inline constexpr WORD AU_THREADMGR_QUEUE_LIMIT = 4;

const ADDIN_TASK_DESCRIPTION kDescription{
    .program = {VH_MSG_PROG_AU, TRACE_PROG_AU, VH_PROGID_UPDATE},
    .texts = {.pszCannotOpen = "Unable to open messages.drv from the common path",
              .pszUnusable = "Unable to initialise autoupdate localised messages"},
    .lines = {VHMSG_AU_PROGRAM_NAME, VHMSG_AU_STATUS_NAME, VHMSG_AU_STARTING, VHMSG_AU_STARTED, VHMSG_AU_IDLE,
              VHMSG_AU_STOPPING, VHMSG_AU_STOPPED},
    .failures = {VHMSG_AU_NO_MEMORY, VHMSG_AU_NO_QUEUES},
    .commands = {{CMD_STORE, VHMSG_AU_KEY_STORE, TRUE, 4, 5},
                 {CMD_HELP, VHMSG_AU_KEY_HELP, FALSE, 0, 0},
                 {CMD_LIST, VHMSG_AU_KEY_LIST, FALSE, 0, 0}},
    .queues = {{0, AU_REQUEST_QUEUE, VH_ORDER_BEFORE_CONSOLE}}};

} // namespace

CVH_AU_Task::CVH_AU_Task() : m_Task(kDescription, *this) {}

CVH_AU_Task::~CVH_AU_Task() {
    TerminateUpdateTask();
}

// The flag is set only under the running mark, which its task holds for its life: a live task keeps
// every other start out, and with the mark free or abandoned a flag still set is a dead run's, taken
// over here together with the task status entry that run left taken.
STATUS CVH_AU_Task::ClaimUpdateFlag() {
    const STATUS status = m_Mark.Take();
    if (status == VHERR_CM_MARK_HELD)
        return VHMSG_AU_ALREADY_RUNNING;
    if (status != NOERROR)
        return status;
    ConfigSlotFile* pView = m_pSlotFile->GetView();
    // The exchange returns the value found: 0 after an orderly stop, non-zero after a run that
    // ended without TerminateUpdateTask.
    if (__atomic_exchange_n(&pView->header.dwUpdateRunning, 1, __ATOMIC_SEQ_CST) != 0) {
        Console(VHMSG_AU_TAKEN_OVER);
        // Given back so that this run can log on to it.
        __atomic_store_n(&pView->slots[VH_PROGID_UPDATE - 1].wTaskStatus, TASK_STATUS_STOPPED,
                         __ATOMIC_SEQ_CST);
    }
    // Remembered so that TerminateUpdateTask clears only a flag this object set; a start turned
    // away by a live task must leave that task's flag alone.
    m_bUpdateFlagOwned = TRUE;
    return NOERROR;
}

// Each runner is a session that borrows this object's client, communication, slot file and stop
// flag by raw pointer, so it must be gone before TerminateUpdateTask resets them. A failed
// Initialise gives nullptr, which the caller must check for.
std::unique_ptr<CVH_AU_JobRunner> CVH_AU_Task::CreateRunner() {
    auto pSession = std::make_unique<CVH_AU_Session>(
        m_Task.Messages(), m_pClient.get(), m_pCommunication.get(), &m_dwStop, m_pSlotFile.get(), m_Timings);
    pSession->SetStatusTextHandler([this](WORD wMessage) { SetStatusText(wMessage); });
    if (pSession->Initialise() != NOERROR)
        return nullptr;
    return pSession;
}

// The order matters: the update flag lies in the slot file, the log-on needs the status entry that
// ClaimUpdateFlag may have to give back, and the workers come after the members their jobs use. A
// return on failure leaves what was made so far to TerminateUpdateTask.
STATUS CVH_AU_Task::StartTask() {
    m_wProducts = static_cast<WORD>((IsProductInstalled(VH_PRODUCT_ANTIVIRUS) ? VH_PRODUCT_ANTIVIRUS : 0) |
                                    (IsProductInstalled(VH_PRODUCT_ANTISPAM) ? VH_PRODUCT_ANTISPAM : 0));
    m_pSlotFile = std::make_unique<CVH_CM_SlotFile>();
    if (STATUS status = m_pSlotFile->Open(); status != NOERROR)
        return status;
    if (STATUS status = ClaimUpdateFlag(); status != NOERROR)
        return status;
    m_pClient = std::make_unique<CVH_CM_AUInterface>(m_pSlotFile.get());
    if (m_pClient->Logon(VH_PROGID_UPDATE) != NOERROR)
        return VHMSG_AU_NO_LOGON;
    m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(3);
    if (m_wProducts & VH_PRODUCT_ANTIVIRUS)
        m_pProfiles->DeleteOldProfiles();
    m_pCommunication = std::make_unique<CVH_UT_AUCommunication>();
    if (STATUS status = m_pCommunication->Create(); status != NOERROR)
        return status;
    m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("UT"), AU_MUTEX_WAIT_MS);
    m_strWorkerQueueBase = CVH_UT_String(AU_WORKER_QUEUE_BASE);
    // Filled completely before Initialise receives its address, because a worker may read it as
    // soon as it starts. Both lambdas capture this object, which must therefore outlive the
    // workers.
    m_JobContext.pMessages = m_Task.Messages();
    m_JobContext.pdwStop = &m_dwStop;
    m_JobContext.pdwJobThread = &m_dwJobThread;
    m_JobContext.dwPollMs = m_Timings.dwPollMs;
    m_JobContext.CreateRunner = [this] { return CreateRunner(); };
    m_JobContext.SetStatusText = [this](WORD wMessage) { SetStatusText(wMessage); };
    const THREADMGR_SETTINGS settings{THREADMGR_TASK_OTHER,
                                      1,
                                      1,
                                      &m_strWorkerQueueBase,
                                      0,
                                      AU_UpdateJobThread,
                                      &m_JobContext,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr};
    m_pThreadMgr = std::make_unique<CVH_UT_ThreadMgr>();
    if (STATUS status = m_pThreadMgr->Initialise(m_Task.Messages(), m_pMutex.get(), &settings, nullptr,
                                                 AU_THREADMGR_QUEUE_LIMIT);
        status != NOERROR)
        return status;
    if (STATUS status = m_pThreadMgr->StartWorkers(0, 0); status != NOERROR)
        return status;
    if (m_wProducts & VH_PRODUCT_ANTIVIRUS) {
        CVH_UT_EngineVersion versions;
        versions.UpdateVersions(m_pClient.get());
    }
    return NOERROR;
}

// Takes down the worker threads first, since their jobs use the members released after them, and
// the slot file last, since the flag lies in its view. Also copes with a start that failed
// halfway, hence the null checks.
void CVH_AU_Task::TerminateUpdateTask() {
    StopThreadManager(&m_pThreadMgr);
    m_pMutex.reset();
    if (m_pCommunication)
        m_pCommunication->Close();
    m_pCommunication.reset();
    m_pProfiles.reset();
    m_pClient.reset(); // gives the task's status entry back
    // Cleared while the mark is still held: were the mark released first, a new start could set
    // the flag and have it wiped here, or find it still set and report a take-over.
    if (m_pSlotFile && m_pSlotFile->GetView() != nullptr && m_bUpdateFlagOwned)
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwUpdateRunning, 0, __ATOMIC_SEQ_CST);
    m_bUpdateFlagOwned = FALSE;
    m_Mark.Release();
    m_pSlotFile.reset();
}

// Callable only once StartTask has opened the slot file, as the view is read unchecked.
BOOL CVH_AU_Task::BeforeTurn() {
    return m_pSlotFile->GetView()->header.bReady != 0;
}

void CVH_AU_Task::AfterStartedLine() {
    if (!AU_HasPackageKey())
        Console(VHMSG_AU_NO_PACKAGE_KEY);
    m_pClient->SetTaskStatus(TASK_STATUS_RUNNING);
}

void CVH_AU_Task::OnLoopEnded() {
    // Comes before the status change, so that the entry does not fall back to logged on while a
    // job is still being waited for.
    StopJobThread();
    m_pClient->SetTaskStatus(TASK_STATUS_LOGGED_ON);
}

// Sets the stop flag that the sessions and the job context point to, then waits for m_dwJobThread
// to become 0. The wait is bounded: 50 polls of 100 ms, for example, would give up after about 5
// seconds and return with the job still running.
void CVH_AU_Task::StopJobThread() {
    m_dwStop.store(1);
    for (WORD w = 0; w < m_Timings.wStopPolls && m_dwJobThread.load() != 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_Timings.dwStopPollMs));
}

STATUS CVH_AU_Task::Run() {
    // Read before the task runs, because StartTask copies dwPollMs into the job context and
    // CreateRunner hands the timings to every session.
    m_Timings = AU_TIMINGS::FromEnvironment();
    return m_Task.Run();
}
