// Scanner doubles on the real worker-thread manager: worker and request-thread procedures that keep
// the manager's contract and tell a harness what they do, a thread creation that fails or holds
// threads back on purpose, and a fixture with a temporary instance, the texts and the task's lock.
#pragma once
#include <gtest/gtest.h>

#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/text/CVH_UT_String.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "taskservices/CVH_UT_ThreadStart.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"

namespace tmtest {

constexpr auto kSafetyWait = std::chrono::seconds(20);

inline std::string Native(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// What the doubles did, and the gates that hold their work until a test lets it go.
class Harness {
  public:
    struct Options {
        BOOL bReportIdleAlways = FALSE; // report 3 before every wait, not only when the queue is empty
        WORD wThrowOnOffset = 0;        // a work ticket with this offset makes the handler throw
        BOOL bThrowAtStart = FALSE;     // the procedure throws before it takes its start block
    };
    Options options;

    void Started(WORD wNumber, const std::string& queueName, void* pContext) {
        std::lock_guard guard(m_Lock);
        ++m_iStarted;
        m_Started.insert(wNumber);
        m_QueueNames[wNumber] = queueName;
        m_Contexts[wNumber] = pContext;
        m_Changed.notify_all();
    }
    void Waiting(WORD wNumber) {
        std::lock_guard guard(m_Lock);
        m_Waiting.insert(wNumber);
        m_Changed.notify_all();
    }
    // Holds the work until a permit for this thread is there (or the gates are open).
    void Handle(WORD wNumber, const THREADMGR_TICKET& rTicket) {
        std::unique_lock lock(m_Lock);
        m_Waiting.erase(wNumber);
        m_Holding[wNumber] = rTicket.wOffset;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_bOpen || m_Permits[wNumber] > 0; });
        if (!m_bOpen)
            --m_Permits[wNumber];
        m_Holding.erase(wNumber);
        m_Handled[wNumber].push_back(rTicket.wOffset);
        m_Tickets.push_back(rTicket);
        ++m_wHandledCount;
        m_Changed.notify_all();
    }
    // The last thing a double does.
    void Ended(WORD wNumber) {
        std::lock_guard guard(m_Lock);
        ++m_iEnded;
        m_Ended.insert(wNumber);
        m_Waiting.erase(wNumber);
        m_Changed.notify_all();
    }
    // A double about to throw: the manager's guard reports its end.
    void Threw(WORD wNumber) { Ended(wNumber); }

    void CloseGates() {
        std::lock_guard guard(m_Lock);
        m_bOpen = false;
    }
    void OpenGates() {
        std::lock_guard guard(m_Lock);
        m_bOpen = true;
        m_Changed.notify_all();
    }
    void Permit(WORD wNumber) {
        std::lock_guard guard(m_Lock);
        ++m_Permits[wNumber];
        m_Changed.notify_all();
    }

    template <typename Pred> bool WaitFor(Pred pred) {
        std::unique_lock lock(m_Lock);
        return m_Changed.wait_for(lock, kSafetyWait, [&] { return pred(*this); });
    }
    bool WaitHolding(WORD wNumber, WORD wOffset) {
        return WaitFor(
            [&](Harness& h) { return h.m_Holding.count(wNumber) && h.m_Holding[wNumber] == wOffset; });
    }
    bool WaitWaiting(WORD wNumber) {
        return WaitFor([&](Harness& h) { return h.m_Waiting.count(wNumber) != 0; });
    }
    bool WaitHandled(size_t count) {
        return WaitFor([&](Harness& h) { return h.m_wHandledCount >= count; });
    }
    bool WaitAllEnded() {
        return WaitFor([](Harness& h) { return h.m_iEnded == h.m_iStarted; });
    }

