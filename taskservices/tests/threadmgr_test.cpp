// The worker-thread manager's pool: its checks, growth from the minimum to the maximum as work
// arrives, the rotation over busy workers up to the queue limit, and failed thread starts.
#include "threadmgr_doubles.h"

#include <cerrno>
#include "notesrt/osmem.h"
#include "codes/VH_Codes.h"

using namespace tmtest;

namespace {

// Each case starts from filled-in settings and breaks one thing, so a refusal can be traced to
// that one change. The refusal must be a thrown DWORD: Thrown gives 0 when the call returns
// normally, so a status that was merely returned would fail the check.
TEST(ThreadMgrChecks, InitialiseRefusesIncompleteSettings) {
    struct Case {
        const char* pszName;
        std::function<void(THREADMGR_SETTINGS&)> change;
        bool bNoMessages, bNoLock, bNoSettings;
    };
    const Case cases[] = {
        {"no message texts", [](THREADMGR_SETTINGS&) {}, true, false, false},
        {"no lock", [](THREADMGR_SETTINGS&) {}, false, true, false},
        {"no settings", [](THREADMGR_SETTINGS&) {}, false, false, true},
        {"task type 0", [](THREADMGR_SETTINGS& s) { s.wTaskType = 0; }, false, false, false},
        {"task type 4", [](THREADMGR_SETTINGS& s) { s.wTaskType = 4; }, false, false, false},
        {"workers without procedure", [](THREADMGR_SETTINGS& s) { s.pWorkerProc = nullptr; }, false, false,
         false},
        {"workers without queue name", [](THREADMGR_SETTINGS& s) { s.pstrWorkerQueueBase = nullptr; }, false,
         false, false},
        {"requests without procedure", [](THREADMGR_SETTINGS& s) { s.pRequestProc = nullptr; }, false, false,
         false},
    };
    CVH_UT_MsgString messages;
    // Never taken: every case is refused before the lock is used.
    CVH_UT_Mutex* pLock = reinterpret_cast<CVH_UT_Mutex*>(&messages);
    CVH_UT_String strBase("KVG$MQ_SCA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Filled by position, so the values must follow the order in which the struct declares its
        // members. Worker counts and a request thread are both asked for, which makes the missing
        // procedure or queue name in the later cases matter.
        THREADMGR_SETTINGS settings{THREADMGR_TASK_OTHER, 2,      1, &strBase, 0, WorkerDouble, nullptr, 1, 0,
                                    RequestDouble,        nullptr};
        // Does nothing for the first three cases; their fault is the null pointer chosen in the
        // Initialise call below.
        c.change(settings);
        CVH_UT_ThreadMgr manager;
        EXPECT_EQ(VHERR_TM_INVALID_ARGUMENT, Thrown([&] {
                      manager.Initialise(c.bNoMessages ? nullptr : &messages, c.bNoLock ? nullptr : pLock,
                                         c.bNoSettings ? nullptr : &settings, nullptr);
                  }));
        // Still without a lock: nothing was kept.
        EXPECT_EQ(VHERR_TM_NO_LOCK, Thrown([&] { manager.Resume(); }));
    }
}

// Initialise is never called here, so the manager has no lock. The arguments are otherwise well
// formed, which leaves the missing lock as the reason for each refusal.
TEST(ThreadMgrChecks, EveryOperationNeedsTheLock) {
    CVH_UT_ThreadMgr manager;
    THREADMGR_TICKET ticket = Ticket(1);
    CVH_UT_ThreadMgr* pSelf = nullptr;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"StartWorkers", [&] { manager.StartWorkers(1, 1); }},
        {"PostRequest", [&] { manager.PostRequest(THREADMGR_GROUP_WORKER, &ticket); }},
        {"CanPost", [&] { manager.CanPost(THREADMGR_GROUP_WORKER); }},
        {"ReportState", [&] { manager.ReportState(THREADMGR_GROUP_WORKER, 1000, THREADMGR_STATE_IDLE); }},
        {"GetSelf", [&] { manager.GetSelf(&pSelf); }},
        {"Pause", [&] { manager.Pause(); }},
        {"Resume", [&] { manager.Resume(); }},
        {"StopWorkers", [&] { manager.StopWorkers(); }},
        {"StopThreads", [&] { manager.StopThreads(); }},
        {"FreeHandles", [&] { manager.FreeHandles(); }},
    };
    for (const auto& [pszName, call] : calls)
        EXPECT_EQ(VHERR_TM_NO_LOCK, Thrown(call)) << pszName;
}

