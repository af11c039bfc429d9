// The on-access task's life: Run, the main loop with the status line and the monitors, the queue
// handlers and the console commands.
#include <clocale>
#include <cstring>
#include "notesrt/addin.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_OA_HeldMailRescan.h"
#include "CVH_OA_ProcessNote.h"
#include "CVH_OA_SpamEngine.h"
#include "CVH_OA_StatusText.h"
#include "CVH_OA_Task.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "scantasks/common/OnAccessRequest.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD MSG_OA_PING = 0x104;
constexpr WORD MSG_OA_PING_REPLY[2] = {0x105, 0x106};

} // namespace

void CVH_OA_Task::BeforeStartedLine() {
    // The status is not looked at, so a walk that fails does not stop the start.
    StartHeldMailRescan();
}

void CVH_OA_Task::AfterStartedLine() {
    MarkRunning();
    // Beside another Extension Manager add-in, the hook's own switch tells it the scanner runs.
    if (IsOtherAddinListed())
        SetAntivirusLive();
    MQOpen(OA_QUEUE_NAME, 0, &m_hRequests);
}

BOOL CVH_OA_Task::BeforeTurn() {
    // Read once, so the whole turn acts on one value even if the flag changes midway.
    const BOOL bPaused = m_ControlValues.bPausedForUpdate.load();
    if (!bPaused)
        RefreshStatusLine();
    if (m_pSlotFile->GetView()->header.bReady == 0)
        return FALSE; // the configuration manager stopped
    if (!bPaused) {
        // Without an entry this only gives older work to workers that have become free. Finding
        // none is normal on a quiet turn, so the status is dropped.
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        RetrySkippedMail();
        RescanForNewManager();
    }
    RunMonitors();
    return TRUE;
}

BOOL CVH_OA_Task::MoreWaiting() {
    // The handle serves only for this count; while the queue is not open, nothing counts as
    // waiting.
    if (m_hRequests == NULLHANDLE || MQGetCount(m_hRequests) == 0)
        return FALSE;
    // These calls add to the monitors' turn count just as those from BeforeTurn do.
    RunMonitors();
    return TRUE;
}

void CVH_OA_Task::OnLoopEnded() {
    if (m_hRequests != NULLHANDLE)
        MQClose(m_hRequests, 0);
    // Cleared so that a later MoreWaiting does not use the closed handle.
    m_hRequests = NULLHANDLE;
    MarkStopped();
    if (IsOtherAddinListed())
        ClearAntivirusLive();
}

void CVH_OA_Task::RunMonitors() {
    if (m_wThroughputMinutes != 0) {
        DWORD dwOnAccess = 0, dwOnDemand = 0, dwSpam = 0;
        if (m_pTable->GetStatistics(m_wThroughputMinutes, &dwOnAccess, &dwOnDemand, &dwSpam)) {
            const std::string strLines = OA_ThroughputLine(m_wThroughputMinutes, m_bAntiSpam, m_bAntiVirus,
                                                           dwOnAccess, dwOnDemand, dwSpam);
            size_t start = 0;
            // Logs each line with a call of its own. For "A\nB" the first round logs "A" and moves
            // start to 2, the second logs "B" and moves it to 4, past the end. An empty text logs
            // nothing.
            while (start < strLines.size()) {
                size_t end = strLines.find('\n', start);
                if (end == std::string::npos)
                    end = strLines.size();
                AddInLogMessageText("%s", NOERROR, strLines.substr(start, end - start).c_str());
                start = end + 1;
            }
        }
    }
    // The test for 0 must come first, as it keeps the remainder from dividing by zero. With a
    // setting of 5 the monitor looks at the counts on turns 5, 10, 15 and so on.
    if (m_wOutstandingTurns == 0 || ++m_dwTurn % m_wOutstandingTurns != 0)
        return;
    // Only the counts on these turns are compared: one that goes from 3 to 5 and back to 3 in
    // between writes nothing.
    const std::string strLine = m_Outstanding.Line(m_bAntiSpam, m_bAntiVirus, m_pTable->GetEntryCount(TRUE),
                                                   m_pTable->GetEntryCount(FALSE));
    if (!strLine.empty())
        AddInLogMessageText("%s", NOERROR, strLine.c_str());
}

OA_StatusState CVH_OA_Task::StatusState() {
    OA_StatusState state;
    state.bAntiVirus = m_bAntiVirus;
    state.bAntiSpam = m_bAntiSpam;
    // Without the shared memory both switches keep FALSE, which the status line shows as scanning.
    if (m_pShared != nullptr) {
        state.bMailStopped = m_pShared->Header()->dwOAVirusOff != 0;
        state.bNotesStopped = m_pShared->Header()->dwOANotesOff != 0;
    }
    // This is the pointer CVH_OA_SpamEngine publishes, so the status shows the spam scan as
    // stopped while an engine is being replaced.
    state.bSpamReady = m_WorkerContext.pSpam.load() != nullptr;
    return state;
}

