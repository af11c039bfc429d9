// The scanners' thread-control thread: serves the task's thread-control queue, answers each pause
// and resume request with one reply on KVG$MQ_AU_TM, and between requests follows the coordination
// block, until the manager tells it to stop or the runtime closes the queue.
#include <cstdio>
#include <memory>
#include <new>
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/text/CVH_UT_String.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadMgrControl.h"
#include "CVH_UT_ThreadMgrControlUtil.h"
#include "CVH_UT_ThreadStart.h"

using namespace vh_control;

namespace {

// Thread-control messages are at most this long.
constexpr WORD kControlMsgSize = 26;
constexpr WORD kPausedTextMsg = 0x3370;
constexpr WORD kRunningTextMsg = 0x3371;

// Reports the end once, on every way out of the thread.
class EndReport {
  public:
    explicit EndReport(CVH_UT_ThreadMgr* pManager) : m_pManager(pManager) {}
    ~EndReport() {
        try {
            m_pManager->ReportState(THREADMGR_GROUP_CONTROL, THREADMGR_CONTROL_NUMBER, THREADMGR_STATE_ENDED);
        } catch (...) {
            // The stop's poll then runs out and says so on the console.
        }
    }
    EndReport(const EndReport&) = delete;
    EndReport& operator=(const EndReport&) = delete;

  private:
    CVH_UT_ThreadMgr* m_pManager;
};

WORD MessageId(const BYTE* pBuffer) {
    return static_cast<WORD>(pBuffer[0] | (pBuffer[1] << 8));
}

// Without the task's values there is nothing to pause: the thread only waits for its stop.
void ServeStopOnly(CVH_UT_MessageQ& queue, DWORD dwWaitMs) {
    for (;;) {
        BYTE buffer[kControlMsgSize] = {};
        WORD wLength = sizeof buffer;
        STATUS status = queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, dwWaitMs, buffer, &wLength);
        if (ERR(status) == ERR_MQ_QUITTING)
            return;
        if (status == NOERROR && MessageId(buffer) == MSG_THREAD_STOP)
            return;
    }
}

// The pause protocol needs no log: without its database the lines of each pause are lost, which is
// said once here rather than at every line.
void ReportLogMissing(CVH_UT_MsgString* pMessages, STATUS status) {
    char szStatus[16];
    std::snprintf(szStatus, sizeof szStatus, "0x%X", static_cast<unsigned>(status));
    CVH_UT_String strLine("The update log cannot be written (");
    strLine += szStatus;
    CVH_UT_String strText = MessageText(pMessages, status);
    if (!strText.IsEmpty())
        strLine += CVH_UT_String(" ") + strText;
    strLine += "): pauses and resumes for updates go on without their log lines";
    ConsoleLine(pMessages, strLine);
}

void Reply(CVH_UT_MessageQ& replies, WORD wMsgId, DWORD bResult) {
    THREADMGR_REPLY reply{wMsgId, static_cast<WORD>(bResult ? 1 : 0)};
    replies.MQSendStructMsg(&reply, sizeof reply, THREADMGR_REPLY_PRIORITY);
}

} // namespace