// Separates the two ways the manager says no: a state that can change, such as workers not yet
// started, comes back as a status, while a wrong argument or a call out of order is thrown.
TEST_F(ThreadMgrTest, RefusesInvalidCallsOnceInitialised) {
    THREADMGR_SETTINGS settings = Settings(THREADMGR_TASK_OTHER, 1, 2);
    ASSERT_EQ(NOERROR, Initialise(settings));
    // Workers not started yet.
    EXPECT_EQ(VHERR_TM_STOPPED, Post(1));
    EXPECT_EQ(VHERR_TM_STOPPED, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    // Two zeros ask for the counts given at Initialise, here a minimum of 1 and a maximum of 2.
    // Valid worker numbers are therefore 1000 and 1001, and 1002 in the table below is the first
    // one past the end.
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));

    THREADMGR_TICKET ticket = Ticket(1);
    const std::pair<const char*, std::function<void()>> invalid[] = {
        {"thread number 999",
         [&] { m_Manager.ReportState(THREADMGR_GROUP_WORKER, 999, THREADMGR_STATE_IDLE); }},
        {"thread number past the maximum",
         [&] { m_Manager.ReportState(THREADMGR_GROUP_WORKER, 1002, THREADMGR_STATE_IDLE); }},
        {"state 0", [&] { m_Manager.ReportState(THREADMGR_GROUP_WORKER, 1000, 0); }},
        {"state 6", [&] { m_Manager.ReportState(THREADMGR_GROUP_WORKER, 1000, 6); }},
        {"group 4 report", [&] { m_Manager.ReportState(4, 1000, THREADMGR_STATE_IDLE); }},
        {"group 3 post", [&] { m_Manager.PostRequest(THREADMGR_GROUP_CONTROL, &ticket); }},
        {"no ticket", [&] { m_Manager.PostRequest(THREADMGR_GROUP_WORKER, nullptr); }},
        {"group 0 query", [&] { m_Manager.CanPost(0); }},
        {"no place for the manager", [&] { m_Manager.GetSelf(nullptr); }},
    };
    for (const auto& [pszName, call] : invalid)
        EXPECT_EQ(VHERR_TM_INVALID_ARGUMENT, Thrown(call)) << pszName;

    // The settings left the number of request threads at 0. A group set up without threads throws,
    // unlike the worker group above, which had a maximum but was not started and returned
    // VHERR_TM_STOPPED.
    EXPECT_EQ(VHERR_TM_NO_THREADS, Thrown([&] { Post(1, THREADMGR_GROUP_REQUEST); }));
    EXPECT_EQ(VHERR_TM_NO_THREADS, Thrown([&] { m_Manager.CanPost(THREADMGR_GROUP_REQUEST); }));
    // A control-thread report of another number changes nothing and is no error.
    EXPECT_EQ(0u, Thrown([&] { m_Manager.ReportState(THREADMGR_GROUP_CONTROL, 2, THREADMGR_STATE_ENDED); }));
    // A second set-up or start would lose the running threads.
    EXPECT_EQ(VHERR_TM_NO_LOCK, Thrown([&] { Initialise(settings); }));
    EXPECT_EQ(VHERR_TM_NO_LOCK, Thrown([&] { m_Manager.StartWorkers(1, 2); }));

    CVH_UT_ThreadMgr* pSelf = nullptr;
    m_Manager.GetSelf(&pSelf);
    EXPECT_EQ(&m_Manager, pSelf);
}