    // Read under the lock.
    int StartedCount() {
        std::lock_guard guard(m_Lock);
        return m_iStarted;
    }
    bool WaitStarted(int iCount) {
        return WaitFor([&](Harness& h) { return h.m_iStarted >= iCount; });
    }
    std::set<WORD> Started() {
        std::lock_guard guard(m_Lock);
        return m_Started;
    }
    std::set<WORD> Ended() {
        std::lock_guard guard(m_Lock);
        return m_Ended;
    }
    std::map<WORD, std::vector<WORD>> Handled() {
        std::lock_guard guard(m_Lock);
        return m_Handled;
    }
    std::vector<THREADMGR_TICKET> Tickets() {
        std::lock_guard guard(m_Lock);
        return m_Tickets;
    }
    std::string QueueName(WORD wNumber) {
        std::lock_guard guard(m_Lock);
        return m_QueueNames[wNumber];
    }
    void* Context(WORD wNumber) {
        std::lock_guard guard(m_Lock);
        return m_Contexts[wNumber];
    }

  private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bOpen = true;
    std::map<WORD, int> m_Permits;
    std::set<WORD> m_Started, m_Waiting, m_Ended;
    std::map<WORD, WORD> m_Holding;
    std::map<WORD, std::string> m_QueueNames;
    std::map<WORD, void*> m_Contexts;
    std::map<WORD, std::vector<WORD>> m_Handled;
    std::vector<THREADMGR_TICKET> m_Tickets;
    size_t m_wHandledCount = 0;
    int m_iStarted = 0;
    int m_iEnded = 0;
};

// A scanner's worker: reports 3 while it waits (only with an empty queue, unless the harness says
// otherwise), handles MSG_WORK_ITEM, ends on MSG_THREAD_STOP or when the queue quits, reports 5 last.
inline unsigned WorkerDouble(MEMHANDLE* phSlot) {
    // Peek at the context without taking the block, for the throw-at-start case.
    {
        MEMHANDLE hBlock = *phSlot;
        CVH_UT_MemLock<THREADMGR_STARTBLOCK> peek(hBlock);
        if (peek.Get() != nullptr && static_cast<Harness*>(peek.Get()->pContext)->options.bThrowAtStart)
            throw static_cast<DWORD>(0x3399);
    }
    CVH_UT_Session session;
    session.InitNotesThreadSession();
    THREADMGR_STARTBLOCK start{};
    if (!CVH_UT_ThreadStart::TakeStartBlock(phSlot, &start))
        return 0;
    Harness* pHarness = static_cast<Harness*>(start.pContext);
    pHarness->Started(start.wThreadNumber, Native(*start.pstrQueueName), start.pContext);
    {
        CVH_UT_MessageQ queue(*start.pstrQueueName, 0);
        for (;;) {
            BYTE buffer[26] = {};
            WORD wLength = sizeof buffer;
            STATUS status = ERR_MQ_EMPTY;
            if (!pHarness->options.bReportIdleAlways)
                status = queue.MQGetStructMsg(0, 0, buffer, &wLength);
            if (ERR(status) == ERR_MQ_EMPTY) {
                start.pManager->ReportState(start.wGroup, start.wThreadNumber, THREADMGR_STATE_IDLE);
                pHarness->Waiting(start.wThreadNumber);
                wLength = sizeof buffer;
                status = queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, 100, buffer, &wLength);
            }
            if (ERR(status) == ERR_MQ_QUITTING)
                break;
            if (status != NOERROR)
                continue;
            WORD wId = static_cast<WORD>(buffer[0] | (buffer[1] << 8));
            if (wId == MSG_THREAD_STOP)
                break;
            if (wId != MSG_WORK_ITEM || wLength != sizeof(THREADMGR_WORK_MSG))
                continue;
            THREADMGR_WORK_MSG msg;
            std::memcpy(&msg, buffer, sizeof msg);
            if (msg.Ticket.wOffset != 0 && msg.Ticket.wOffset == pHarness->options.wThrowOnOffset) {
                pHarness->Threw(start.wThreadNumber);
                throw static_cast<DWORD>(0x3398); // left to the manager's guard on purpose
            }
            pHarness->Handle(start.wThreadNumber, msg.Ticket);
        }
    }
    session.Term();
    start.pManager->ReportState(start.wGroup, start.wThreadNumber, THREADMGR_STATE_ENDED);
    pHarness->Ended(start.wThreadNumber);
    return 0;
}

