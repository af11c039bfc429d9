// The job thread on the real thread manager, with a double of the update session: requests run one
// at a time in their order, a job that throws is abandoned and the next one runs, and a stop with
// requests queued lets the running job finish and drops the waiting ones.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_JobRequest.h"
#include "autoupdate/Include/CVH_AU_JobThread.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "notesrt/mq.h"
#include "notesrt/osmem.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

using namespace std::chrono_literals;

// GetNative is called on a local copy because the parameter is const. A null result becomes "",
// since a std::string must not be built from a null pointer.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// What the runner double saw, and a gate that holds jobs until the test lets them go.
struct Journal {
    // Guards calls, bOpen and bRunnerGone, which the job thread and the test both touch. ThrowOn
    // is read without it and must be set before the job is queued.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool bOpen = true;
    NOTEID ThrowOn = 0;
    bool bRunnerGone = false;

    // The call is recorded before the wait, so a job held at the gate is already visible to
    // WaitCalls. That is how a test knows the job is running. Both sides share one condition
    // variable, hence notify_all and a predicate on each wait.
    void Add(const std::string& call) {
        std::unique_lock guard(lock);
        calls.push_back(call);
        changed.notify_all();
        changed.wait(guard, [&] { return bOpen; });
    }
    // Gives up after 20 seconds and returns false, so a job that never runs fails the test instead
    // of hanging it.
    bool WaitCalls(size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 20s, [&] { return calls.size() >= count; });
    }
    void SetOpen(bool bValue) {
        std::lock_guard guard(lock);
        bOpen = bValue;
        changed.notify_all();
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock);
        return calls;
    }
};

// What the double's update jobs end with: any status the thread passes on.
constexpr STATUS kJobResult = 0x378B;

class RunnerDouble : public CVH_AU_JobRunner {
  public:
    explicit RunnerDouble(Journal* pJournal) : m_pJournal(pJournal) {}
    ~RunnerDouble() override {
        std::lock_guard guard(m_pJournal->lock);
        m_pJournal->bRunnerGone = true;
    }
    // The throw comes before Add, so a job that throws leaves no "update" entry. Numbers are
    // written in decimal: note 0x11 of kind 5 gives "update 5 17".
    STATUS RunUpdateJob(WORD wKind, NOTEID NoteID) override {
        if (NoteID != 0 && NoteID == m_pJournal->ThrowOn)
            throw static_cast<DWORD>(0x3399);
        m_pJournal->Add("update " + std::to_string(wKind) + " " + std::to_string(NoteID));
        return kJobResult;
    }
    STATUS RunSpamUpdateJob(WORD wKind) override {
        m_pJournal->Add("spam " + std::to_string(wKind));
        return NOERROR;
    }
    STATUS StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                            CVH_UT_String* pstrFile) override {
        m_pJournal->Add("store " + std::to_string(wKind) + " " + std::to_string(wPlatform) + " " +
                        Native(*pstrVersion) + " " + Native(*pstrFile));
        return NOERROR;
    }
    // Passes through the gate like any other call, so a closed gate holds the job thread here too.
    void AbandonJob(STATUS wStatus) override { m_pJournal->Add("abandoned " + std::to_string(wStatus)); }

  private:
    Journal* m_pJournal;
};

class JobThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The context holds pointers to members of this fixture, so the workers must have ended
        // before the fixture is destroyed. TearDown sees to that through Stop.
        m_Context.pMessages = &m_Messages;
        m_Context.pdwStop = &m_dwStop;
        m_Context.pdwJobThread = &m_dwJobThread;
        m_Context.dwPollMs = 50;
        m_Context.CreateRunner = [this] { return std::make_unique<RunnerDouble>(&m_Journal); };
        const THREADMGR_SETTINGS settings{
            THREADMGR_TASK_OTHER, 1, 1, &m_strQueueBase, 0,      AU_UpdateJobThread,
            &m_Context,           0, 0, nullptr,         nullptr};
        THREADMGR_TIMINGS timings;
        timings.dwPollMs = 20;
        m_Manager.SetTimings(timings);
        ASSERT_EQ(m_Manager.Initialise(&m_Messages, &m_Lock, &settings, nullptr), NOERROR);
        ASSERT_EQ(m_Manager.StartWorkers(0, 0), NOERROR);
        // Waits about two seconds for the job thread to publish its number, so that each test
        // starts with a running thread.
        for (int i = 0; i < 2000 && m_dwJobThread.load() == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(m_dwJobThread.load(), 1u);
    }
    void TearDown() override { Stop(); }
    // The gate is opened first, because a job held in Add could never finish and the worker would
    // not end. The flag turns a second call into a no-op, for a test that has already stopped the
    // manager itself.
    void Stop() {
        if (m_bStopped)
            return;
        m_bStopped = true;
        m_Journal.SetOpen(true);
        m_dwStop.store(1);
        m_Manager.StopThreads();
        m_Manager.FreeHandles();
    }
    STATUS Queue(WORD wKind, NOTEID NoteID, const char* pszVersion = "", const char* pszFile = "") {
        AU_JOB job;
        job.wKind = wKind;
        // Only the store jobs, kinds 7 and 8, get a platform here; it shows up as the 2 in "store
        // 7 2".
        job.wPlatform = wKind >= 7 ? 2 : 0;
        job.NoteID = NoteID;
        job.strVersion = CVH_UT_String(pszVersion);
        job.strFile = CVH_UT_String(pszFile);
        return AU_QueueJob(&m_Manager, job, 10, &m_dwStop);
    }

    // Members are destroyed in reverse order, so the manager goes before the messages, lock,
    // context and journal that it or its workers use, and this instance goes last.
    testsupport::TempInstance m_Instance{{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}};
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_AU, TRUE, TRUE};
    CVH_UT_Mutex m_Lock{CVH_UT_String("UT"), 10000};
    CVH_UT_String m_strQueueBase{AU_WORKER_QUEUE_BASE};
    std::atomic<DWORD> m_dwStop{0};
    // 1 while the job thread runs and 0 again once it has ended; the tests read it to tell the two
    // apart.
    std::atomic<DWORD> m_dwJobThread{0};
    Journal m_Journal;
    AU_JOBTHREAD_CONTEXT m_Context;
    CVH_UT_ThreadMgr m_Manager;
    bool m_bStopped = false;
};

