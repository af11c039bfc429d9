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

inline constexpr WORD CMD_STORE = 0;
inline constexpr WORD CMD_HELP = 1;
inline constexpr WORD CMD_LIST = 2;
inline constexpr DWORD AU_MUTEX_WAIT_MS = 10000;
inline constexpr WORD AU_THREADMGR_QUEUE_LIMIT = 4;

// The invalid-command handler gets no context: the one task of the process.
CVH_AU_Task* g_pTask = nullptr;

STATUS CommandCallback(WORD wCommand, CVH_UT_String* pWords, uintptr_t dwContext) {
    auto* pTask = dwContext != 0 ? reinterpret_cast<CVH_AU_Task*>(dwContext) : g_pTask;
    return pTask != nullptr ? pTask->OnCommand(wCommand, pWords) : NOERROR;
}

STATUS RequestCallback(WORD wQueueID, void* pMessage, uintptr_t dwContext) {
    auto* pTask = reinterpret_cast<CVH_AU_Task*>(dwContext);
    return pTask->OnRequest(wQueueID, static_cast<const BYTE*>(pMessage), pTask->MessageLength());
}

const char* TextsFailure(int iStatus) {
    switch (iStatus) {
    case MSGFILE_CANNOT_OPEN:
        return "Unable to open messages.drv from the common path";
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

void FixedLine(const char* pszText) {
    AddInLogMessageText("%s", NOERROR, pszText);
}

} // namespace

CVH_AU_Task::CVH_AU_Task() {
    g_pTask = this;
}

CVH_AU_Task::~CVH_AU_Task() {
    TerminateUpdateTask();
    if (g_pTask == this)
        g_pTask = nullptr;
}

void CVH_AU_Task::Line(const CVH_UT_String& strText) {
    CVH_UT_String strCopy(strText);
    AddInLogMessageText("%s", NOERROR, strCopy.GetNative());
}

void CVH_AU_Task::Console(WORD wMessage, STATUS status) {
    CVH_UT_String strLine = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += m_pMessages->GetMessage(wMessage);
    if (status != NOERROR && status != wMessage) {
        char szStatus[16];
        std::snprintf(szStatus, sizeof szStatus, " (0x%X)", static_cast<unsigned>(status));
        strLine += szStatus;
    }
    Line(strLine);
}

void CVH_AU_Task::SetStatusText(WORD wMessage) {
    if (m_hStatusLine != NULLHANDLE && m_pMessages)
        AddInSetStatusLine(m_hStatusLine, m_pMessages->GetMessage(wMessage).GetNative());
}

BOOL CVH_AU_Task::InitialiseMessages() {
    m_pMessages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_AU, TRUE, TRUE);
    if (m_pMessages->GetStatus() != MSGFILE_VALID) {
        FixedLine(TextsFailure(m_pMessages->GetStatus()));
        m_pMessages.reset();
        return FALSE;
    }
    return TRUE;
}

STATUS CVH_AU_Task::SetupUpdateQueues() {
    const uintptr_t context = reinterpret_cast<uintptr_t>(this);
    const EXTERNAL_CMD commands[] = {
        {CMD_STORE, VHMSG_AU_KEY_STORE, TRUE, 4, 5, CommandCallback, context},
        {CMD_HELP, VHMSG_AU_KEY_HELP, FALSE, 0, 0, CommandCallback, context},
        {CMD_LIST, VHMSG_AU_KEY_LIST, FALSE, 0, 0, CommandCallback, context},
        {VH_TABLE_END, 0, FALSE, 0, 0, nullptr, 0},
    };
    CVH_UT_String strQueue(AU_REQUEST_QUEUE);
    MSGQUEUE_ENTRY queues[2] = {};
    queues[0] = {0, &strQueue, 0, 0, 0, VH_ORDER_BEFORE_CONSOLE, TRUE, RequestCallback, context};
    CVH_UT_MsgQueues::CreateTerminater(queues, 1);
    m_pQueues = std::make_unique<CVH_UT_MsgQueues>(m_pMessages.get());
    return m_pQueues->Initialise(VH_PROGID_UPDATE, queues, commands, CommandCallback);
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
    if (__atomic_exchange_n(&pView->header.dwUpdateRunning, 1, __ATOMIC_SEQ_CST) != 0) {
        Console(VHMSG_AU_TAKEN_OVER);
        // Given back so that this run can log on to it.
        __atomic_store_n(&pView->slots[VH_PROGID_UPDATE - 1].wTaskStatus, TASK_STATUS_STOPPED,
                         __ATOMIC_SEQ_CST);
    }
    m_bUpdateFlagOwned = TRUE;
    return NOERROR;
}