// The maximum is cut to 99 and the minimum to the maximum: 150/150 starts 99 threads and 5/3
// starts 3. With 0/2 nothing starts at once, but two workers may still be added later; a zero
// minimum beside a nonzero maximum does not fall back to the settings' 1/1.
TEST_F(ThreadMgrTest, WorkerCountsAreCapped) {
    struct Case {
        WORD wMin, wMax;
        int iStarted;   // threads running after StartWorkers
        WORD wMaxAfter; // the maximum in force
    };
    const Case cases[] = {{150, 150, 99, 99}, {5, 3, 3, 3}, {0, 2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wMin << "/" << c.wMax);
        // Queues outlive their manager, so each case needs its own names. The maximum serves as
        // the distinguishing part, which means a new case must not repeat a wMax already in the
        // table.
        std::string base = "KVG$MQ_CAP" + std::to_string(c.wMax) + "_";
        Pool pool(&m_Messages, &m_Lock, base.c_str());
        // THREADMGR_TASK_OTHER matters to the count below: Initialise creates no thread through
        // this creator for it, so Created() counts workers alone. An on-demand task would add its
        // control thread.
        pool.manager.SetThreadCreator(pool.script.Creator());
        ASSERT_EQ(NOERROR, pool.Initialise(pool.Settings(THREADMGR_TASK_OTHER, 1, 1)));
        ASSERT_EQ(NOERROR, pool.manager.StartWorkers(c.wMin, c.wMax));
        EXPECT_EQ(c.iStarted, pool.script.Created());
        EXPECT_TRUE(pool.harness.WaitStarted(c.iStarted));
        // Probes the maximum through the range check on thread numbers: with 99 workers the last
        // number is 1098, so a report for 1099 must be refused.
        EXPECT_EQ(VHERR_TM_INVALID_ARGUMENT, Thrown([&] {
                      pool.manager.ReportState(THREADMGR_GROUP_WORKER, 1000 + c.wMaxAfter,
                                               THREADMGR_STATE_IDLE);
                  }));
        // The WaitStarted above matters here, because a worker's queue name is recorded when its
        // procedure starts; before that QueueName gives an empty string.
        if (c.iStarted == 99) {
            EXPECT_EQ(base + "1098", pool.harness.QueueName(1098));
        }
    }
}

// Busy workers whose queues are full refuse; one that has room again gets the work.
TEST_F(ThreadMgrTest, GrowsToTheMaximumAndRotatesOverBusyWorkers) {
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_ONACCESS, 1, 3)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_TRUE(m_Harness.WaitWaiting(1000));
    EXPECT_EQ(1, m_Harness.StartedCount());
    // Closed after worker 1000 is waiting, so from here each worker keeps its first ticket in hand
    // until it gets a permit.
    m_Harness.CloseGates();

    // Each new ticket finds the next worker not yet started.
    for (WORD w = 0; w < 3; ++w) {
        ASSERT_EQ(NOERROR, Post(w + 1));
        // Waiting until the ticket is held makes the worker busy with an empty queue before the
        // next post. The next ticket then has to start another worker, and ticket 1 to 3 do not
        // count against the queue limit later.
        ASSERT_TRUE(m_Harness.WaitHolding(1000 + w, w + 1));
    }
    EXPECT_EQ(3, m_Harness.StartedCount());
    for (WORD w = 0; w < 3; ++w) {
        EXPECT_EQ("KVG$MQ_SCA" + std::to_string(1000 + w), m_Harness.QueueName(1000 + w));
        EXPECT_EQ(&m_Harness, m_Harness.Context(1000 + w));
    }

    // Then the busy ones in turn, four queued each.
    for (WORD wOffset = 4; wOffset <= 15; ++wOffset)
        ASSERT_EQ(NOERROR, Post(wOffset)) << wOffset;
    // Three workers with the default limit of 4 hold 12 queued tickets, offsets 4 to 15, besides
    // the three in hand. The sixteenth finds no room.
    EXPECT_EQ(VHERR_TM_BUSY, Post(16));
    EXPECT_EQ(VHERR_TM_BUSY, m_Manager.CanPost(THREADMGR_GROUP_WORKER));

    // One permit lets worker 1001 finish ticket 2 and take 5, leaving 8, 11 and 14 queued. Its
    // queue has room once 5 is in hand, hence the wait before CanPost; ticket 16 fills that place
    // and 17 is refused again.
    m_Harness.Permit(1001);
    ASSERT_TRUE(m_Harness.WaitHolding(1001, 5));
    EXPECT_EQ(NOERROR, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    EXPECT_EQ(NOERROR, Post(16));
    EXPECT_EQ(VHERR_TM_BUSY, Post(17));

    m_Harness.OpenGates();
    ASSERT_TRUE(m_Harness.WaitHandled(16));
    // The rotation gives each worker every third ticket, in posting order. Ticket 16 breaks the
    // pattern because 1001 was the one with room.
    std::map<WORD, std::vector<WORD>> expected{
        {1000, {1, 4, 7, 10, 13}}, {1001, {2, 5, 8, 11, 14, 16}}, {1002, {3, 6, 9, 12, 15}}};
    EXPECT_EQ(expected, m_Harness.Handled());
    for (const THREADMGR_TICKET& t : m_Harness.Tickets())
        EXPECT_EQ(0x1234u, MEMHANDLE{t.hBlock}); // a copy: the field is packed
}