TEST_F(JobThreadTest, RequestsRunOneAfterTheOtherInTheirOrder) {
    // With the gate closed, the first job stays inside Add while the others are queued behind it.
    m_Journal.SetOpen(false);
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 0x11), NOERROR);
    ASSERT_TRUE(m_Journal.WaitCalls(1));
    // Posted while the first runs: handed over at once, run after it.
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 0x12), NOERROR);
    ASSERT_EQ(Queue(AU_JOB_SPAM_UPDATE, 0), NOERROR);
    ASSERT_EQ(Queue(AU_JOB_STORE_SIGNATURE_PACKAGE, 0, "43\"0", "/pkgs/dat-43\"0.tar"), NOERROR);
    // Three more requests are queued but only the first has been recorded, so none was started
    // beside it.
    EXPECT_EQ(m_Journal.Calls().size(), 1u);
    m_Journal.SetOpen(true);
    ASSERT_TRUE(m_Journal.WaitCalls(4));
    // The updates end with kJobResult, a failure, and the later requests run all the same.
    EXPECT_EQ(m_Journal.Calls(), (std::vector<std::string>{"update 5 17", "update 5 18", "spam 6",
                                                           "store 7 2 43\"0 /pkgs/dat-43\"0.tar"}));
}

TEST_F(JobThreadTest, AJobThatThrowsIsAbandonedAndTheNextOneRuns) {
    m_Journal.ThrowOn = 0x66;
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 0x66), NOERROR);
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 0x67), NOERROR);
    ASSERT_TRUE(m_Journal.WaitCalls(2));
    EXPECT_EQ(m_Journal.Calls(),
              (std::vector<std::string>{"abandoned " + std::to_string(0x3399), "update 5 103"}));
    // The same job thread is still there: the exception ended the job, not the thread.
    EXPECT_EQ(m_dwJobThread.load(), 1u);
}

TEST_F(JobThreadTest, AStopWithRequestsQueuedEndsAfterTheRunningJob) {
    m_Journal.SetOpen(false);
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 1), NOERROR);
    ASSERT_TRUE(m_Journal.WaitCalls(1));
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 2), NOERROR);
    ASSERT_EQ(Queue(AU_JOB_UPDATE, 3), NOERROR);
    m_dwStop.store(1);
    // The manager's stop message goes out while the first job still runs.
    m_bStopped = true;
    // StopThreads runs on a thread of its own, which leaves the test free to open the gate for the
    // job that is still held.
    std::thread stopper([&] { m_Manager.StopThreads(); });
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_TMU1000", 0, &queue), NOERROR);
    // Three messages are expected: the requests for notes 2 and 3, and the stop. The gate may open
    // only after that, or the job thread could take request 2 before the stop is in the queue.
    for (int i = 0; i < 20000 && MQGetCount(queue) < 3; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(MQGetCount(queue), 3);
    MQClose(queue, 0);
    m_Journal.SetOpen(true);
    stopper.join();
    m_Manager.FreeHandles();
    // The stop overtakes the waiting requests (they would end at their first stop check).
    EXPECT_EQ(m_Journal.Calls(), (std::vector<std::string>{"update 5 1"}));
    EXPECT_EQ(m_dwJobThread.load(), 0u);
    EXPECT_TRUE(m_Journal.bRunnerGone);
    // Once the workers are stopped a request is freed and refused.
    EXPECT_EQ(Queue(AU_JOB_UPDATE, 4), VHERR_TM_STOPPED);
}

TEST(JobRequest, FieldsSurviveTheBlockAndLongPathsAreRefused) {
    testsupport::TempInstance instance;
    AU_JOB job;
    job.wKind = AU_JOB_STORE_ENGINE_PACKAGE;
    job.wPlatform = 3;
    job.NoteID = 0x99; // not written for jobs 7 and 8
    job.strVersion = CVH_UT_String("4321");
    // The slash and 255 letters make 256 characters, the longest path accepted; one more, below,
    // is refused.
    job.strFile = CVH_UT_String(("/" + std::string(255, 'f')).c_str());
    const MEMHANDLE hBlock = AU_BuildJobRequest(job);
    AU_JOB read;
    ASSERT_TRUE(AU_ReadJobRequest(hBlock, &read));
    // The block is freed before the fields are compared, so read must hold its own strings and not
    // point into the block.
    OSMemFree(hBlock);
    EXPECT_EQ(read.wKind, AU_JOB_STORE_ENGINE_PACKAGE);
    EXPECT_EQ(read.wPlatform, 3);
    EXPECT_EQ(read.NoteID, 0u);
    EXPECT_EQ(Native(read.strVersion), "4321");
    EXPECT_EQ(Native(read.strFile), Native(job.strFile));

    job.strFile = CVH_UT_String(("/" + std::string(256, 'f')).c_str());
    try {
        AU_BuildJobRequest(job);
        // Reached only when nothing was thrown; without it the test would pass even if the long
        // path were accepted.
        ADD_FAILURE() << "a path of 257 characters was taken";
    } catch (DWORD dwStatus) {
        EXPECT_EQ(dwStatus, VHERR_AU_BAD_COMMAND);
    }
}

} // namespace
