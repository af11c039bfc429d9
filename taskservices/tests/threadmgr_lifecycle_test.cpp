// The worker-thread manager's pause, resume and stop: the hand-out of work held back while paused,
// stops that end every thread (also while paused) or say on the console which ones did not end, and
// threads whose procedures throw.
#include "threadmgr_doubles.h"
#include "codes/VH_Codes.h"

using namespace tmtest;

namespace {

// Short waits only where a test wants one to run out; the others stay long enough for any thread.
THREADMGR_TIMINGS WithPolls(WORD THREADMGR_TIMINGS::*pPolls, WORD wPolls) {
    THREADMGR_TIMINGS timings = FastTimings();
    timings.*pPolls = wPolls;
    return timings;
}

BOOL QueueExists(const char* pszName) {
    MQHANDLE hQueue = NULLHANDLE;
    if (MQOpen(pszName, 0, &hQueue) != NOERROR)
        return FALSE;
    MQClose(hQueue, 0);
    return TRUE;
}

TEST_F(ThreadMgrTest, PauseWaitsForIdleWorkersAndHoldsBackWork) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONACCESS, 2, 2)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    ASSERT_TRUE(m_Harness.WaitWaiting(1001));

    EXPECT_TRUE(m_Manager.Pause());
    EXPECT_EQ(VHERR_TM_PAUSED, Post(1));
    EXPECT_EQ(VHERR_TM_PAUSED, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    m_Manager.Resume();
    EXPECT_EQ(NOERROR, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    EXPECT_EQ(NOERROR, Post(2));
    ASSERT_TRUE(m_Harness.WaitHandled(1));
    // The refused ticket stayed with the caller.
    ASSERT_EQ(1u, m_Harness.Tickets().size());
    EXPECT_EQ(2, m_Harness.Tickets()[0].wOffset);
}

TEST_F(ThreadMgrTest, PauseGivesUpOnWorkersThatStayBusy) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wPausePolls, 3));
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 1, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1));
    ASSERT_TRUE(m_Harness.WaitHolding(1000, 1));

    EXPECT_FALSE(m_Manager.Pause());
    // Not left paused.
    EXPECT_EQ(NOERROR, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    EXPECT_EQ(NOERROR, Post(2));
}

// A worker that reports itself waiting while work is still queued for it takes that work next:
// the pause must not count it idle (the engine would be unloaded under it).
TEST_F(ThreadMgrTest, PauseCountsQueuedWorkAsBusy) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wPausePolls, 3));
    m_Harness.options.bReportIdleAlways = TRUE;
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONACCESS, 1, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1));
    ASSERT_TRUE(m_Harness.WaitHolding(1000, 1));
    ASSERT_EQ(NOERROR, Post(2)); // queued behind the first
    m_Harness.Permit(1000);
    ASSERT_TRUE(m_Harness.WaitHolding(1000, 2));

    EXPECT_FALSE(m_Manager.Pause());
    m_Harness.OpenGates();
    ASSERT_TRUE(m_Harness.WaitHandled(2));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    EXPECT_TRUE(m_Manager.Pause());
}

TEST_F(ThreadMgrTest, StopEndsEveryThread) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONACCESS, 2, 3, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    ASSERT_TRUE(m_Harness.WaitWaiting(1001));
    ASSERT_EQ(NOERROR, Post(1));
    ASSERT_EQ(NOERROR, Post(2));
    ASSERT_EQ(NOERROR, Post(3, THREADMGR_GROUP_REQUEST));
    ASSERT_TRUE(m_Harness.WaitHandled(3));
    // Messages that are not for the control thread leave it serving its queue.
    ASSERT_TRUE(QueueExists(THREADMGR_CONTROL_QUEUE_OA));
    {
        CVH_UT_MessageQ control(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OA), 0);
        WORD wUnknown = 0x77;
        ASSERT_EQ(NOERROR, control.MQSendStructMsg(&wUnknown, sizeof wUnknown, 0xFFFF));
    }

    m_Manager.StopThreads();
    ASSERT_TRUE(m_Harness.WaitAllEnded());
    EXPECT_EQ((std::set<WORD>{100, 1000, 1001}), m_Harness.Ended());
    for (STATUS msg :
         {VHMSG_TM_WORKERS_NOT_STOPPED, VHMSG_TM_REQUESTS_NOT_STOPPED, VHMSG_TM_CONTROL_NOT_STOPPED})
        EXPECT_FALSE(ConsoleHas(msg)) << msg;

    EXPECT_EQ(VHERR_TM_STOPPED, Post(4));
    EXPECT_EQ(VHERR_TM_STOPPED, Post(5, THREADMGR_GROUP_REQUEST));
    EXPECT_EQ(VHERR_TM_STOPPED, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    EXPECT_EQ(VHERR_TM_STOPPED, m_Manager.StartWorkers(1, 1));
}

