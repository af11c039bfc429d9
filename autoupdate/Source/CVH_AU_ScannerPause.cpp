/*
 * Asks the on-access and on-demand scanner tasks to pause or resume around an update and waits
 * until they have done so. Requests go out on one control queue per scanner; the answers come back
 * on a shared reply queue, and the communication block then shows when the scanners have followed.
 * Pausing and resuming take the same steps, with an Exchange supplying the message ids, errors and
 * log lines. m_wPausedBy remembers an open pause between calls, so that ResumeIfPaused can undo
 * it.
 */
#include "autoupdate/Include/CVH_AU_ScannerPause.h"

#include <chrono>
#include <thread>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "notesrt/addin.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD kEntryOnAccess = 1;
constexpr WORD kEntryOnDemand = 2;

// A paused scanner counts as well as a running one, otherwise a resume request would not reach it.
// Scanners in any other state are neither asked nor waited for.
bool TakesPart(WORD wStatus) {
    return wStatus == TASK_STATUS_RUNNING || wStatus == TASK_STATUS_PAUSED;
}

} // namespace

struct CVH_AU_ScannerPause::Exchange {
    WORD wRequest;
    WORD wReplyOA; // the on-demand scanner answers with the id one higher
    STATUS wTimeout;
    STATUS wRefusedOA;
    STATUS wRefusedOD;
    WORD wLineOA;
    WORD wLineOD;
};

// The reply queue is opened here and lives as long as the object, while the control queues are
// opened on demand. An exception from opening it leaves the constructor.
CVH_AU_ScannerPause::CVH_AU_ScannerPause(CVH_UT_MsgString* pMessages, CVH_UT_AUCommunication* pCommunication,
                                         CVH_UT_AULog* pLog, TaskStatusReader readStatus,
                                         const std::atomic<DWORD>* pdwStop, const AU_PAUSE_TIMINGS& timings)
    : m_pMessages(pMessages), m_pCommunication(pCommunication), m_pLog(pLog),
      m_ReadStatus(std::move(readStatus)), m_pdwStop(pdwStop), m_Timings(timings),
      m_pReplies(std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0)) {}

// Defaulted here, where CVH_UT_MessageQ is a complete type, as deleting the owned queues requires.
CVH_AU_ScannerPause::~CVH_AU_ScannerPause() = default;

STATUS CVH_AU_ScannerPause::PauseForAntiVirus() {
    static const Exchange exchange{MSG_TM_PAUSE_AV,
                                   MSG_TM_PAUSED_AV,
                                   VHERR_AU_PAUSE_AV_TIMEOUT,
                                   VHERR_AU_PAUSE_AV_REFUSED_OA,
                                   VHERR_AU_PAUSE_AV_REFUSED_OD,
                                   VHMSG_AU_PAUSING_OA,
                                   VHMSG_AU_PAUSING_OD};
    return Pause(exchange);
}

STATUS CVH_AU_ScannerPause::PauseForAntiSpam() {
    static const Exchange exchange{MSG_TM_PAUSE_SPAM,
                                   MSG_TM_PAUSED_SPAM,
                                   VHERR_AU_PAUSE_AS_TIMEOUT,
                                   VHERR_AU_PAUSE_AS_REFUSED_OA,
                                   VHERR_AU_PAUSE_AS_REFUSED_OD,
                                   VHMSG_AU_PAUSING_OA,
                                   VHMSG_AU_PAUSING_OD};
    return Pause(exchange);
}

STATUS CVH_AU_ScannerPause::ResumeAfterAntiVirus(DWORD dwMode) {
    static const Exchange exchange{MSG_TM_RESUME_AV,
                                   MSG_TM_RESUMED_AV,
                                   VHERR_AU_RESUME_AV_TIMEOUT,
                                   VHERR_AU_RESUME_AV_REFUSED_OA,
                                   VHERR_AU_RESUME_AV_REFUSED_OD,
                                   VHMSG_AU_RESUMING_OA,
                                   VHMSG_AU_RESUMING_OD};
    // The engine versions are published only when an install has preceded the resume.
    return Resume(exchange, dwMode == AU_RESUME_AFTER_INSTALL);
}

