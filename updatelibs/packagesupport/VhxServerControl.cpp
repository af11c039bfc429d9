// StopNotesServers and StartNotesServers: the auto-update task quit and loaded again through the
// remote console, the scanners paused and resumed over their thread-control queues, and in
// coordination mode the update coordination block held from the stop to the start.
#include "VHXPlenum.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "CVH_CM_AUInterface.h"
#include "CVH_CM_SlotFile.h"
#include "CVH_UT_AUCommunication.h"
#include "CVH_UT_MessageQ.h"
#include "CVH_UT_Session.h"
#include "CVH_UT_String.h"
#include "CVH_UT_ThreadMgrControl.h"
#include "CVH_UT_ThreadMgrDefs.h"
#include "VhxInstallation.h"
#include "VhxRules.h"
#include "notesrt/addin.h"
#include "notesrt/kfm.h"
#include "notesrt/lookup.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"

namespace {

constexpr int kFailed = -2;
constexpr WORD kEntryOnAccess = 1;
constexpr WORD kEntryOnDemand = 2;

// The waits, in turns of a second that TALVEX_AU_TEST_TIMESCALE shortens for tests.
struct Turns {
    DWORD dwTurnMs = 1000;
    WORD wTask = 240;
    WORD wPause = 240;
    WORD wResume = 180;
};

// Notes, the slot file and its client, the scanners' queues and, in coordination mode, the block.
class Connections {
  public:
    explicit Connections(bool bCoordination) : m_bCoordination(bCoordination) {}
    ~Connections() { Release(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    bool Open() {
        if (!m_Notes.Start())
            return false;
        const LONG lScale = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String("TALVEX_AU_TEST_TIMESCALE"));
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
    void Release() {
        m_pQueueOA.reset();
        m_pQueueOD.reset();
        m_pReplies.reset();
        m_pClient.reset();
        m_pBlock.reset();
        m_Notes.Stop();
    }
    CVH_UT_AUCommunication* Block() const { return m_pBlock.get(); }
    const Turns& GetTurns() const { return m_Turns; }

    bool UpdateTaskRunning() const { return m_File.GetView()->header.dwUpdateRunning != 0; }
    // Quits the auto-update task when it runs; the turns spent, or -1 when it still runs.
    int StopUpdateTask() {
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
    // A task that does not start in time is no error.
    void LoadUpdateTask() {
        if (UpdateTaskRunning())
            return;
        Command(Commands().load);
        for (int iTurn = 0; iTurn < m_Turns.wTask && !UpdateTaskRunning(); ++iTurn)
            Sleep();
    }
    void DrainReplies() {
        BYTE buffer[4];
        WORD wLength = sizeof buffer;
        while (m_pReplies->MQGetStructMsg(0, 0, buffer, &wLength) == NOERROR)
            wLength = sizeof buffer;
    }
    // The pause or resume to each running scanner, its answers within the turns: false for a wait
    // that ran out or a refusal.
    bool AskScanners(bool bPause, int iTurns) {
        const WORD wRequest = bPause ? MSG_TM_PAUSE_AV : MSG_TM_RESUME_AV;
        const WORD wAnswer = bPause ? MSG_TM_PAUSED_AV : MSG_TM_RESUMED_AV;
        int iAsked = 0;
        for (const auto& [wEntry, pQueue] :
             {std::pair{kEntryOnAccess, m_pQueueOA.get()}, std::pair{kEntryOnDemand, m_pQueueOD.get()}}) {
            const WORD wStatus = m_File.GetView()->slots[wEntry - 1].wTaskStatus;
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
                if (reply.wMsgId != wAnswer && reply.wMsgId != wAnswer + 1)
                    continue;
                --iAsked;
                bRefused = bRefused || reply.wResult == 0;
            }
        }
        return iAsked == 0 && !bRefused;
    }

  private:
    // Read on this session: the product version's own export would end it.
    static vhx::TaskCommands Commands() {
        const std::string strDirectory =
            vhx::NotesSession::Variable("TALVEX_DOMINO_PROGRAM_DIRECTORY", "VHX_PROGRAM_DIRECTORY");
        return vhx::UpdateTaskCommands(strDirectory.empty() ? "" : vhx::ProgramProductVersion(strDirectory));
    }
    static void Command(const std::string& strCommand) {
        MEMHANDLE hResponse = NULLHANDLE;
        NSFRemoteConsole(nullptr, strCommand.c_str(), &hResponse);
        if (hResponse != NULLHANDLE)
            OSMemFree(hResponse);
    }
    void Sleep() const { std::this_thread::sleep_for(std::chrono::milliseconds(m_Turns.dwTurnMs)); }

    bool m_bCoordination;
    Turns m_Turns;
    vhx::NotesSession m_Notes;
    CVH_CM_SlotFile m_File;
    std::unique_ptr<CVH_CM_AUInterface> m_pClient;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOA;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOD;
    std::unique_ptr<CVH_UT_MessageQ> m_pReplies;
    std::unique_ptr<CVH_UT_AUCommunication> m_pBlock;
};

// The resume in coordination mode, also the undo of a failed stop; releases the block.
int StartCoordinated() {
    Connections connections(true);
    if (!connections.Open()) {
        if (connections.Block() != nullptr)
            connections.Block()->Release();
        return kFailed;
    }
    CVH_UT_AUCommunication* pBlock = connections.Block();
    const int iSpent = connections.StopUpdateTask();
    if (iSpent < 0) {
        pBlock->Release();
        return kFailed;
    }
    connections.DrainReplies();
    pBlock->ClearCounters();
    bool bDone = connections.AskScanners(false, connections.GetTurns().wResume - iSpent);
    pBlock->UpdateEngineInfo(nullptr);
    bDone = pBlock->WaitScannersResumed(nullptr) == NOERROR && bDone;
    connections.LoadUpdateTask();
    pBlock->Release();
    return bDone ? 0 : kFailed;
}

int StopCoordinated() {
    int iResult = kFailed;
    {
        Connections connections(true);
        if (!connections.Open())
            return kFailed;
        CVH_UT_AUCommunication* pBlock = connections.Block();
        if (pBlock->Claim(0, TRUE, nullptr) != NOERROR)
            return kFailed;
        connections.DrainReplies();
        const int iSpent = connections.StopUpdateTask();
        if (iSpent < 0) {
            pBlock->Release();
            return kFailed;
        }
        pBlock->ClearCounters();
        const bool bAnswered = connections.AskScanners(true, connections.GetTurns().wPause - iSpent);
        if (bAnswered && pBlock->WaitScannersPaused(nullptr) == NOERROR)
            iResult = 0; // the block stays claimed until the start
    }
    if (iResult != 0)
        StartCoordinated();
    return iResult;
}

// This server's name: the user of the ID file that ServerKeyFilename (else KeyFilename) names.
std::string ServerName() {
    const std::string strId = vhx::NotesSession::Variable("ServerKeyFilename", "KeyFilename");
    char szName[MAXUSERNAME + 1] = {};
    if (strId.empty() || SECKFMGetIDFileName(strId.c_str(), szName) != NOERROR)
        return {};
    return szName;
}

// The administrator check: the server's document in the directory's "$Servers" view names this
// server among its administrators.
bool AdministratorCheckPasses() {
    vhx::NotesSession notes;
    if (!notes.Start())
        return false;
    const std::string strServer = ServerName();
    if (strServer.empty())
        return false;
    std::string names = strServer;
    names.push_back('\0');
    MEMHANDLE hResult = NULLHANDLE;
    if (NAMELookup(nullptr, 0, 1, "$Servers", 1, names.c_str(), 1, "Administrator", &hResult) != NOERROR)
        return false;
    bool bPasses = false;
    void* pLookup = OSLockObject(hResult);
    WORD wMatches = 0;
    void* pName = NAMELocateNextName(pLookup, nullptr, &wMatches);
    void* pMatch = pName != nullptr && wMatches > 0 ? NAMELocateNextMatch(pLookup, pName, nullptr) : nullptr;
    std::string strAdministrators;
    char szValue[MAXUSERNAME + 1];
    for (WORD wMember = 0;
         pMatch != nullptr && NAMEGetTextItem(pMatch, 0, wMember, szValue, sizeof szValue) == NOERROR;
         ++wMember)
        strAdministrators += std::string(szValue) + ";";
    bPasses = pMatch != nullptr && vhx::IsAdministrator(strServer, strAdministrators);
    OSUnlockObject(hResult);
    OSMemFree(hResult);
    return bPasses;
}

// Without coordination, past the checks: the auto-update task quit when it runs, the scanners
// resumed and the task loaded again; false when the task did not quit or a resume failed.
bool ResumeUncoordinated(Connections& connections) {
    const int iSpent = connections.StopUpdateTask();
    if (iSpent < 0)
        return false;
    connections.DrainReplies();
    const bool bDone = connections.AskScanners(false, connections.GetTurns().wResume - iSpent);
    connections.LoadUpdateTask();
    return bDone;
}

// Without coordination: partitions and the administrator check come before anything is stopped.
int Uncoordinated(bool bPause) {
    const int iPartitions = vhx::RegisteredPartitions();
    if (bPause) {
        if (iPartitions != 0)
            return -4;
        if (!AdministratorCheckPasses())
            return -3;
    } else {
        if (!AdministratorCheckPasses())
            return -3;
        if (iPartitions != 0)
            return -4;
    }
    Connections connections(false);
    if (!connections.Open())
        return kFailed;
    if (NSPingServer(nullptr, nullptr, nullptr) != NOERROR)
        return 0; // no server: nothing to stop or start
    if (!bPause)
        return ResumeUncoordinated(connections) ? 0 : kFailed;
    connections.DrainReplies();
    const int iSpent = connections.StopUpdateTask();
    if (iSpent < 0)
        return kFailed;
    if (connections.AskScanners(true, connections.GetTurns().wPause - iSpent))
        return 0;
    // A refused or unanswered pause is undone, so that no scanner stays paused with mail held.
    ResumeUncoordinated(connections);
    return kFailed;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int StopNotesServers() {
    try {
        if (vhx::NotesDataDirectory().empty())
            return -1;
        return vhx::CoordinationMode() ? StopCoordinated() : Uncoordinated(true);
    } catch (...) {
        return kFailed;
    }
}

__attribute__((visibility("default"))) int StartNotesServers() {
    try {
        if (vhx::NotesDataDirectory().empty())
            return -1;
        return vhx::CoordinationMode() ? StartCoordinated() : Uncoordinated(false);
    } catch (...) {
        return kFailed;
    }
}

} // extern "C"
