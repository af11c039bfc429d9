// The configuration manager task's main thread: start, console loop and stop.
#include "configtask/Include/CVH_CM_ManagerTask.h"

#include <pthread.h>
#include <clocale>
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/nstatus.h"
#include "configtask/Include/CVH_CM_CommandLine.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "configtask/Include/CVH_CM_Statistics.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Console command ids; OnCommand gets 0xFFFF for a line the table does not know.
enum : WORD { CMD_SCHEDULER = 1, CMD_DIAGNOSTICS, CMD_HELP, CMD_SHORT_HELP, CMD_VERSIONS };
// The limit handed to Format for the status line built from the three state texts.
inline constexpr WORD CM_STATUS_TEXT_MAX = 512;

// The position is the state plus 2, so state -1 uses the second entry, 0x3348. LoadTexts walks the
// table by the CM_STATE_TEXT limits, so a new state needs an entry here as well.
constexpr WORD kStateMessages[] = {0x3341, 0x3348, 0x3349, 0x3345, 0x3347, 0x3346}; // -2 to 3

// The texts are fixed English because they tell of the message file itself failing to load. The
// command ids are the values OnCommand switches on.
const ADDIN_TASK_DESCRIPTION kDescription{
    .program = {VH_MSG_PROG_CM, TRACE_PROG_CM, VH_PROGID_CONFIG},
    .texts = {.pszCannotOpen = "Unable to open messages.drv from the common path",
              .pszBadBanner = "Invalid signiture in messages.drv",
              .pszNoCommonPath = "Unable to get common path from notes.ini",
              .pszNoMemory = "Unable to initialise config mgr messages"},
    .lines = {VHMSG_CM_PROGRAM_NAME, VHMSG_CM_STATUS_NAME, 0, 0, 0, 0, 0},
    .failureLine = ADDIN_FAILURE_LINE::UNTOLD,
    .commands = {{CMD_SCHEDULER, VHMSG_CM_KEY_SCHEDULER, TRUE, 1, 1},
                 {CMD_DIAGNOSTICS, VHMSG_CM_KEY_DIAGNOSTICS, TRUE, 1, 1},
                 {CMD_HELP, VHMSG_KEY_HELP, FALSE, 0, VH_MAX_CMD_WORDS},
                 {CMD_SHORT_HELP, VHMSG_KEY_SHORT_HELP, FALSE, 0, VH_MAX_CMD_WORDS},
                 {CMD_VERSIONS, VHMSG_KEY_VERSIONS, FALSE, 0, VH_MAX_CMD_WORDS}}};

} // namespace

// Turns seconds into milliseconds: 45 gives 45000, while 0, -5 and 301 are out of range and give
// the default of 10000. Testing the range before the cast keeps a negative number from becoming a
// huge DWORD.
DWORD CM_StatisticsRefreshMs(LONG lSeconds) {
    return (lSeconds >= 1 && lSeconds <= 300 ? static_cast<DWORD>(lSeconds) : 10) * 1000;
}

CVH_CM_ManagerTask::CVH_CM_ManagerTask() : m_Task(kDescription, *this) {}

// Defined here because deleting m_pStatistics needs the full class, whose header this file
// includes.
CVH_CM_ManagerTask::~CVH_CM_ManagerTask() = default;

// Puts the program name in front of the text. LoadTexts fills that name, so it has to run first.
void CVH_CM_ManagerTask::Console(const CVH_UT_String& strText) {
    CVH_UT_String strLine(m_strProgram);
    strLine += " ";
    strLine += strText;
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
}

void CVH_CM_ManagerTask::ConsoleMessage(WORD wMessage) {
    Console(m_pMessages->GetMessage(wMessage));
}

// A state outside the table gives an empty text, so callers may pass on whatever GetState returns.
CVH_UT_String CVH_CM_ManagerTask::StateText(int nState) {
    if (nState < CM_STATE_TEXT_LOW || nState > CM_STATE_TEXT_HIGH)
        return CVH_UT_String();
    return m_StateTexts[nState - CM_STATE_TEXT_LOW];
}

// Comes before anything that prints, as the console lines, the status line and the state texts all
// draw on what it loads. On FALSE, Run leaves without a console line of its own.
BOOL CVH_CM_ManagerTask::LoadTexts() {
    if (!m_Task.LoadMessages())
        return FALSE;
    m_pMessages = m_Task.Messages();
    vhSetTraceMsgString(m_pMessages);
    m_strProgram = m_pMessages->GetMessage(VHMSG_CM_PROGRAM_NAME);
    for (int i = 0; i <= CM_STATE_TEXT_HIGH - CM_STATE_TEXT_LOW; ++i)
        m_StateTexts[i] = m_pMessages->GetMessage(kStateMessages[i]);
    m_strStatusFormat = m_pMessages->GetMessage(VHMSG_CM_STATUS_FORMAT);
    return TRUE;
}

