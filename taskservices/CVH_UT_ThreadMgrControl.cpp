// The scanners' thread-control thread: serves the task's thread-control queue until the manager
// tells it to stop or the runtime closes the queue.
#include "CVH_UT_MessageQ.h"
#include "CVH_UT_Session.h"
#include "CVH_UT_String.h"
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadStart.h"

namespace {

// Thread-control messages are at most this long.
constexpr WORD kControlMsgSize = 26;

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

void ServeQueue(CVH_UT_MessageQ& queue, DWORD dwWaitMs) {
    for (;;) {
        BYTE buffer[kControlMsgSize] = {};
        WORD wLength = sizeof buffer;
        STATUS status = queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, dwWaitMs, buffer, &wLength);
        if (ERR(status) == ERR_MQ_QUITTING)
            return;
        if (status != NOERROR)
            continue; // nothing within the wait
        WORD wMsgId = static_cast<WORD>(buffer[0] | (buffer[1] << 8));
        if (wMsgId == MSG_THREAD_STOP)
            return;
        // Other ids are not for this thread.
    }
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
    if (sessionStatus != NOERROR || start.pstrQueueName == nullptr)
        return 0;
    try {
        CVH_UT_MessageQ queue(*start.pstrQueueName, 0);
        ServeQueue(queue, start.pManager->GetTimings().dwControlWaitMs);
    } catch (...) {
        // A queue that cannot be opened, or any failure while serving it, ends the thread.
    }
    return 0;
}