void CVH_OA_Task::RefreshStatusLine() {
    const CVH_UT_String strStatus = OA_StatusLine([this](WORD w) { return Message(w); }, StatusState());
    // The status text is set only when it changed. The remembered text starts as a control
    // character, so even an empty first status counts as a change.
    if (strStatus == m_strLastStatus)
        return;
    m_strLastStatus = strStatus;
    m_Task.SetStatusText(strStatus);
}

STATUS CVH_OA_Task::OnCommand(WORD wCommand, CVH_UT_String*) {
    if (wCommand == 0) {
        for (WORD w = VHMSG_OA_HELP_FIRST; w <= VHMSG_OA_HELP_LAST; ++w) {
            const CVH_UT_String strText = Message(w);
            if (strText.IsEmpty())
                break;
            Line(strText);
        }
        return NOERROR;
    }
    if (wCommand == 1) {
        StatusLines();
        return NOERROR;
    }
    return VHERR_OA_UNKNOWN_REQUEST;
}

void CVH_OA_Task::StatusLines() {
    // A version stays empty when its product is off or its source does not exist, and
    // OA_StatusCommandLines then leaves that line out.
    OA_StatusVersions versions;
    if (m_bAntiVirus && m_pAUComms != nullptr)
        m_pAUComms->GetEngineInfo(&versions.strEngine, &versions.strDat, nullptr);
    if (m_bAntiSpam && m_pSpamEngine != nullptr)
        m_pSpamEngine->GetVersions(&versions.strSpamEngine, &versions.strSpamRules);
    for (const CVH_UT_String& strLine :
         OA_StatusCommandLines([this](WORD w) { return Message(w); }, StatusState(), versions))
        Line(strLine);
}

// The first WORD of a message is its id and decides how the rest is read. No length comes along,
// so pMessage must hold the full message for its id. The const_cast only suits the handlers'
// parameter type; they copy from the message and do not write to it.
STATUS CVH_OA_Task::OnRequest(WORD, const BYTE* pMessage) {
    WORD wId = 0;
    std::memcpy(&wId, pMessage, sizeof wId);
    WORD* pWords = reinterpret_cast<WORD*>(const_cast<BYTE*>(pMessage));
    switch (wId) {
    case MSG_OA_NOTE_UPDATED:
    case MSG_OA_NOTE_OPENED:
        return m_pProcess->ProcessMQEntry(pWords);
    case MSG_OA_DEAD_MAIL:
        return m_pProcess->ReleaseHeldMail(pWords);
    case MSG_OA_PROFILE:
        ActionProfile(pMessage);
        return NOERROR;
    case MSG_OA_SPAM_RELOAD:
        return m_pSpamEngine != nullptr ? m_pSpamEngine->ReloadSettings() : NOERROR;
    case MSG_OA_PING:
        Ping();
        return NOERROR;
    default:
        return VHERR_OA_UNKNOWN_REQUEST;
    }
}

void CVH_OA_Task::ActionProfile(const BYTE* pMessage) {
    // Done before the profile is read, so a changed switch shows at once, even during an update
    // pause, when BeforeTurn leaves the line alone.
    RefreshStatusLine();
    OA_UNID_MSG msg;
    std::memcpy(&msg, pMessage, sizeof msg);
    UNID unid;
    std::memcpy(&unid, msg.Unid, sizeof unid);
    double dTask = 0, dAction = 0;
    NOTEID noteId = 0;
    // A profile that cannot be read asks for no rescan. Comparing the double exactly works because
    // small whole numbers have an exact double value.
    if (m_pProfiles->ReadProfile(unid, &dTask, &dAction, &noteId) == NOERROR && dAction == 4)
        RequestRescan();
}

void CVH_OA_Task::RequestRescan() {
    if (!m_bIncremental)
        return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    STATUS status = NOERROR;
    // Failures can come back as a status or as a thrown DWORD; both end in the same trace, and the
    // caller is not told.
    try {
        status = m_pClient->RequestOARescan(&now);
    } catch (DWORD dwStatus) {
        status = static_cast<STATUS>(dwStatus);
    }
    if (status != NOERROR)
        vhTraceStatus(VHXOASCAN, status);
}

void CVH_OA_Task::Ping() {
    // A queue failure thrown as a WORD is swallowed: the sender gets no reply, and the task goes
    // on.
    try {
        CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_CM_DIAG"), 0);
        queue.MQSendStructMsg(MSG_OA_PING_REPLY, sizeof MSG_OA_PING_REPLY, 0xFFFF);
    } catch (WORD) {
    }
}