// While there is no document manager, its scheduler and diagnostics are shown with the text of
// state 0.
void CVH_CM_ManagerTask::SetStatus(int nMainState) {
    CVH_UT_String strMain = StateText(nMainState);
    CVH_UT_String strScheduler = StateText(m_pDocMan != nullptr ? m_pDocMan->GetScheduler().GetState() : 0);
    CVH_UT_String strDiagnostics =
        StateText(m_pDocMan != nullptr ? m_pDocMan->GetDiagnostics().GetState() : 0);
    CVH_UT_String strStatus;
    // The format comes from the message file: it is used only with its three texts.
    if (vhFormatMatches(m_strStatusFormat.GetWide(), "sss"))
        strStatus.Format(CM_STATUS_TEXT_MAX, m_strStatusFormat.GetWide(), strMain.GetWide(),
                         strScheduler.GetWide(), strDiagnostics.GetWide());
    else
        strStatus = strMain;
    m_Task.SetStatusText(strStatus);
}

BOOL CVH_CM_ManagerTask::BeforeTurn() {
    SetStatus(3);
    return TRUE;
}

// A queue failure is only traced; the answer is TRUE whatever the status.
BOOL CVH_CM_ManagerTask::OnQueueFailure(STATUS status) {
    vhTraceStatus(VHXCONFIG, status);
    return TRUE;
}

// The pause keeps a loop that calls this after each turn from using the processor without a break.
BOOL CVH_CM_ManagerTask::AfterTurn() {
    SetStatus(2);
    CM_SleepMs(20);
    return TRUE;
}

// The entry for pthread_create. The thread works on the task object, which must therefore live
// until the state is CM_THREAD_ENDED; Run waits for that on each path that started the thread.
void* CVH_CM_ManagerTask::DocManThread(void* pThis) {
    static_cast<CVH_CM_ManagerTask*>(pThis)->RunDocMan();
    return nullptr;
}

void CVH_CM_ManagerTask::RunDocMan() {
    // Remembered because NotesTermThread may only answer a NotesInitThread that succeeded.
    const BOOL bNotes = NotesInitThread() == NOERROR;
    m_nDocManState = CM_THREAD_STARTING;
    auto* pDocMan = new CVH_CM_DocMan(m_pMessages, m_bOnAccess);
    m_pDocMan = pDocMan;
    if (pDocMan->Initialise() == NOERROR) {
        m_nDocManState = CM_THREAD_RUNNING;
        try {
            // wTurn runs from 1 to CM_INTERNAL_MQ_EVERY and starts again. The slots are scanned on
            // each turn but the internal queue only on the last of a round, so clients waiting on
            // a slot are served more often than notices. A quitting queue ends the loop before
            // another scan.
            for (WORD wTurn = 1; m_bDocManRun.load(); wTurn = wTurn == CM_INTERNAL_MQ_EVERY ? 1 : wTurn + 1) {
                if (wTurn == CM_INTERNAL_MQ_EVERY && pDocMan->ScanInternalMQ() == ERR_MQ_QUITTING)
                    break;
                pDocMan->ScanSlots();
                CM_SleepMs(CM_TURN_MS);
            }
        } catch (...) {
            vhTrace(CVH_CM_DOCMAN, DBG_ERROR, "%s", "The document manager ended on an exception");
        }
    }
    // Cleared before the delete; the other way round, the pointer would for a moment name a
    // deleted object.
    m_pDocMan = nullptr;
    delete pDocMan;
    // After the delete, so that the manager's destructor still runs with Notes set up for this
    // thread.
    if (bNotes)
        NotesTermThread();
    // Must stay the last use of this object, because StopDocManThread returns on it and Run goes
    // on to close the messages.
    m_nDocManState = CM_THREAD_ENDED;
}

