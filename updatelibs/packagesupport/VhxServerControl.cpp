// StopNotesServers and StartNotesServers: the auto-update task quit and loaded again through the
// remote console, the scanners paused and resumed over their thread-control queues, and in
// coordination mode the update coordination block held from the stop to the start.
#include "VHXPlenum.h"

#include <string>
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "VhxConnections.h"
#include "VhxRules.h"
#include "notesrt/addin.h"
#include "notesrt/lookup.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"

namespace {

using vhx::Connections;

constexpr int kFailed = -2;

// What the killed job of a claim taken over had paused, undone in that job's kind before the stop
// or start goes on with its own.  An anti-spam job's pause is resumed as the update task resumes
// it: by message, which every running scanner answers whether it was paused or not, and then by
// the block's count.  A dead anti-virus claim (a job's, or a stop's whose process ended) needs
// nothing of its own: the stop pauses the anti-virus side in any case and the start resumes it.
void ResumeDeadClaim(Connections& connections, DWORD dwDeadKind) {
    if (dwDeadKind != AUCOMM_KIND_ANTISPAM)
        return;
    CVH_UT_AUCommunication* pBlock = connections.Block();
    connections.DrainReplies();
    pBlock->ClearCounters();
    if (connections.AskScanners(MSG_TM_RESUME_SPAM, connections.GetTurns().wResume))
        pBlock->WaitScannersResumed(nullptr);
}

STATUS ClaimBlock(Connections& connections, BOOL bWait) {
    return connections.Block()->ClaimResumingDead(
        AUCOMM_KIND_ANTIVIRUS, bWait, nullptr,
        [&connections](DWORD dwDeadKind) { ResumeDeadClaim(connections, dwDeadKind); });
}

// The resume in coordination mode, also the undo of a failed stop; releases the block.
int StartCoordinated() {
    Connections connections(true);
    if (!connections.Open()) {
        if (connections.Block() != nullptr)
            connections.Block()->Release();
        return kFailed;
    }
    CVH_UT_AUCommunication* pBlock = connections.Block();
    // The stop's claim is the start's to finish.  Made by a process that has ended since (the
    // package may run the two in processes of their own), it would look abandoned to the update
    // task loaded below, which would take it over and resume the scanners beside this start.  A
    // live claim (the stop's in this process) is left as it is until the release below.
    ClaimBlock(connections, FALSE);
    const int iSpent = connections.StopUpdateTask();
    if (iSpent < 0) {
        pBlock->Release();
        return kFailed;
    }
    connections.DrainReplies();
    pBlock->ClearCounters();
    bool bDone = connections.AskScanners(MSG_TM_RESUME_AV, connections.GetTurns().wResume - iSpent);
    pBlock->UpdateEngineInfo(nullptr);
    bDone = pBlock->WaitScannersResumed(nullptr) == NOERROR && bDone;
    connections.LoadUpdateTask();
    pBlock->Release();
    return bDone ? 0 : kFailed;
}

int StopCoordinated() {
    bool bClaimed = false;
    int iResult = kFailed;
    try {
        Connections connections(true);
        if (!connections.Open())
            return kFailed;
        CVH_UT_AUCommunication* pBlock = connections.Block();
        if (ClaimBlock(connections, TRUE) != NOERROR)
            return kFailed;
        bClaimed = true;
        connections.DrainReplies();
        const int iSpent = connections.StopUpdateTask();
        if (iSpent < 0) {
            pBlock->Release();
            return kFailed;
        }
        pBlock->ClearCounters();
        const bool bAnswered =
            connections.AskScanners(MSG_TM_PAUSE_AV, connections.GetTurns().wPause - iSpent);
        if (bAnswered && pBlock->WaitScannersPaused(nullptr) == NOERROR)
            iResult = 0; // the block stays claimed until the start
    } catch (...) {
        iResult = kFailed; // undone below like a refusal once the block is claimed
    }
    if (iResult != 0 && bClaimed)
        StartCoordinated();
    return iResult;
}

// The administrator check: the server's document in the directory's "$Servers" view names this
// server among its administrators.
bool AdministratorCheckPasses() {
    vhx::NotesSession notes;
    if (!notes.Start())
        return false;
    const std::string strServer = vhx::ServerName();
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
    const bool bDone = connections.AskScanners(MSG_TM_RESUME_AV, connections.GetTurns().wResume - iSpent);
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
    bool bPaused = false;
    try {
        bPaused = connections.AskScanners(MSG_TM_PAUSE_AV, connections.GetTurns().wPause - iSpent);
    } catch (...) {
        bPaused = false;
    }
    if (bPaused)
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