// A request thread: handles the ticket of its start block and ends.
inline unsigned RequestDouble(MEMHANDLE* phSlot) {
    THREADMGR_STARTBLOCK start{};
    if (!CVH_UT_ThreadStart::TakeStartBlock(phSlot, &start))
        return 0;
    Harness* pHarness = static_cast<Harness*>(start.pContext);
    pHarness->Started(start.wThreadNumber, Native(*start.pstrQueueName), start.pContext);
    if (start.Ticket.wOffset != 0 && start.Ticket.wOffset == pHarness->options.wThrowOnOffset) {
        pHarness->Threw(start.wThreadNumber);
        throw static_cast<DWORD>(0x3398);
    }
    pHarness->Handle(start.wThreadNumber, start.Ticket);
    start.pManager->ReportState(start.wGroup, start.wThreadNumber, THREADMGR_STATE_ENDED);
    pHarness->Ended(start.wThreadNumber);
    return 0;
}

// Thread creation under a test's control: fails after a number of threads, or keeps the threads
// without running them until the test runs them itself.
class ThreadScript {
  public:
    int iSuccesses = -1; // threads created before the failures begin; -1: no failures
    int iError = EAGAIN;
    bool bHoldBack = false;

    THREADMGR_CREATE_THREAD Creator() {
        return [this](pthread_t* pThread, const pthread_attr_t* pAttr, void* (*pRoutine)(void*), void* pArg) {
            std::lock_guard guard(m_Lock);
            if (iSuccesses == 0)
                return iError;
            if (iSuccesses > 0)
                --iSuccesses;
            ++m_iCreated;
            if (bHoldBack) {
                m_Held.emplace_back(pRoutine, pArg);
                return 0;
            }
            return pthread_create(pThread, pAttr, pRoutine, pArg);
        };
    }
    int Created() {
        std::lock_guard guard(m_Lock);
        return m_iCreated;
    }
    // Lets the threads held back run on their own now.
    void StartHeld() {
        std::vector<std::pair<void* (*)(void*), void*>> held;
        {
            std::lock_guard guard(m_Lock);
            held.swap(m_Held);
        }
        for (auto& [pRoutine, pArg] : held)
            std::thread([pRoutine = pRoutine, pArg = pArg] { pRoutine(pArg); }).detach();
    }
    // Runs the threads held back, each to its end.
    void RunHeld() {
        std::vector<std::pair<void* (*)(void*), void*>> held;
        {
            std::lock_guard guard(m_Lock);
            held.swap(m_Held);
        }
        for (auto& [pRoutine, pArg] : held)
            std::thread([pRoutine = pRoutine, pArg = pArg] { pRoutine(pArg); }).join();
    }

  private:
    std::mutex m_Lock;
    int m_iCreated = 0;
    std::vector<std::pair<void* (*)(void*), void*>> m_Held;
};

inline THREADMGR_TIMINGS FastTimings() {
    THREADMGR_TIMINGS timings;
    timings.dwPollMs = 1;
    timings.wPausePolls = 20000;
    timings.wWorkerStopPolls = 20000;
    timings.wRequestStopPolls = 20000;
    timings.wControlStopPolls = 20000;
    timings.dwControlWaitMs = 5;
    return timings;
}

inline THREADMGR_TICKET Ticket(WORD wOffset) {
    return THREADMGR_TICKET{0x1234, wOffset};
}

// Polls a condition that another thread makes true.
inline bool PollUntil(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + kSafetyWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline DWORD Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (DWORD dwStatus) {
        return dwStatus;
    }
    return 0;
}