TEST_F(ThreadMgrTest, StopWhilePausedEndsWithoutResuming) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 2, 2)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    ASSERT_TRUE(m_Harness.WaitWaiting(1001));
    ASSERT_TRUE(m_Manager.Pause());

    m_Manager.StopThreads();
    ASSERT_TRUE(m_Harness.WaitAllEnded());
    EXPECT_EQ((std::set<WORD>{1000, 1001}), m_Harness.Ended());
    EXPECT_FALSE(ConsoleHas(VHMSG_TM_WORKERS_NOT_STOPPED));
    EXPECT_FALSE(ConsoleHas(VHMSG_TM_CONTROL_NOT_STOPPED));
    EXPECT_EQ(VHERR_TM_STOPPED, Post(1));
    EXPECT_TRUE(m_Harness.Tickets().empty());
}

TEST_F(ThreadMgrTest, WorkersRestartWithNewCounts) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 1, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    m_Manager.StopWorkers();
    ASSERT_TRUE(m_Harness.WaitAllEnded());
    EXPECT_EQ((std::set<WORD>{1000}), m_Harness.Ended());
    EXPECT_EQ(VHERR_TM_STOPPED, Post(1));
    EXPECT_EQ(VHERR_TM_STOPPED, m_Manager.CanPost(THREADMGR_GROUP_WORKER));

    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(2, 3));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    ASSERT_TRUE(m_Harness.WaitWaiting(1001));
    m_Harness.CloseGates();
    for (WORD w = 0; w < 3; ++w) {
        ASSERT_EQ(NOERROR, Post(w + 10));
        ASSERT_TRUE(m_Harness.WaitHolding(1000 + w, w + 10));
    }
    EXPECT_EQ(4, m_Harness.StartedCount());
}

// The stop message goes ahead of work already queued; a worker that is still busy when the polls run
// out is named on the console, and the stop goes on.
TEST_F(ThreadMgrTest, WorkerThatMissesTheStopIsReported) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wWorkerStopPolls, 3));
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONACCESS, 1, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1));
    ASSERT_TRUE(m_Harness.WaitHolding(1000, 1));
    ASSERT_EQ(NOERROR, Post(2));

    m_Manager.StopThreads();
    EXPECT_TRUE(ConsoleHas(VHMSG_TM_WORKERS_NOT_STOPPED));
    EXPECT_FALSE(ConsoleHas(VHMSG_TM_CONTROL_NOT_STOPPED));

    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_SCA1000"), 0);
    BYTE buffer[26];
    WORD wLength = sizeof buffer;
    ASSERT_EQ(NOERROR, queue.MQGetStructMsg(0, 0, buffer, &wLength));
    EXPECT_EQ(2, wLength);
    EXPECT_EQ(MSG_THREAD_STOP, buffer[0] | (buffer[1] << 8));
    wLength = sizeof buffer;
    ASSERT_EQ(NOERROR, queue.MQGetStructMsg(0, 0, buffer, &wLength));
    ASSERT_EQ(sizeof(THREADMGR_WORK_MSG), wLength);
    THREADMGR_WORK_MSG work;
    std::memcpy(&work, buffer, sizeof work);
    EXPECT_EQ(MSG_WORK_ITEM, work.wMsgId);
    EXPECT_EQ(0x1234u, MEMHANDLE{work.Ticket.hBlock}); // a copy: the field is packed
    EXPECT_EQ(2, work.Ticket.wOffset);

    // Let the worker finish and end.
    WORD wStop = MSG_THREAD_STOP;
    ASSERT_EQ(NOERROR, queue.MQSendStructMsg(&wStop, sizeof wStop, THREADMGR_STOP_PRIORITY));
    m_Harness.OpenGates();
    EXPECT_TRUE(m_Harness.WaitAllEnded());
}

// The table of a stop that gave up stays with the manager: the late worker still reports to it.
TEST_F(ThreadMgrTest, WorkerThatOutlivesAGivenUpStopFindsItsThingsKept) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wWorkerStopPolls, 3));
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_OTHER, 1, 1)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1));
    ASSERT_TRUE(m_Harness.WaitHolding(1000, 1));

    m_Manager.StopWorkers();
    EXPECT_TRUE(ConsoleHas(VHMSG_TM_WORKERS_NOT_STOPPED));
    EXPECT_EQ(VHERR_TM_STOPPED, Post(2));
    m_Harness.OpenGates(); // it finishes, takes the stop message and reports its end
    ASSERT_TRUE(m_Harness.WaitAllEnded());

    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(1, 1));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    ASSERT_EQ(NOERROR, Post(3));
    ASSERT_TRUE(m_Harness.WaitHandled(2));
    EXPECT_EQ((std::vector<WORD>{1, 3}), m_Harness.Handled()[1000]);
}

TEST_F(ThreadMgrTest, RequestThreadThatDoesNotEndIsReported) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wRequestStopPolls, 3));
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 0, 0, 1)));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1, THREADMGR_GROUP_REQUEST));
    ASSERT_TRUE(m_Harness.WaitHolding(100, 1));
    m_Manager.StopThreads();
    EXPECT_TRUE(ConsoleHas(VHMSG_TM_REQUESTS_NOT_STOPPED));
    m_Harness.OpenGates();
    EXPECT_TRUE(m_Harness.WaitAllEnded());
}