unsigned CVH_UT_ThreadMgr::ControlThread(MEMHANDLE* phStartBlock) {
    if (phStartBlock == nullptr)
        return 0;
    CVH_UT_Session session;
    STATUS sessionStatus = session.InitNotesThreadSession();
    THREADMGR_STARTBLOCK start{};
    if (!CVH_UT_ThreadStart::TakeStartBlock(phStartBlock, &start) || start.pManager == nullptr)
        return 0;
    EndReport endReport(start.pManager);
    CVH_UT_ThreadMgr* pManager = nullptr;
    THREADMGR_CONTROL_VALUES* pValues = start.pManager->m_pControlValues;
    try {
        start.pManager->GetSelf(&pManager);
    } catch (DWORD) {
        pManager = nullptr;
    }
    if (sessionStatus != NOERROR || start.pstrQueueName == nullptr || pManager == nullptr) {
        if (pValues != nullptr)
            pValues->wStatus = THREADMGR_CONTROL_FAILED;
        return 0;
    }
    const DWORD dwWaitMs = pManager->GetTimings().dwControlWaitMs;
    if (pValues == nullptr) {
        try {
            CVH_UT_MessageQ queue(*start.pstrQueueName, 0);
            ServeStopOnly(queue, dwWaitMs);
        } catch (...) {
            // A queue that cannot be opened ends the thread.
        }
        return 0;
    }

    CVH_UT_String strPaused = MessageText(pManager->m_pMessages, kPausedTextMsg);
    CVH_UT_String strRunning = MessageText(pManager->m_pMessages, kRunningTextMsg);
    std::unique_ptr<CVH_UT_MessageQ> pControl;
    std::unique_ptr<CVH_UT_MessageQ> pReplies;
    std::unique_ptr<CVH_UT_AULog> pLog;
    try {
        CVH_UT_String strControl(pManager->GetTaskType() == THREADMGR_TASK_ONDEMAND
                                     ? THREADMGR_CONTROL_QUEUE_OD
                                     : THREADMGR_CONTROL_QUEUE_OA);
        pControl = std::make_unique<CVH_UT_MessageQ>(strControl, 0);
        pReplies = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0);
        pLog = std::make_unique<CVH_UT_AULog>(pManager->m_pMessages);
    } catch (...) {
        pValues->wStatus = THREADMGR_CONTROL_FAILED;
        return 0;
    }
    if (STATUS logStatus = pLog->Open(); logStatus != NOERROR)
        ReportLogMissing(pManager->m_pMessages, logStatus);
    const BOOL bOnAccess = pManager->GetTaskType() == THREADMGR_TASK_ONACCESS;
    if (bOnAccess && IsProductInstalled(VH_PRODUCT_ANTISPAM)) {
        STATUS status = pManager->LoadAntiSpamEngine(TRUE);
        if (status != NOERROR) {
            pValues->wStatus = status;
            return 0;
        }
    }

    WORD wAVState = THREADMGR_AV_RESUMED, wASState = THREADMGR_AS_RESUMED;
    DWORD bAVResult = TRUE, bASResult = TRUE;
    const WORD wReplyOffset = bOnAccess ? 0 : 1;
    pValues->wStatus = THREADMGR_CONTROL_SERVING;
    try {
        for (;;) {
            BYTE buffer[kControlMsgSize] = {};
            WORD wLength = sizeof buffer;
            STATUS status = pControl->MQGetStructMsg(MQ_WAIT_FOR_MSG, dwWaitMs, buffer, &wLength);
            if (ERR(status) == ERR_MQ_QUITTING)
                break;
            if (status != NOERROR) {
                CheckCoordinationBlock(start, pManager, strPaused, strRunning, pLog.get(), &wAVState,
                                       &bAVResult, &wASState, &bASResult);
                continue;
            }
            WORD wMsgId = MessageId(buffer);
            if (wMsgId == MSG_THREAD_STOP)
                break;
            switch (wMsgId) {
            case MSG_TM_PAUSE_AV:
                PauseForAV(start, strPaused, &wAVState, &bAVResult);
                Reply(*pReplies, MSG_TM_PAUSED_AV + wReplyOffset, bAVResult);
                break;
            case MSG_TM_RESUME_AV:
                ResumeAfterAV(start, strRunning, &wAVState, &bAVResult);
                Reply(*pReplies, MSG_TM_RESUMED_AV + wReplyOffset, bAVResult);
                break;
            case MSG_TM_PAUSE_SPAM:
                if (bOnAccess) {
                    PauseForAntiSpam(start, strPaused, &wASState, &bASResult);
                } else {
                    wASState = THREADMGR_AS_PAUSED;
                    bASResult = TRUE;
                    ReportToBlock(pValues->pAUComm, Count::Paused);
                }
                Reply(*pReplies, MSG_TM_PAUSED_SPAM + wReplyOffset, bASResult);
                break;
            case MSG_TM_RESUME_SPAM:
                if (bOnAccess) {
                    ResumeAfterAntiSpam(start, strRunning, &wASState, &bASResult);
                } else {
                    wASState = THREADMGR_AS_RESUMED;
                    bASResult = TRUE;
                    ReportToBlock(pValues->pAUComm, Count::Resumed);
                }
                Reply(*pReplies, MSG_TM_RESUMED_SPAM + wReplyOffset, bASResult);
                break;
            default:
                break; // not for this thread
            }
        }
    } catch (...) {
        // A failure of the manager's lock or tables ends the thread; the stop then finds it ended.
    }
    pLog.reset();
    if (bOnAccess && pValues->pServices != nullptr)
        pValues->pServices->DeleteAntiSpamEngine();
    return 0;
}