// A worker started but not yet waiting counts as busy with room, for CanPost and PostRequest alike.
TEST_F(ThreadMgrTest, StartedWorkersTakeWorkBeforeTheyFirstWait) {
    // The creator reports success but keeps the routines, so both workers count as started while
    // neither has run or reported a state.
    m_Script.bHoldBack = true;
    m_Manager.SetThreadCreator(m_Script.Creator());
    ASSERT_EQ(NOERROR, Initialise(Settings(THREADMGR_TASK_OTHER, 2, 2)));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    ASSERT_EQ(2, m_Script.Created());
    // Two workers with the default limit of 4 take eight tickets, and CanPost must agree with Post
    // before each one.
    for (WORD wOffset = 1; wOffset <= 8; ++wOffset) {
        ASSERT_EQ(NOERROR, m_Manager.CanPost(THREADMGR_GROUP_WORKER)) << wOffset;
        ASSERT_EQ(NOERROR, Post(wOffset)) << wOffset;
    }
    EXPECT_EQ(VHERR_TM_BUSY, m_Manager.CanPost(THREADMGR_GROUP_WORKER));
    EXPECT_EQ(VHERR_TM_BUSY, Post(9));

    // RunHeld would not do here: it joins each thread, and a worker runs until it is told to stop.
    // StartHeld detaches them, and the open gates let the queued tickets through.
    m_Script.StartHeld();
    ASSERT_TRUE(m_Harness.WaitHandled(8));
    std::map<WORD, std::vector<WORD>> expected{{1000, {1, 3, 5, 7}}, {1001, {2, 4, 6, 8}}};
    EXPECT_EQ(expected, m_Harness.Handled());
}

// The limit counts tickets queued behind a busy worker, not the one in its hands. Even with a
// limit of 0 the first two posts succeed, since each starts a worker of its own.
TEST_F(ThreadMgrTest, BusyWorkersTakeWorkUpToTheQueueLimit) {
    for (DWORD dwLimit : {0u, 1u, 3u}) {
        SCOPED_TRACE(dwLimit);
        std::string base = "KVG$MQ_LIM" + std::to_string(dwLimit) + "_";
        Pool pool(&m_Messages, &m_Lock, base.c_str());
        ASSERT_EQ(NOERROR, pool.Initialise(pool.Settings(THREADMGR_TASK_ONDEMAND, 0, 2), dwLimit));
        ASSERT_EQ(NOERROR, pool.manager.StartWorkers(0, 0));
        pool.harness.CloseGates();
        ASSERT_EQ(NOERROR, pool.Post(1));
        ASSERT_TRUE(pool.harness.WaitHolding(1000, 1));
        ASSERT_EQ(NOERROR, pool.Post(2));
        ASSERT_TRUE(pool.harness.WaitHolding(1001, 2));
        DWORD dwTaken = 0;
        STATUS status;
        // With a limit of 3, offsets 3 to 8 are taken and 9 is refused, so dwTaken ends at 6. The
        // bound of 100 ends the loop if the limit is not applied; status is then still NOERROR and
        // the check below fails.
        while ((status = pool.Post(static_cast<WORD>(3 + dwTaken))) == NOERROR && dwTaken < 100)
            ++dwTaken;
        EXPECT_EQ(VHERR_TM_BUSY, status);
        EXPECT_EQ(2 * dwLimit, dwTaken);
    }
}