STATUS CVH_AU_ScannerPause::ResumeAfterAntiSpam() {
    static const Exchange exchange{MSG_TM_RESUME_SPAM,
                                   MSG_TM_RESUMED_SPAM,
                                   VHERR_AU_RESUME_AS_TIMEOUT,
                                   VHERR_AU_RESUME_AS_REFUSED_OA,
                                   VHERR_AU_RESUME_AS_REFUSED_OD,
                                   VHMSG_AU_RESUMING_OA,
                                   VHMSG_AU_RESUMING_OD};
    return Resume(exchange, false);
}

void CVH_AU_ScannerPause::CloseControlQueues() {
    m_pQueueOA.reset();
    m_pQueueOD.reset();
}

// A null stop flag means that the wait cannot be interrupted.
bool CVH_AU_ScannerPause::Stopped() const {
    return m_pdwStop != nullptr && m_pdwStop->load() != 0;
}

// An open pair is reused. If only one queue is open, both are closed and opened anew, and an
// exception on either closes both, so callers get two queues or an error.
STATUS CVH_AU_ScannerPause::OpenControlQueues() {
    if (m_pQueueOA != nullptr && m_pQueueOD != nullptr)
        return NOERROR;
    CloseControlQueues();
    try {
        m_pQueueOA = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OA), 0);
        m_pQueueOD = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OD), 0);
    } catch (...) {
        CloseControlQueues();
        return VHMSG_AU_NO_MEMORY;
    }
    return NOERROR;
}

// Throws away answers left from an earlier exchange, for instance one that timed out, which would
// otherwise count for the next request. The length is passed by pointer, so it is reset to the
// full size before each read.
void CVH_AU_ScannerPause::DrainReplies() {
    THREADMGR_REPLY reply{};
    WORD wLength = sizeof reply;
    while (m_pReplies->MQGetStructMsg(0, 0, &reply, &wLength) == NOERROR)
        wLength = sizeof reply;
}

void CVH_AU_ScannerPause::AskOne(CVH_UT_MessageQ* pQueue, WORD wRequest, WORD wEntry, WORD wLine,
                                 DWORD* pbAsked) {
    if (!TakesPart(m_ReadStatus(wEntry)))
        return;
    // m_wExpected starts at 2, drops by one per scanner asked and rises by one per reply; 2 means
    // that nothing is outstanding. Both asked: 2, 1, 0, then two replies bring it back to 2. None
    // asked: it stays 2 and no replies are awaited.
    --m_wExpected;
    pQueue->MQSendStructMsg(&wRequest, sizeof wRequest, THREADMGR_REPLY_PRIORITY);
    *pbAsked = TRUE;
    m_pLog->SetStatus(wLine);
}

void CVH_AU_ScannerPause::Ask(const Exchange& rExchange) {
    // Old replies and counters are cleared before the first request goes out, since a scanner may
    // answer at once and its answer must not be wiped.
    DrainReplies();
    m_pCommunication->ClearCounters();
    m_bAskedOA = m_bAskedOD = FALSE;
    m_wAnswerOA = m_wAnswerOD = 0;
    m_wExpected = 2;
    AskOne(m_pQueueOA.get(), rExchange.wRequest, kEntryOnAccess, rExchange.wLineOA, &m_bAskedOA);
    AskOne(m_pQueueOD.get(), rExchange.wRequest, kEntryOnDemand, rExchange.wLineOD, &m_bAskedOD);
}

// Reads at most one message per turn and sleeps before each read, so two answers take at least two
// turns. With 10 turns of 500 ms the timeout comes after about 5 seconds.
STATUS CVH_AU_ScannerPause::CollectReplies(const Exchange& rExchange, WORD wTurns) {
    for (WORD wTurn = 0; wTurn < wTurns; ++wTurn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_Timings.dwTurnMs));
        if (Stopped())
            return VHERR_AU_STOPPED;
        THREADMGR_REPLY reply{};
        WORD wLength = sizeof reply;
        // An empty queue or a message of another length uses up the turn, but does not count as an
        // answer.
        if (m_pReplies->MQGetStructMsg(0, 0, &reply, &wLength) != NOERROR || wLength != sizeof reply)
            continue;
        // Every reply of either id counts, a second one of the same scanner too.
        if (reply.wMsgId == rExchange.wReplyOA) {
            ++m_wExpected;
            m_wAnswerOA = reply.wResult;
        } else if (reply.wMsgId == rExchange.wReplyOA + 1) {
            ++m_wExpected;
            m_wAnswerOD = reply.wResult;
        }
        if (m_wExpected >= 2)
            return NOERROR;
    }
    return rExchange.wTimeout;
}