STATUS CVH_CM_ManagerTask::StartDocManThread() {
    // Both are set before the thread exists. Set after its creation, the state could overwrite
    // RUNNING or ENDED and the wait below would not finish.
    m_bDocManRun = true;
    m_nDocManState = CM_THREAD_STARTING;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CVH_CM_ManagerTask::DocManThread, this) != 0) {
        // Without a thread nobody else would set this, and StopDocManThread would wait for ever.
        m_nDocManState = CM_THREAD_ENDED;
    } else {
        // Nobody joins the thread; its end is seen from m_nDocManState alone.
        pthread_detach(thread);
        // There is no time limit: the wait lasts as long as Initialise does. If Initialise fails,
        // the state goes to ENDED without passing RUNNING.
        while (m_nDocManState.load() != CM_THREAD_RUNNING && m_nDocManState.load() != CM_THREAD_ENDED)
            CM_SleepMs(CM_THREAD_POLL_MS);
    }
    if (m_nDocManState.load() == CM_THREAD_RUNNING)
        return NOERROR;
    ConsoleMessage(VHMSG_CM_NO_DOCMAN);
    return VHMSG_CM_NO_DOCMAN;
}

// The flag is read between turns, so a pass in progress is finished first. CM_THREAD_NEVER_STARTED
// also ends the wait, for a call without a start.
void CVH_CM_ManagerTask::StopDocManThread() {
    m_bDocManRun = false;
    while (m_nDocManState.load() != CM_THREAD_ENDED && m_nDocManState.load() != CM_THREAD_NEVER_STARTED)
        CM_SleepMs(CM_THREAD_POLL_MS);
}

// Starts the document manager, then the statistics, then the queues, and stops them in the
// opposite order. The result is NOERROR even when a start fails; failures show on the console or
// in the trace.
STATUS CVH_CM_ManagerTask::Run(int argc, char** argv) {
    m_Task.BeginProcess();
    if (!LoadTexts()) {
        UnRegisterDebug();
        return NOERROR;
    }
    ConsoleMessage(VHMSG_CM_STARTING);
    vhTrace(VHXCONFIG, DBG_INFO, "%s", m_pMessages->GetMessage(VHMSG_CM_STARTING).GetNative());
    m_Task.CreateStatusLine();
    m_Task.SetStatusText(VHMSG_CM_STARTING);

    CM_LoadPlan plan;
    if (argc > 1) {
        plan = CM_ProcessCommandLine(argc, argv);
        // Has to be set before StartDocManThread, since the new thread passes it to the document
        // manager's constructor.
        m_bOnAccess = plan.bOnAccess;
        for (const std::string& strTask : plan.running)
            Console(CVH_UT_String((strTask + " runs already: it is taken over, not loaded again").c_str()));
    }
    // After a manager that died serving, the tasks are loaded once its entries are taken over.
    const BOOL bAfterTakeOver = CM_LastManagerDiedServing();
    if (!bAfterTakeOver)
        CM_SendLoads(plan);
    const STATUS docManStatus = StartDocManThread();
    // If the document manager does not start after such a death, the tasks are not loaded at all.
    if (bAfterTakeOver && docManStatus == NOERROR)
        CM_SendLoads(plan);
    if (docManStatus != NOERROR) {
        StopDocManThread();
    } else if (IsProductInstalled(VH_PRODUCT_ANTISPAM) &&
               !(m_pStatistics = std::make_unique<CVH_CM_Statistics>(
                     CM_StatisticsRefreshMs(CVH_UT_Settings::Long(TxSetting::ZBX_STATISTICS_REFRESH))))
                    ->Start()) {
        // Statistics are required where anti-spam is installed: failing to start them ends the
        // task before its queues are made. Without anti-spam, m_pStatistics stays null and the
        // task runs on.
        ConsoleMessage(VHMSG_CM_NO_STATISTICS);
        m_pStatistics.reset();
        StopDocManThread();
    } else {
        BOOL bCreated = FALSE;
        try {
            if (m_Task.MakeQueues() == NOERROR) {
                bCreated = TRUE;
                ConsoleMessage(VHMSG_CM_STARTED);
                vhTrace(VHXCONFIG, DBG_INFO, "%s", m_pMessages->GetMessage(VHMSG_CM_STARTED).GetNative());
                m_Task.Loop();
                Console(StateText(-1));
            }
        } catch (WORD wStatus) {
            // A status thrown as a WORD leads into the same shutdown as a normal end, only without
            // the console text of state -1.
            vhTraceStatus(VHXCONFIG, wStatus);
        }
        // Reached also when MakeQueues failed or threw.
        m_Task.DropQueues();
        if (m_pStatistics)
            m_pStatistics->Stop();
        StopDocManThread();
        if (bCreated) {
            m_Task.SetStatusText(StateText(0));
            Console(StateText(0));
        }
    }
    m_Task.DeleteStatusLine();
    // The pointer came from m_Task, so it is dropped before the messages are closed. The document
    // manager was given it too and must have ended by now.
    m_pMessages = nullptr;
    m_Task.CloseMessages();
    UnRegisterDebug();
    return NOERROR;
}
