// The control thread's watch of the coordination block: an update job of any partition asks for a
// pause or resume by the block's state word, and a scanner in the other state follows it, with
// lines in the update log and on the console.
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrControl.h"
#include "CVH_UT_ThreadMgrControlUtil.h"

using namespace vh_control;

namespace {

// Update log lines; the on-demand scanner's are one higher where the pair differs.
constexpr WORD kLinePausedAV = 0x33AA;
constexpr WORD kLineResumedAV = 0x33AC;
constexpr WORD kLinePauseFailedAV = 0x33A6;
constexpr WORD kLineResumeFailedAV = 0x33A8;
constexpr WORD kLinePausedAS = 0x33E0;
constexpr WORD kLinePauseFailedAS = 0x33E1;
constexpr WORD kLineResumedAS = 0x33E2;
constexpr WORD kLineResumeFailedAS = 0x33E3;
constexpr WORD kLineRulesChanged = 0x33E4;
constexpr WORD kConsoleVersions = 0x33B8;

// Both flags are set ahead of SetStatus, so the log object already holds the failure when the line
// is handed to it.
void MarkFailed(CVH_UT_AULog* pLog, WORD wLine) {
    pLog->m_bFailed = TRUE;
    pLog->m_bFailImmediately = TRUE;
    pLog->SetStatus(wLine);
}

void TellConfigManagerRulesChanged() {
    try {
        // Opening the queue by name and sending both sit in the try block, so a WORD thrown by
        // either only drops the notice. The message is nothing but its 16-bit id.
        CVH_UT_MessageQ queue(CVH_UT_String(THREADMGR_CM_QUEUE), 0);
        WORD wMsgId = MSG_CM_ANTISPAM_CHANGED;
        queue.MQSendStructMsg(&wMsgId, sizeof wMsgId, THREADMGR_REPLY_PRIORITY);
    } catch (WORD) {
        // No manager queue: it reads the files when it starts.
    }
}

} // namespace

// Makes one turn of the watch. A branch is entered only when the block asks for one state while
// the scanner's own state word still shows the opposite one, and at most one branch runs per call.
// The state words and results belong to the caller and carry over from turn to turn.
void CVH_UT_ThreadMgr::CheckCoordinationBlock(const THREADMGR_STARTBLOCK& rStart, CVH_UT_ThreadMgr* pManager,
                                              CVH_UT_String& rstrPaused, CVH_UT_String& rstrRunning,
                                              CVH_UT_AULog* pLog, WORD* pwAVState, DWORD* pbAVResult,
                                              WORD* pwASState, DWORD* pbASResult) {
    THREADMGR_CONTROL_VALUES* pValues = pManager->m_pControlValues;
    if (pValues->pAUComm == nullptr)
        return;
    WORD wState = AUCOMM_STATE_NONE;
    try {
        pValues->pAUComm->GetState(&wState);
    } catch (DWORD) {
        return; // looked at again in the next turn
    }
    const BOOL bOnDemand = pManager->GetTaskType() == THREADMGR_TASK_ONDEMAND;
    // Added to the anti-virus line numbers: a finished pause is 0x33AA on access and 0x33AB on
    // demand. The anti-spam lines take no offset, because the on-demand scanner returns before it
    // reaches them.
    const WORD wOwn = bOnDemand ? 1 : 0;

    if (wState == AUCOMM_STATE_AV_RESUME && *pwAVState == THREADMGR_AV_PAUSED) {
        ResumeAfterAV(rStart, rstrRunning, pwAVState, pbAVResult);
        // The helper's outcome comes back through pbAVResult. After a failure no versions are
        // reported and no console line is written.
        if (!*pbAVResult) {
            MarkFailed(pLog, kLineResumeFailedAV + wOwn);
            return;
        }
        pLog->SetStatus(kLineResumedAV + wOwn);
        pManager->ReportVersions();
        CVH_UT_String strEngine, strDat, strExtra;
        pValues->pAUComm->GetEngineInfo(&strEngine, &strDat, &strExtra);
        pLog->SetStatusParams(strEngine, strDat, strExtra);
        // Closes the entry that the pause branch opened with StartEntry, so one log entry spans
        // the pause, the resume and the engine versions, across several calls.
        pLog->EndEntry();
        CVH_UT_String strFormat = MessageText(pManager->m_pMessages, kConsoleVersions);
        CVH_UT_String strLine;
        strLine.Format(256, strFormat.GetWide(), strEngine.GetWide(), strDat.GetWide(), strExtra.GetWide());
        ConsoleLine(pManager->m_pMessages, strLine);
    } else if (wState == AUCOMM_STATE_AV_PAUSE && *pwAVState == THREADMGR_AV_RESUMED) {
        pLog->StartEntry(FALSE);
        PauseForAV(rStart, rstrPaused, pwAVState, pbAVResult);
        if (*pbAVResult)
            pLog->SetStatus(kLinePausedAV + wOwn);
        else
            MarkFailed(pLog, kLinePauseFailedAV + wOwn);
    } else if (wState == AUCOMM_STATE_AS_RESUME && *pwASState == THREADMGR_AS_PAUSED) {
        // For anti-spam the on-demand scanner only adds itself to the block's count and flips its
        // own state. Without the count the requester would miss this scanner's answer; without the
        // new state the scanner would count itself again in the next turn.
        if (bOnDemand) {
            ReportToBlock(pValues->pAUComm, Count::Resumed);
            *pwASState = THREADMGR_AS_RESUMED;
            *pbASResult = TRUE;
            return;
        }
        ResumeAfterAntiSpam(rStart, rstrRunning, pwASState, pbASResult);
        if (!*pbASResult) {
            MarkFailed(pLog, kLineResumeFailedAS);
            return;
        }
        pLog->SetStatus(kLineResumedAS);
        pLog->SetStatus(kLineRulesChanged);
        // Sent only after a successful resume, so a failed one doesn't announce changed files.
        TellConfigManagerRulesChanged();
        pLog->EndEntry();
    } else if (wState == AUCOMM_STATE_AS_PAUSE && *pwASState == THREADMGR_AS_RESUMED) {
        if (bOnDemand) {
            ReportToBlock(pValues->pAUComm, Count::Paused);
            *pwASState = THREADMGR_AS_PAUSED;
            *pbASResult = TRUE;
            return;
        }
        pLog->StartEntry(TRUE);
        PauseForAntiSpam(rStart, rstrPaused, pwASState, pbASResult);
        if (*pbASResult)
            pLog->SetStatus(kLinePausedAS);
        else
            MarkFailed(pLog, kLinePauseFailedAS);
    }
}