TEST_F(ThreadMgrTest, ControlThreadThatDoesNotEndIsReported) {
    m_Manager.SetTimings(WithPolls(&THREADMGR_TIMINGS::wControlStopPolls, 3));
    m_Script.bHoldBack = true; // the control thread is "created" but does not run yet
    m_Manager.SetThreadCreator(m_Script.Creator());
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 0, 0)));
    EXPECT_EQ(1, m_Script.Created());
    m_Manager.StopThreads();
    EXPECT_TRUE(ConsoleHas(VHMSG_TM_CONTROL_NOT_STOPPED));
    m_Manager.FreeHandles();
    // Run late, it finds its start block gone and ends without touching the manager.
    m_Script.RunHeld();
}

TEST_F(ThreadMgrTest, RequestThreadsTakeOneRequestEach) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONDEMAND, 0, 0, 2)));
    EXPECT_EQ(VHERR_TM_NO_THREADS, Thrown([&] { Post(1); }));
    EXPECT_TRUE(m_Manager.Pause()); // no workers to wait for
    m_Manager.Resume();

    EXPECT_EQ(NOERROR, m_Manager.CanPost(THREADMGR_GROUP_REQUEST));
    m_Harness.CloseGates();
    ASSERT_EQ(NOERROR, Post(1, THREADMGR_GROUP_REQUEST));
    ASSERT_TRUE(m_Harness.WaitHolding(100, 1));
    ASSERT_EQ(NOERROR, Post(2, THREADMGR_GROUP_REQUEST));
    ASSERT_TRUE(m_Harness.WaitHolding(101, 2));
    EXPECT_EQ(VHERR_TM_BUSY, m_Manager.CanPost(THREADMGR_GROUP_REQUEST));
    EXPECT_EQ(VHERR_TM_BUSY, Post(3, THREADMGR_GROUP_REQUEST));
    EXPECT_EQ("", m_Harness.QueueName(100));
    EXPECT_EQ(&m_Harness, m_Harness.Context(101));

    m_Harness.OpenGates();
    ASSERT_TRUE(m_Harness.WaitAllEnded());
    ASSERT_TRUE(PollUntil([&] { return m_Manager.CanPost(THREADMGR_GROUP_REQUEST) == VHERR_TM_STOPPED; }));
    EXPECT_EQ(VHERR_TM_STOPPED, Post(4, THREADMGR_GROUP_REQUEST));
    std::map<WORD, std::vector<WORD>> expected{{100, {1}}, {101, {2}}};
    EXPECT_EQ(expected, m_Harness.Handled());
    for (const THREADMGR_TICKET& t : m_Harness.Tickets())
        EXPECT_EQ(0x1234u, MEMHANDLE{t.hBlock}); // a copy: the field is packed
}

// What a thread procedure lets escape ends only that thread: the manager counts it ended, so the
// group answers "stopped" once all have gone and no stop waits for it.
TEST_F(ThreadMgrTest, ThrowingThreadsAreCountedAsEnded) {
    struct Case {
        const char* pszName;
        WORD wGroup;
        BOOL bThrowAtStart;
    };
    const Case cases[] = {
        {"worker throws on its work", THREADMGR_GROUP_WORKER, FALSE},
        {"worker throws before it takes its start block", THREADMGR_GROUP_WORKER, TRUE},
        {"request thread throws", THREADMGR_GROUP_REQUEST, FALSE},
    };
    int iCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string base = "KVG$MQ_THROW" + std::to_string(iCase++) + "_";
        Pool pool(&m_Messages, &m_Lock, base.c_str());
        pool.harness.options.wThrowOnOffset = 7;
        pool.harness.options.bThrowAtStart = c.bThrowAtStart;
        BOOL bWorkers = c.wGroup == THREADMGR_GROUP_WORKER;
        ASSERT_EQ(NOERROR, pool.Initialise(
                               pool.Settings(THREADMGR_TASK_OTHER, 1, bWorkers ? 1 : 0, bWorkers ? 0 : 1)));
        if (bWorkers) {
            ASSERT_EQ(NOERROR, pool.manager.StartWorkers(0, 0));
        }
        if (!c.bThrowAtStart) {
            if (bWorkers) {
                ASSERT_TRUE(pool.harness.WaitWaiting(1000));
            }
            ASSERT_EQ(NOERROR, pool.Post(7, c.wGroup));
        }
        ASSERT_TRUE(PollUntil([&] { return pool.manager.CanPost(c.wGroup) == VHERR_TM_STOPPED; }));
        EXPECT_EQ(VHERR_TM_STOPPED, pool.Post(8, c.wGroup));
        pool.manager.StopThreads();
        EXPECT_FALSE(ConsoleHas(VHMSG_TM_WORKERS_NOT_STOPPED));
        EXPECT_FALSE(ConsoleHas(VHMSG_TM_REQUESTS_NOT_STOPPED));
    }
}

} // namespace