// A partial start is accepted and lowers the maximum to the workers that did start, whereas a
// start that yields no worker throws and leaves the group stopped. With a minimum of 0 the failure
// shows up at the first post instead, and its status depends on the error from thread creation.
TEST_F(ThreadMgrTest, FailedThreadStartsGiveTheirStatus) {
    struct Case {
        const char* pszName;
        WORD wMin, wMax;
        int iSuccesses, iError;
        STATUS start; // StartWorkers: returned, or thrown when `thrown`
        bool bThrown;
        WORD wMaxAfter;   // workers in force
        STATUS firstPost; // the first post while creation still fails
    };
    const Case cases[] = {
        {"two of four start", 4, 4, 2, EAGAIN, NOERROR, false, 2, NOERROR},
        {"none of four starts", 4, 4, 0, EAGAIN, VHERR_TM_NO_MEMORY, true, 4, VHERR_TM_STOPPED},
        {"started on demand, no resources", 0, 2, 0, EAGAIN, NOERROR, false, 2, VHERR_TM_NO_RESOURCES},
        {"started on demand, refused", 0, 2, 0, EPERM, NOERROR, false, 2, VHERR_TM_THREAD_START},
    };
    int iCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string base = "KVG$MQ_FAIL" + std::to_string(iCase++) + "_";
        Pool pool(&m_Messages, &m_Lock, base.c_str());
        // Set before Initialise and used with THREADMGR_TASK_OTHER, so no control thread uses up
        // one of the allowed successes.
        pool.script.iSuccesses = c.iSuccesses;
        pool.script.iError = c.iError;
        pool.manager.SetThreadCreator(pool.script.Creator());
        ASSERT_EQ(NOERROR, pool.Initialise(pool.Settings(THREADMGR_TASK_OTHER, c.wMin, c.wMax)));
        STATUS status = NOERROR;
        DWORD dwThrown = Thrown([&] { status = pool.manager.StartWorkers(0, 0); });
        // When StartWorkers throws, status keeps its initial NOERROR, so the thrown value has to
        // be compared instead.
        EXPECT_EQ(c.start, c.bThrown ? dwThrown : status);
        if (!c.bThrown) {
            EXPECT_EQ(VHERR_TM_INVALID_ARGUMENT, Thrown([&] {
                          pool.manager.ReportState(THREADMGR_GROUP_WORKER, 1000 + c.wMaxAfter,
                                                   THREADMGR_STATE_IDLE);
                      }));
        }
        pool.harness.WaitStarted(c.iSuccesses);
        // The started workers must be idle before the post, so that ticket 1 goes to a waiting
        // worker.
        for (int i = 0; i < c.iSuccesses; ++i)
            ASSERT_TRUE(pool.harness.WaitWaiting(static_cast<WORD>(1000 + i)));
        EXPECT_EQ(c.firstPost, pool.Post(1));
        if (c.bThrown)
            continue;
        // Once threads can be made again, a worker that failed to start starts with the next work.
        pool.script.iSuccesses = -1;
        // With the gates closed a worker stays busy with its ticket, which forces the next post
        // onto another worker.
        pool.harness.CloseGates();
        // Brings the total of accepted tickets to wMaxAfter. In the first case ticket 1 was
        // already taken, so one more post makes 2; in the on-demand cases it was refused, so two
        // posts are needed.
        for (WORD w = c.firstPost == NOERROR ? 1 : 0; w < c.wMaxAfter; ++w)
            ASSERT_EQ(NOERROR, pool.Post(static_cast<WORD>(10 + w)));
        pool.harness.OpenGates();
        EXPECT_TRUE(pool.harness.WaitHandled(c.wMaxAfter));
        EXPECT_EQ(c.wMaxAfter, static_cast<WORD>(pool.harness.Started().size()));
    }
}