std::unique_ptr<CVH_AU_JobRunner> CVH_AU_Task::CreateRunner() {
    auto pSession = std::make_unique<CVH_AU_Session>(
        m_pMessages.get(), m_pClient.get(), m_pCommunication.get(), &m_dwStop, m_pSlotFile.get(), m_Timings);
    pSession->SetStatusTextHandler([this](WORD wMessage) { SetStatusText(wMessage); });
    if (pSession->Initialise() != NOERROR)
        return nullptr;
    return pSession;
}

BOOL CVH_AU_Task::InitialiseUpdateTask() {
    STATUS failure = NOERROR;
    try {
        m_wProducts =
            static_cast<WORD>((IsProductInstalled(VH_PRODUCT_ANTIVIRUS) ? VH_PRODUCT_ANTIVIRUS : 0) |
                              (IsProductInstalled(VH_PRODUCT_ANTISPAM) ? VH_PRODUCT_ANTISPAM : 0));
        if (SetupUpdateQueues() != NOERROR) {
            failure = VHMSG_AU_NO_QUEUES;
        } else if ((m_pSlotFile = std::make_unique<CVH_CM_SlotFile>(), (failure = m_pSlotFile->Open())) !=
                   NOERROR) {
        } else if ((failure = ClaimUpdateFlag()) != NOERROR) {
        } else if ((m_pClient = std::make_unique<CVH_CM_AUInterface>(m_pSlotFile.get()))
                       ->Logon(VH_PROGID_UPDATE) != NOERROR) {
            failure = VHMSG_AU_NO_LOGON;
        } else {
            m_pProfiles = std::make_unique<CVH_UT_ProfileDoc>(3);
            if (m_wProducts & VH_PRODUCT_ANTIVIRUS)
                m_pProfiles->DeleteOldProfiles();
            m_pCommunication = std::make_unique<CVH_UT_AUCommunication>();
            failure = m_pCommunication->Create();
        }
        if (failure == NOERROR) {
            m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("UT"), AU_MUTEX_WAIT_MS);
            m_strWorkerQueueBase = CVH_UT_String(AU_WORKER_QUEUE_BASE);
            m_JobContext.pMessages = m_pMessages.get();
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
            failure = m_pThreadMgr->Initialise(m_pMessages.get(), m_pMutex.get(), &settings, nullptr,
                                               AU_THREADMGR_QUEUE_LIMIT);
            if (failure == NOERROR)
                failure = m_pThreadMgr->StartWorkers(0, 0);
        }
        if (failure == NOERROR && (m_wProducts & VH_PRODUCT_ANTIVIRUS)) {
            CVH_UT_EngineVersion versions;
            versions.UpdateVersions(m_pClient.get());
        }
    } catch (DWORD dwStatus) {
        failure = dwStatus != 0 ? static_cast<STATUS>(dwStatus) : VHMSG_AU_NO_MEMORY;
    } catch (WORD wStatus) {
        failure = wStatus != 0 ? wStatus : VHMSG_AU_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        failure = VHMSG_AU_NO_MEMORY;
    }
    if (failure == NOERROR)
        return TRUE;
    Console(failure);
    TerminateUpdateTask();
    return FALSE;
}