// A result of 0 is a refusal. The answers also start at 0, so a scanner that was asked but whose
// reply was not recorded counts as refusing. If both refused, the on-access scanner is the one
// reported.
STATUS CVH_AU_ScannerPause::Refusal(const Exchange& rExchange) const {
    if (m_bAskedOA && m_wAnswerOA == 0)
        return rExchange.wRefusedOA;
    if (m_bAskedOD && m_wAnswerOD == 0)
        return rExchange.wRefusedOD;
    return NOERROR;
}

STATUS CVH_AU_ScannerPause::Pause(const Exchange& rExchange) {
    STATUS status = OpenControlQueues();
    if (status != NOERROR)
        return status;
    // Set before the requests are sent, so that a pause that times out, is stopped or is refused
    // halfway is still undone by ResumeIfPaused.
    m_wPausedBy = rExchange.wRequest;
    try {
        Ask(rExchange);
        if (m_wExpected != 2) {
            status = CollectReplies(rExchange, m_Timings.wPauseTurns);
            if (status != NOERROR)
                return status;
        }
        // Runs even if no scanner was asked. A reply only accepts the request; this wait covers
        // the pause itself.
        status = m_pCommunication->WaitScannersPaused(m_pdwStop);
    } catch (DWORD) {
        status = VHERR_SCANNERS_NOT_PAUSED; // the block's mutex could not be had
    }
    // A stop takes precedence over any wait error it may have caused.
    if (Stopped())
        return VHERR_AU_STOPPED;
    return status != NOERROR ? status : Refusal(rExchange);
}

STATUS CVH_AU_ScannerPause::Resume(const Exchange& rExchange, bool bPublish) {
    STATUS status = OpenControlQueues();
    if (status != NOERROR)
        return status;
    // Cleared once the queues are open, before anything is sent: a resume that then fails is not
    // repeated by ResumeIfPaused, while one that could not open its queues still can be.
    m_wPausedBy = 0;
    try {
        Ask(rExchange);
        if (m_wExpected != 2) {
            status = CollectReplies(rExchange, m_Timings.wResumeTurns);
            if (status != NOERROR) {
                CloseControlQueues();
                return status;
            }
        }
        CloseControlQueues();
        // Published after the scanners have answered and before the wait for them to finish
        // resuming.
        if (bPublish)
            PublishEngineInfo();
        status = m_pCommunication->WaitScannersResumed(m_pdwStop);
    } catch (DWORD) {
        status = VHERR_SCANNERS_NOT_RESUMED;
    }
    // Also reached after an exception, where the close above may have been skipped. Closing twice
    // does no harm.
    CloseControlQueues();
    if (Stopped())
        return VHERR_AU_STOPPED;
    return status != NOERROR ? status : Refusal(rExchange);
}

// Chooses the resume that matches the recorded pause request. Without an open pause it does
// nothing, so it can be called at the end of any job.
STATUS CVH_AU_ScannerPause::ResumeIfPaused() {
    if (m_wPausedBy == MSG_TM_PAUSE_AV)
        return ResumeAfterAntiVirus(AU_RESUME_AFTER_INSTALL);
    if (m_wPausedBy == MSG_TM_PAUSE_SPAM)
        return ResumeAfterAntiSpam();
    return NOERROR;
}

void CVH_AU_ScannerPause::PublishEngineInfo() {
    m_pCommunication->UpdateEngineInfo(nullptr); // the workers load the engine themselves
    CVH_UT_String strEngine, strDat, strExtra;
    m_pCommunication->GetEngineInfo(&strEngine, &strDat, &strExtra);
    m_pLog->SetStatusParams(strEngine, strDat, strExtra);
    CVH_UT_String strFormat = m_pMessages->GetMessage(VHMSG_AU_ENGINE_VERSIONS);
    CVH_UT_String strText;
    // The format comes from the message table and must take exactly these three wide strings, in
    // this order.
    strText.Format(256, strFormat.GetWide(), strEngine.GetWide(), strDat.GetWide(), strExtra.GetWide());
    CVH_UT_String strLine = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += strText;
    // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
}