// The on-demand task type is needed because it has a control thread. Unlike a worker start that
// yields nothing, this failure is returned and not thrown. Pool marks itself initialised even
// then, so its destructor still stops the manager and frees its handles.
TEST_F(ThreadMgrTest, ControlThreadThatCannotStartFailsInitialise) {
    for (int iError : {EAGAIN, EINVAL}) {
        SCOPED_TRACE(iError);
        Pool pool(&m_Messages, &m_Lock);
        pool.script.iSuccesses = 0;
        pool.script.iError = iError;
        pool.manager.SetThreadCreator(pool.script.Creator());
        EXPECT_EQ(iError == EAGAIN ? VHERR_TM_NO_RESOURCES : VHERR_TM_THREAD_START,
                  pool.Initialise(pool.Settings(THREADMGR_TASK_ONDEMAND, 1, 2, 1)));
        // The manager is stopped: neither requests nor workers are taken.
        EXPECT_EQ(VHERR_TM_STOPPED, pool.Post(1, THREADMGR_GROUP_REQUEST));
        EXPECT_EQ(VHERR_TM_STOPPED, pool.manager.CanPost(THREADMGR_GROUP_REQUEST));
        EXPECT_EQ(VHERR_TM_STOPPED, pool.manager.StartWorkers(0, 0));
        EXPECT_EQ(0, pool.harness.StartedCount());
    }
}

// pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, and 1 and 100 bytes are far
// below it. A worker that reaches its wait and a request that is handled show that both kinds of
// thread really run.
TEST_F(ThreadMgrTest, TinyStackSizesAreRaisedToWhatTheSystemAllows) {
    THREADMGR_SETTINGS settings = Settings(THREADMGR_TASK_OTHER, 1, 1, 1);
    settings.dwWorkerStackSize = 1;
    settings.dwRequestStackSize = 100;
    ASSERT_EQ(NOERROR, Initialise(settings));
    ASSERT_EQ(NOERROR, m_Manager.StartWorkers(0, 0));
    EXPECT_TRUE(m_Harness.WaitWaiting(1000));
    EXPECT_EQ(NOERROR, Post(7, THREADMGR_GROUP_REQUEST));
    EXPECT_TRUE(m_Harness.WaitHandled(1));
}

TEST(ThreadStart, TheSlotIsTakenOnceAndTheBlockFreed) {
    // The context pointer is the struct's own address, simply a non-null value that can be
    // recognised in the copy.
    THREADMGR_STARTBLOCK content{1000, THREADMGR_GROUP_WORKER, nullptr, nullptr, &content, {0x77, 9}};
    MEMHANDLE hBlock = NULLHANDLE;
    ASSERT_EQ(NOERROR, CVH_UT_ThreadStart::AllocStartBlock(content, &hBlock));
    MEMHANDLE hSlot = NULLHANDLE;
    CVH_UT_ThreadStart::PutHandle(&hSlot, hBlock);

    THREADMGR_STARTBLOCK copy{};
    ASSERT_TRUE(CVH_UT_ThreadStart::TakeStartBlock(&hSlot, &copy));
    // Taking the block empties the slot, which is how a second taker learns that nothing is left
    // for it. The local hBlock still has the old handle, so the size query below can show that the
    // memory is gone.
    EXPECT_EQ(NULLHANDLE, hSlot);
    EXPECT_EQ(0, std::memcmp(&content, &copy, sizeof copy));
    DWORD dwSize = 0;
    EXPECT_NE(NOERROR, OSMemGetSize(hBlock, &dwSize));
    EXPECT_FALSE(CVH_UT_ThreadStart::TakeStartBlock(&hSlot, &copy));
    EXPECT_FALSE(CVH_UT_ThreadStart::TakeStartBlock(nullptr, &copy));

    // A block its thread never took is freed when the slot is reused or cleared.
    MEMHANDLE hFirst = NULLHANDLE, hSecond = NULLHANDLE;
    ASSERT_EQ(NOERROR, CVH_UT_ThreadStart::AllocStartBlock(content, &hFirst));
    ASSERT_EQ(NOERROR, CVH_UT_ThreadStart::AllocStartBlock(content, &hSecond));
    // The slot is empty after the take above, so this first put has nothing to free; the second
    // one replaces hFirst and must free it.
    CVH_UT_ThreadStart::PutHandle(&hSlot, hFirst);
    CVH_UT_ThreadStart::PutHandle(&hSlot, hSecond);
    EXPECT_NE(NOERROR, OSMemGetSize(hFirst, &dwSize));
    CVH_UT_ThreadStart::FreeUntaken(&hSlot);
    EXPECT_NE(NOERROR, OSMemGetSize(hSecond, &dwSize));
    EXPECT_EQ(NULLHANDLE, hSlot);
}

} // namespace