void CVH_AU_Task::TerminateUpdateTask() {
    if (m_pThreadMgr && m_pMutex) {
        try {
            m_pThreadMgr->StopThreads();
            m_pThreadMgr->FreeHandles();
        } catch (DWORD) {
        }
    }
    m_pThreadMgr.reset();
    m_pMutex.reset();
    if (m_pCommunication)
        m_pCommunication->Close();
    m_pCommunication.reset();
    m_pProfiles.reset();
    m_pClient.reset(); // gives the task's status entry back
    if (m_pSlotFile && m_pSlotFile->GetView() != nullptr && m_bUpdateFlagOwned)
        __atomic_store_n(&m_pSlotFile->GetView()->header.dwUpdateRunning, 0, __ATOMIC_SEQ_CST);
    m_bUpdateFlagOwned = FALSE;
    m_Mark.Release();
    m_pSlotFile.reset();
    m_pQueues.reset();
}

void CVH_AU_Task::MainLoop() {
    while (!AddInIdle() && m_pSlotFile->GetView()->header.bReady != 0) {
        const STATUS status = m_pQueues->Process();
        if (status == NOERROR || status == ERR_MQ_EMPTY || status == ERR_MQ_TIMEOUT)
            continue;
        if (status == ERR_MQ_QUITTING)
            break;
        Console(status, status);
    }
}

void CVH_AU_Task::StopJobThread() {
    m_dwStop.store(1);
    for (WORD w = 0; w < m_Timings.wStopPolls && m_dwJobThread.load() != 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_Timings.dwStopPollMs));
}

STATUS CVH_AU_Task::Run() {
    m_Timings = AU_TIMINGS::FromEnvironment();
    InitLanguageMode();
    std::setlocale(LC_ALL, "");
    if (IsErrorReportingDisabled()) {
        CVH_UT_MiniDumpHandler::RemoveFilter();
        CVH_UT_MiniDumpHandler::RestoreErrorMode();
    }
    RegisterDebug(TRACE_PROG_AU);
    if (!InitialiseMessages()) {
        FixedLine("Unable to initialise autoupdate localised messages");
        UnRegisterDebug();
        return NOERROR;
    }
    vhSetTraceMsgString(m_pMessages.get());
    Console(VHMSG_AU_STARTING);
    DHANDLE hModule = NULLHANDLE;
    MEMHANDLE hDefault = NULLHANDLE;
    AddInQueryDefaults(&hModule, &hDefault);
    AddInDeleteStatusLine(hDefault);
    m_hStatusLine = AddInCreateStatusLine(m_pMessages->GetMessage(VHMSG_AU_STATUS_NAME).GetNative());
    AddInSetDefaultStatusLine(m_hStatusLine);
    SetStatusText(VHMSG_AU_STARTING);
    if (!InitialiseUpdateTask()) {
        Console(VHMSG_AU_STOPPED);
    } else {
        SetStatusText(VHMSG_AU_IDLE);
        Console(VHMSG_AU_STARTED);
        if (!AU_HasPackageKey())
            Console(VHMSG_AU_NO_PACKAGE_KEY);
        m_pClient->SetTaskStatus(TASK_STATUS_RUNNING);
        try {
            MainLoop();
        } catch (DWORD dwStatus) {
            Console(static_cast<STATUS>(dwStatus), static_cast<STATUS>(dwStatus));
        } catch (WORD wStatus) {
            Console(wStatus, wStatus);
        }
        StopJobThread();
        m_pClient->SetTaskStatus(TASK_STATUS_LOGGED_ON);
        Console(VHMSG_AU_STOPPING);
        SetStatusText(VHMSG_AU_STOPPING);
        CVH_UT_String strFinal = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
        strFinal += " ";
        strFinal += m_pMessages->GetMessage(VHMSG_AU_STOPPED);
        TerminateUpdateTask();
        Line(strFinal);
    }
    AddInDeleteStatusLine(m_hStatusLine);
    m_hStatusLine = NULLHANDLE;
    vhSetTraceMsgString(nullptr);
    m_pMessages.reset();
    UnRegisterDebug();
    return NOERROR;
}
