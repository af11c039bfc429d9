/*
 * Opens the links to the running tasks and uses them to stop or load the update task and to pause
 * or resume the scanners. The slot file is the shared state: its header shows whether the update
 * task runs, its slots which scanners can answer. Commands go out through the server console or
 * the scanners' queues, and results are awaited by polling in turns. Open must succeed before the
 * other methods are used, as they read the file's view and the queues unchecked.
 */
#include "VhxConnections.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include "base/diag/CVH_UT_Session.h"
#include "base/text/CVH_UT_String.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "VhxRules.h"
#include "notesrt/addin.h"
#include "notesrt/kfm.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"
#include "base/diag/CVH_UT_Settings.h"

namespace vhx {

namespace {

// Entries count from 1, while the slots array starts at 0.
constexpr WORD kEntryOnAccess = 1;
constexpr WORD kEntryOnDemand = 2;

// Read on the library's own session: the product version's export would end it.
TaskCommands Commands() {
    const std::string strDirectory =
        NotesSession::Variable(TxSettingName(TxSetting::DOMINO_PROGRAM_DIRECTORY), "VHX_PROGRAM_DIRECTORY");
    // Without a program directory the version is passed as an empty text, and the rules choose the
    // commands for that.
    return UpdateTaskCommands(strDirectory.empty() ? "" : ProgramProductVersion(strDirectory));
}

// A null server name addresses the local server. The console's response is not read, but its
// memory belongs to the caller and must be freed.
void Command(const std::string& strCommand) {
    MEMHANDLE hResponse = NULLHANDLE;
    NSFRemoteConsole(nullptr, strCommand.c_str(), &hResponse);
    if (hResponse != NULLHANDLE)
        OSMemFree(hResponse);
}

// The on-access scanner's answer to a request; the on-demand scanner's is one higher.
WORD AnswerTo(WORD wRequest) {
    switch (wRequest) {
    case MSG_TM_PAUSE_AV:
        return MSG_TM_PAUSED_AV;
    case MSG_TM_RESUME_AV:
        return MSG_TM_RESUMED_AV;
    case MSG_TM_PAUSE_SPAM:
        return MSG_TM_PAUSED_SPAM;
    case MSG_TM_RESUME_SPAM:
        return MSG_TM_RESUMED_SPAM;
    default:
        return 0; // no scanner request: nothing answers it
    }
}

} // namespace

// On failure, what was already opened stays open until Release or the destructor.
bool Connections::Open() {
    if (!m_Notes.Start())
        return false;
    const LONG lScale = CVH_UT_Settings::Long(TxSetting::AU_TEST_TIMESCALE);
    // A scale of 10 makes a turn 100 ms. Above 1000 the division gives 0, so the lower limit of 1
    // ms keeps the loops from spinning without a pause.
    if (lScale > 1)
        m_Turns.dwTurnMs = std::max<DWORD>(1, 1000 / static_cast<DWORD>(lScale));
    if (m_File.Open() != NOERROR || m_File.GetView() == nullptr || m_File.GetView()->header.bReady == 0)
        return false;
    m_pClient = std::make_unique<CVH_CM_AUInterface>(&m_File);
    if (m_pClient->Logon(PROGID_DYNAMIC) != NOERROR)
        return false;
    m_pQueueOA = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OA), 0);
    m_pQueueOD = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OD), 0);
    m_pReplies = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0);
    if (m_bCoordination) {
        m_pBlock = std::make_unique<CVH_UT_AUCommunication>();
        if (m_pBlock->Create() != NOERROR)
            return false;
    }
    return true;
}

// The client goes while m_File still exists, and Notes stops last. The destructor calls this again
// after an explicit Release, so each step must bear repeating.
void Connections::Release() {
    m_pQueueOA.reset();
    m_pQueueOD.reset();
    m_pReplies.reset();
    m_pClient.reset();
    m_pBlock.reset();
    m_Notes.Stop();
}

bool Connections::UpdateTaskRunning() const {
    return m_File.GetView()->header.dwUpdateRunning != 0;
}

// 0 means that the task was not running, so a caller can tell that from a stop that took one turn
// or more.
int Connections::StopUpdateTask() {
    if (!UpdateTaskRunning())
        return 0;
    Command(Commands().quit);
    for (int iTurn = 1; iTurn <= m_Turns.wTask; ++iTurn) {
        Sleep();
        if (!UpdateTaskRunning())
            return iTurn;
    }
    return -1;
}

void Connections::LoadUpdateTask() {
    if (UpdateTaskRunning())
        return;
    Command(Commands().load);
    // The wait ends early once the task shows as running, and otherwise after wTask turns without
    // a report.
    for (int iTurn = 0; iTurn < m_Turns.wTask && !UpdateTaskRunning(); ++iTurn)
        Sleep();
}

void Connections::DrainReplies() {
    BYTE buffer[4];
    // The length goes in as the buffer's size and comes back changed, so it is set again before
    // each read.
    WORD wLength = sizeof buffer;
    while (m_pReplies->MQGetStructMsg(0, 0, buffer, &wLength) == NOERROR)
        wLength = sizeof buffer;
}

// Sends the request to both scanners' queues, then counts the answers from the shared reply queue.
// Answers left over from an earlier request of the same kind would be counted too, so call
// DrainReplies first.
bool Connections::AskScanners(WORD wRequest, int iTurns) {
    const WORD wAnswer = AnswerTo(wRequest);
    int iAsked = 0;
    for (const auto& [wEntry, pQueue] :
         {std::pair{kEntryOnAccess, m_pQueueOA.get()}, std::pair{kEntryOnDemand, m_pQueueOD.get()}}) {
        const WORD wStatus = m_File.GetView()->slots[wEntry - 1].wTaskStatus;
        // A scanner in another state would not answer and the wait would run out. When neither is
        // asked, the result is true at once.
        if (wStatus != TASK_STATUS_RUNNING && wStatus != TASK_STATUS_PAUSED)
            continue;
        WORD wMessage = wRequest;
        pQueue->MQSendStructMsg(&wMessage, sizeof wMessage, THREADMGR_REPLY_PRIORITY);
        ++iAsked;
    }
    bool bRefused = false;
    for (int iTurn = 0; iAsked > 0 && iTurn < iTurns; ++iTurn) {
        Sleep();
        THREADMGR_REPLY reply{};
        WORD wLength = sizeof reply;
        while (iAsked > 0 && m_pReplies->MQGetStructMsg(0, 0, &reply, &wLength) == NOERROR) {
            wLength = sizeof reply;
            // Other replies are dropped without being counted. The value one higher is the
            // on-demand scanner's answer.
            if (reply.wMsgId != wAnswer && reply.wMsgId != wAnswer + 1)
                continue;
            --iAsked;
            // A refusal still counts as an answer, so the loop goes on to collect the other
            // scanner's reply.
            bRefused = bRefused || reply.wResult == 0;
        }
    }
    return iAsked == 0 && !bRefused;
}

void Connections::Sleep() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_Turns.dwTurnMs));
}

std::string ServerName() {
    const std::string strId = NotesSession::Variable("ServerKeyFilename", "KeyFilename");
    char szName[MAXUSERNAME + 1] = {};
    // Both a missing ID file variable and an unreadable file give the empty name.
    if (strId.empty() || SECKFMGetIDFileName(strId.c_str(), szName) != NOERROR)
        return {};
    return szName;
}

} // namespace vhx