// One manager with its doubles, on the texts and the lock of a task; stopped when it goes.
class Pool {
  public:
    // Queues outlive the process's managers: pools of one test each take worker queues of their own.
    Pool(CVH_UT_MsgString* pMessages, CVH_UT_Mutex* pLock, const char* pszQueueBase = "KVG$MQ_SCA")
        : m_pMessages(pMessages), m_pLock(pLock), m_strBase(pszQueueBase) {
        manager.SetTimings(FastTimings());
    }
    ~Pool() {
        if (!m_bInitialised)
            return;
        harness.OpenGates();
        try {
            manager.StopThreads();
            EXPECT_TRUE(harness.WaitAllEnded());
            manager.FreeHandles();
        } catch (DWORD dwStatus) {
            ADD_FAILURE() << "stop threw " << dwStatus;
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    THREADMGR_SETTINGS Settings(WORD wTaskType, WORD wMin, WORD wMax, WORD wRequests = 0) {
        THREADMGR_SETTINGS settings{};
        settings.wTaskType = wTaskType;
        settings.wMinWorkers = wMin;
        settings.wMaxWorkers = wMax;
        settings.pstrWorkerQueueBase = &m_strBase;
        settings.pWorkerProc = WorkerDouble;
        settings.pWorkerContext = &harness;
        settings.wRequestThreads = wRequests;
        settings.pRequestProc = RequestDouble;
        settings.pRequestContext = &harness;
        return settings;
    }
    STATUS Initialise(const THREADMGR_SETTINGS& rSettings, DWORD dwQueueLimit = 4) {
        STATUS status = manager.Initialise(m_pMessages, m_pLock, &rSettings, &harness, dwQueueLimit);
        m_bInitialised = true;
        return status;
    }
    STATUS Post(WORD wOffset, WORD wGroup = THREADMGR_GROUP_WORKER) {
        THREADMGR_TICKET ticket = Ticket(wOffset);
        return manager.PostRequest(wGroup, &ticket);
    }

    Harness harness;
    ThreadScript script;
    CVH_UT_ThreadMgr manager;

  private:
    CVH_UT_MsgString* m_pMessages;
    CVH_UT_Mutex* m_pLock;
    CVH_UT_String m_strBase;
    bool m_bInitialised = false;
};

// A task on a fresh instance: its texts, its lock, and one pool with short waits.
class ThreadMgrTest : public ::testing::Test {
  protected:
    ThreadMgrTest()
        : m_Instance({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}), m_Messages(VH_MSG_PROG_OA, FALSE, TRUE),
          m_Lock(CVH_UT_String("TM"), 30000) {}

    THREADMGR_SETTINGS Settings(WORD wTaskType, WORD wMin, WORD wMax, WORD wRequests = 0) {
        return m_Pool.Settings(wTaskType, wMin, wMax, wRequests);
    }
    STATUS Initialise(const THREADMGR_SETTINGS& rSettings, DWORD dwQueueLimit = 4) {
        return m_Pool.Initialise(rSettings, dwQueueLimit);
    }
    STATUS Post(WORD wOffset, WORD wGroup = THREADMGR_GROUP_WORKER) { return m_Pool.Post(wOffset, wGroup); }
    std::string ConsoleLog() const {
        std::ifstream in(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool ConsoleHas(STATUS msg) {
        std::string text = Native(m_Messages.GetMessage(msg));
        return !text.empty() && ConsoleLog().find(text) != std::string::npos;
    }

    testsupport::TempInstance m_Instance;
    CVH_UT_MsgString m_Messages;
    CVH_UT_Mutex m_Lock;
    Pool m_Pool{&m_Messages, &m_Lock};
    Harness& m_Harness = m_Pool.harness;
    ThreadScript& m_Script = m_Pool.script;
    CVH_UT_ThreadMgr& m_Manager = m_Pool.manager;
};

} // namespace tmtest
