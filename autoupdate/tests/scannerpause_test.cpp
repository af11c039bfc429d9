// The update job's pause and resume of the scanners through the real queues and the coordination
// block: scanner doubles on the real worker-thread manager for the whole exchange, and scripted
// control threads for refusals, stale and double replies, time-outs and the stop.
#include "taskservices/tests/pauseresume_doubles.h"

#include <fstream>
#include <map>
#include <sstream>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/nsf_search.h"
#include "codes/VH_Codes.h"

using namespace prtest;

namespace {

// Sets one CVH_AU_ScannerPause against two scanners and checks whom it asks, what it returns and
// which queues it leaves open. Requests go out on one control queue per scanner, and the answers
// come back on a shared reply queue, told apart by message id. The scanners are either
// ScannerDouble objects, whose engine state can be inspected, or ScriptedScanner threads, which
// record requests and send prepared replies. Tests steer the exchange through m_Status, which
// decides who is asked, and m_dwStop, which the job and the scripted threads share.
constexpr WORD kOA = THREADMGR_TASK_ONACCESS;
constexpr WORD kOD = THREADMGR_TASK_ONDEMAND;

THREADMGR_TIMINGS ScannerTimings() {
    THREADMGR_TIMINGS timings = FastTimings();
    timings.dwReplyPollMs = 20;
    return timings;
}

// A control thread that answers each request on its queue with the replies scripted for it; with
// the stop hook it sets the job's stop flag instead.
class ScriptedScanner {
  public:
    // The thread is started in the body, not in the initialiser list, so the lock, the script and
    // the end flag exist before Serve uses them.
    explicit ScriptedScanner(const char* pszQueue) : m_Queue(CVH_UT_String(pszQueue), 0) {
        m_Thread = std::thread([this] { Serve(); });
    }
    // Serve waits for a message only for a short time, so it soon sees the flag and the join
    // returns. The join must come before the members that the thread uses are destroyed.
    ~ScriptedScanner() {
        m_bEnd = true;
        m_Thread.join();
    }
    // Replaces the replies for this one request and leaves the others as they are. A request
    // without a script gets no answer, which is how the tests bring about a time-out.
    void Script(WORD wRequest, std::vector<Reply> replies) {
        std::lock_guard guard(m_Lock);
        m_Script[wRequest] = std::move(replies);
    }
    // The flag is only borrowed, so it must outlive this scanner.
    void StopOn(WORD wRequest, std::atomic<DWORD>* pdwStop) {
        std::lock_guard guard(m_Lock);
        m_wStopOn = wRequest;
        m_pdwStop = pdwStop;
    }
    std::vector<WORD> Requests() {
        std::lock_guard guard(m_Lock);
        return m_Requests;
    }
    // Static, because a test also uses it to put a reply on the queue that answers no current
    // request.
    static void SendReply(const Reply& rReply) {
        CVH_UT_MessageQ replies(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0);
        THREADMGR_REPLY reply{rReply.wMsgId, rReply.wResult};
        EXPECT_EQ(NOERROR, replies.MQSendStructMsg(&reply, sizeof reply, THREADMGR_REPLY_PRIORITY));
    }

  private:
    void Serve() {
        while (!m_bEnd) {
            WORD wRequest = 0;
            // Set again on each turn, because the call takes the buffer size in it and may
            // overwrite it with the length received.
            WORD wLength = sizeof wRequest;
            if (m_Queue.MQGetStructMsg(MQ_WAIT_FOR_MSG, 10, &wRequest, &wLength) != NOERROR)
                continue;
            // The lock is held from recording the request to sending its last reply. A test that
            // has seen an exchange complete can therefore call Requests() at once and find the
            // request there.
            std::lock_guard guard(m_Lock);
            m_Requests.push_back(wRequest);
            // The flag is set after the request is recorded and before any reply goes out, so the
            // job meets the stop while its exchange is still open.
            if (m_pdwStop != nullptr && wRequest == m_wStopOn)
                m_pdwStop->store(1);
            for (const Reply& rReply : m_Script[wRequest])
                SendReply(rReply);
        }
    }

    CVH_UT_MessageQ m_Queue;
    std::mutex m_Lock;
    std::map<WORD, std::vector<Reply>> m_Script;
    std::vector<WORD> m_Requests;
    WORD m_wStopOn = 0;
    std::atomic<DWORD>* m_pdwStop = nullptr;
    std::atomic<bool> m_bEnd{false};
    std::thread m_Thread;
};

class ScannerPauseTest : public ::testing::Test {
  protected:
    ScannerPauseTest()
        : m_Instance({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                      {"TALVEX_VHX_ENGINE_PATH", TALVEX_BIN_DIR "/engine"},
                      {"TALVEX_INSTALLED_PRODUCTS", "1"},
                      {"TALVEX_VHX_LOGDB", "vhxlog.nsf"},
                      {"TALVEX_ZBX_ENGINE_PATH", "/opt/zbx/engine"}}),
          m_Messages(VH_MSG_PROG_AU, FALSE, TRUE), m_MessagesOA(VH_MSG_PROG_OA, FALSE, TRUE),
          m_MessagesOD(VH_MSG_PROG_OD, FALSE, TRUE), m_LockOA(CVH_UT_String("TMA"), 30000),
          m_LockOD(CVH_UT_String("TMD"), 30000), m_Log(&m_Messages) {
        // Set here because the data directory is known only once the instance exists.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(m_Instance.dataDir().c_str()));
        // The log database must exist before the log is opened, and an entry must be started
        // before status lines can be counted in it. These are EXPECT checks because a constructor
        // cannot use ASSERT, which returns from the function.
        EXPECT_EQ(NOERROR, NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE));
        EXPECT_EQ(NOERROR, m_Block.Create());
        EXPECT_EQ(NOERROR, m_Log.Open());
        EXPECT_EQ(NOERROR, m_Log.StartEntry(FALSE));
        // Entry 1 is the on-access scanner and entry 2 the on-demand one.
        m_Status[1] = m_Status[2] = TASK_STATUS_RUNNING;
        AU_PAUSE_TIMINGS timings;
        timings.dwTurnMs = 10;
        // The callback reads m_Status at the time of the call, so a test can change who counts as
        // running after this object is built. An entry that was never set reads as 0.
        m_pPause = std::make_unique<CVH_AU_ScannerPause>(
            &m_Messages, &m_Block, &m_Log, [this](WORD wEntry) { return m_Status[wEntry]; }, &m_dwStop,
            timings);
    }
    // The pause object goes first, while the block, the log and the scanners are still there. Left
    // to the order of the members, the scanners would be destroyed before it.
    ~ScannerPauseTest() override {
        m_pPause.reset();
        m_pOA.reset();
        m_pOD.reset();
    }

    void StartScanners() {
        m_pOA = std::make_unique<ScannerDouble>(kOA, &m_MessagesOA, &m_LockOA, ScannerTimings());
        m_pOD = std::make_unique<ScannerDouble>(kOD, &m_MessagesOD, &m_LockOD, ScannerTimings());
        ASSERT_TRUE(m_pOA->Start());
        ASSERT_TRUE(m_pOD->Start());
    }
    std::string ConsoleLog() const {
        std::ifstream in(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How many status lines of the update log hold the message's text.
    size_t LogLinesWith(WORD wMessage) {
        const std::string strText = Native(m_Messages.GetMessage(wMessage));
        size_t nCount = 0;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen("vhxlog.nsf", &hDb) != NOERROR)
            return 0;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "LogAUStatus"); ++i) {
                // Zero-filled and read with one byte less than its size, so the text is always
                // terminated.
                char szLine[512] = {};
                NSFItemGetTextListEntry(hNote, "LogAUStatus", i, szLine, sizeof szLine - 1);
                nCount += std::string(szLine).find(strText) != std::string::npos ? 1 : 0;
            }
            return true;
        });
        NSFDbClose(hDb);
        return nCount;
    }
    // Only the first 14 characters are compared, so a match does not depend on the rest of the
    // line.
    std::string VersionsLineStart() {
        return Native(m_Messages.GetMessage(VHMSG_AU_ENGINE_VERSIONS)).substr(0, 14);
    }

    testsupport::TempInstance m_Instance;
    CVH_UT_MsgString m_Messages, m_MessagesOA, m_MessagesOD;
    CVH_UT_Mutex m_LockOA, m_LockOD;
    CVH_UT_AUCommunication m_Block;
    CVH_UT_AULog m_Log;
    std::map<WORD, WORD> m_Status;
    std::atomic<DWORD> m_dwStop{0};
    std::unique_ptr<CVH_AU_ScannerPause> m_pPause;
    std::unique_ptr<ScannerDouble> m_pOA, m_pOD;
};

TEST_F(ScannerPauseTest, BothScannersPauseAndResumeOnTheNewEngine) {
    StartScanners();
    ASSERT_EQ(NOERROR, m_pPause->PauseForAntiVirus());
    EXPECT_TRUE(m_pOA->Paused());
    EXPECT_TRUE(m_pOD->Paused());
    EXPECT_FALSE(m_pOA->engine.IsInitialised());
    EXPECT_TRUE(m_pPause->ControlQueuesOpen());

    ASSERT_EQ(NOERROR, m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_INSTALL));
    // The scanners resume on their own threads, so their state is polled instead of being read
    // once.
    EXPECT_TRUE(PollUntil([&] { return !m_pOA->Paused() && !m_pOD->Paused(); }));
    EXPECT_TRUE(m_pOA->engine.IsInitialised());
    EXPECT_FALSE(m_pPause->ControlQueuesOpen());
    // The versions of the engine now installed, in the block and on the console.
    CVH_UT_String strEngine, strDat, strExtra;
    // The block must name the version of the engine that the on-access scanner has just loaded.
    m_Block.GetEngineInfo(&strEngine, &strDat, &strExtra);
    EXPECT_EQ(std::string(m_pOA->engine.GetEngineVersion()), Native(strEngine));
    EXPECT_NE(std::string::npos, ConsoleLog().find(VersionsLineStart()));
}

TEST_F(ScannerPauseTest, AntiSpamPauseAndResume) {
    StartScanners();
    // The block is claimed for the anti-spam kind across both pause and resume, and released only
    // at the end.
    ASSERT_EQ(NOERROR, m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, &m_dwStop));
    EXPECT_EQ(NOERROR, m_pPause->PauseForAntiSpam());
    EXPECT_FALSE(m_pOA->services.HasAntiSpamEngine());
    EXPECT_EQ(NOERROR, m_pPause->ResumeAfterAntiSpam());
    EXPECT_TRUE(PollUntil([&] { return m_pOA->services.HasAntiSpamEngine(); }));
    EXPECT_TRUE(m_pOA->engine.IsInitialised()); // the anti-virus engine stayed loaded
    m_Block.Release();
}

// Only the scanners whose task runs (or is paused by its console) are asked.
TEST_F(ScannerPauseTest, OnlyRunningScannersAreAsked) {
    struct Case {
        WORD wOA, wOD;
        std::vector<WORD> oaRequests, odRequests;
    };
    const Case cases[] = {
        {TASK_STATUS_STOPPED, TASK_STATUS_RUNNING, {}, {MSG_TM_PAUSE_AV}},
        {TASK_STATUS_PAUSED, 0, {MSG_TM_PAUSE_AV}, {}},
        {TASK_STATUS_STOPPED, 0, {}, {}},
    };
    // The scanners are new for each row, so their request counts start at zero. Both are scripted
    // to answer even when they should not be asked, so a wrong request shows up in the lists and
    // not as a time-out.
    for (const Case& rCase : cases) {
        ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA), od(THREADMGR_CONTROL_QUEUE_OD);
        oa.Script(MSG_TM_PAUSE_AV, {{0x3C, 1}});
        od.Script(MSG_TM_PAUSE_AV, {{0x3D, 1}});
        oa.Script(MSG_TM_RESUME_AV, {{0x3E, 1}});
        od.Script(MSG_TM_RESUME_AV, {{0x3F, 1}});
        m_Status[1] = rCase.wOA;
        m_Status[2] = rCase.wOD;
        // Each request asked is logged as such; nobody else is named.
        std::map<WORD, size_t> logged;
        // Lines from earlier rows stay in the log, so the counts are taken first and compared as
        // differences. 0x3792 and 0x3794 belong to the on-access scanner, 0x3793 and 0x3795 to the
        // on-demand one.
        for (WORD wMessage : {0x3792, 0x3793, 0x3794, 0x3795})
            logged[wMessage] = LogLinesWith(wMessage);
        EXPECT_EQ(NOERROR, m_pPause->PauseForAntiVirus());
        EXPECT_EQ(rCase.oaRequests, oa.Requests());
        EXPECT_EQ(rCase.odRequests, od.Requests());
        EXPECT_EQ(NOERROR, m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_FAILED_PAUSE));
        // One pause and one resume make two requests for a scanner that was asked; one that was
        // not asked stays at 0 * 2 = 0.
        EXPECT_EQ(rCase.oaRequests.size() * 2, oa.Requests().size());
        EXPECT_EQ(rCase.odRequests.size() * 2, od.Requests().size());
        EXPECT_EQ(logged[0x3792] + rCase.oaRequests.size(), LogLinesWith(0x3792));
        EXPECT_EQ(logged[0x3794] + rCase.oaRequests.size(), LogLinesWith(0x3794));
        EXPECT_EQ(logged[0x3793] + rCase.odRequests.size(), LogLinesWith(0x3793));
        EXPECT_EQ(logged[0x3795] + rCase.odRequests.size(), LogLinesWith(0x3795));
    }
    // A resume after a failed pause publishes no versions.
    EXPECT_EQ(std::string::npos, ConsoleLog().find(VersionsLineStart()));
}

// Answers of the scripted scanners and the exchange's result.
TEST_F(ScannerPauseTest, RepliesDecideTheResult) {
    struct Case {
        const char* pszName;
        WORD wRequest;
        std::vector<Reply> oa, od;
        STATUS wExpected;
    };
    // The even ids from 0x3C to 0x42 are on-access replies and the odd ones on-demand; a result of
    // 0 is a refusal. The exchange ends after as many valid replies as scanners asked: two of 0x3C
    // make two, so it completes, but the on-demand scanner never confirmed and 0x33A7 results. In
    // an anti-virus pause 0x3E and 0x40 are not counted, so the wait runs out with 0x378E.
    const Case cases[] = {
        {"both done", MSG_TM_PAUSE_AV, {{0x3C, 1}}, {{0x3D, 1}}, NOERROR},
        {"on-access refuses", MSG_TM_PAUSE_AV, {{0x3C, 0}}, {{0x3D, 1}}, 0x33A6},
        {"on-demand refuses", MSG_TM_PAUSE_AV, {{0x3C, 1}}, {{0x3D, 0}}, 0x33A7},
        {"both refuse: on-access wins", MSG_TM_PAUSE_AV, {{0x3C, 0}}, {{0x3D, 0}}, 0x33A6},
        {"double reply completes, silent one refused", MSG_TM_PAUSE_AV, {{0x3C, 1}, {0x3C, 1}}, {}, 0x33A7},
        {"wrong ids dropped: time-out", MSG_TM_PAUSE_AV, {{0x3E, 1}}, {{0x40, 1}}, 0x378E},
        {"anti-spam pause refused", MSG_TM_PAUSE_SPAM, {{0x40, 1}}, {{0x41, 0}}, 0x37CF},
        {"anti-spam pause time-out", MSG_TM_PAUSE_SPAM, {}, {{0x41, 1}}, 0x37C7},
        {"anti-virus resume refused", MSG_TM_RESUME_AV, {{0x3E, 0}}, {{0x3F, 1}}, 0x33A8},
        {"anti-virus resume time-out", MSG_TM_RESUME_AV, {{0x3E, 1}}, {}, 0x378F},
        {"anti-spam resume refused", MSG_TM_RESUME_SPAM, {{0x42, 1}}, {{0x43, 0}}, 0x37D0},
        {"anti-spam resume time-out", MSG_TM_RESUME_SPAM, {}, {}, 0x37C8},
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(rCase.pszName);
        ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA), od(THREADMGR_CONTROL_QUEUE_OD);
        oa.Script(rCase.wRequest, rCase.oa);
        od.Script(rCase.wRequest, rCase.od);
        STATUS result = NOERROR;
        switch (rCase.wRequest) {
        case MSG_TM_PAUSE_AV:
            result = m_pPause->PauseForAntiVirus();
            break;
        case MSG_TM_PAUSE_SPAM:
            result = m_pPause->PauseForAntiSpam();
            break;
        // The resume rows have no pause before them, so a resume must be able to reach the
        // scanners on its own.
        case MSG_TM_RESUME_AV:
            result = m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_FAILED_PAUSE);
            break;
        default:
            result = m_pPause->ResumeAfterAntiSpam();
        }
        EXPECT_EQ(rCase.wExpected, result);
        // The pauses keep the control queues for the resume; the resumes close them.
        const bool bPause = rCase.wRequest == MSG_TM_PAUSE_AV || rCase.wRequest == MSG_TM_PAUSE_SPAM;
        EXPECT_EQ(bPause, m_pPause->ControlQueuesOpen());
        // Closes what a pause row left open, so that the next row does not start with its queues.
        m_pPause->CloseControlQueues();
    }
}

// A late reply of an earlier exchange is drained and does not answer the next one.
TEST_F(ScannerPauseTest, StaleReplyDoesNotCompleteTheNextExchange) {
    // With one scanner asked, a single reply completes the exchange, so a stale one would be
    // enough to decide it.
    m_Status[2] = TASK_STATUS_STOPPED;
    ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA);
    EXPECT_EQ(0x378E, m_pPause->PauseForAntiVirus());
    // This reply says "done", while the next pause is scripted to refuse. If the old reply were
    // counted, the second pause would return NOERROR instead of 0x33A6.
    ScriptedScanner::SendReply({0x3C, 1});
    oa.Script(MSG_TM_PAUSE_AV, {{0x3C, 0}});
    EXPECT_EQ(0x33A6, m_pPause->PauseForAntiVirus());
}

// The stop flag ends an exchange at the next turn, pause and resume alike.
TEST_F(ScannerPauseTest, StopEndsTheExchange) {
    for (WORD wRequest : {MSG_TM_PAUSE_AV, MSG_TM_RESUME_AV}) {
        m_dwStop.store(0);
        ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA), od(THREADMGR_CONTROL_QUEUE_OD);
        // Neither scanner has replies scripted, so without the stop each exchange would end in a
        // time-out and not in VHERR_AU_STOPPED.
        oa.StopOn(wRequest, &m_dwStop);
        STATUS result = wRequest == MSG_TM_PAUSE_AV ? m_pPause->PauseForAntiVirus()
                                                    : m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_INSTALL);
        EXPECT_EQ(VHERR_AU_STOPPED, result);
    }
    EXPECT_FALSE(m_pPause->ControlQueuesOpen());
}

// A job that ends without its pass's resume (a stop during the anti-spam pause, an exception) has
// the scanners resumed once, in the kind of the pause; after a resume nothing more is sent.
TEST_F(ScannerPauseTest, APauseNotFollowedByAResumeIsResumedAtTheJobsEnd) {
    {
        ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA), od(THREADMGR_CONTROL_QUEUE_OD);
        oa.Script(MSG_TM_PAUSE_AV, {{0x3C, 1}});
        od.Script(MSG_TM_PAUSE_AV, {{0x3D, 1}});
        oa.Script(MSG_TM_RESUME_AV, {{0x3E, 1}});
        od.Script(MSG_TM_RESUME_AV, {{0x3F, 1}});
        EXPECT_EQ(NOERROR, m_pPause->ResumeIfPaused());
        EXPECT_TRUE(oa.Requests().empty()) << "nothing was paused";
        ASSERT_EQ(NOERROR, m_pPause->PauseForAntiVirus());
        EXPECT_EQ(NOERROR, m_pPause->ResumeIfPaused());
        // The first call has already sent the resume, so this one sends nothing; the lists below
        // hold one pause and one resume for each scanner.
        EXPECT_EQ(NOERROR, m_pPause->ResumeIfPaused());
        EXPECT_EQ((std::vector<WORD>{MSG_TM_PAUSE_AV, MSG_TM_RESUME_AV}), oa.Requests());
        EXPECT_EQ((std::vector<WORD>{MSG_TM_PAUSE_AV, MSG_TM_RESUME_AV}), od.Requests());
        EXPECT_NE(std::string::npos, ConsoleLog().find(VersionsLineStart()))
            << "resumed on what is installed";
        // A refused pause resumed by its pass needs nothing more.
        oa.Script(MSG_TM_PAUSE_AV, {{0x3C, 0}});
        EXPECT_EQ(0x33A6, m_pPause->PauseForAntiVirus());
        EXPECT_EQ(NOERROR, m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_FAILED_PAUSE));
        EXPECT_EQ(NOERROR, m_pPause->ResumeIfPaused());
        // Two requests from the first exchange and two from the refused one; ResumeIfPaused added
        // none.
        EXPECT_EQ(4u, oa.Requests().size());
    }
    // The scanners above ended with their block, so these are the only ones reading the two
    // queues.
    ScriptedScanner oa(THREADMGR_CONTROL_QUEUE_OA), od(THREADMGR_CONTROL_QUEUE_OD);
    od.Script(MSG_TM_PAUSE_SPAM, {{0x41, 1}});
    // The on-access scanner sets the stop instead of replying, so the pause ends with one answer
    // still open although the on-demand scanner has confirmed.
    oa.StopOn(MSG_TM_PAUSE_SPAM, &m_dwStop);
    EXPECT_EQ(VHERR_AU_STOPPED, m_pPause->PauseForAntiSpam());
    m_pPause->CloseControlQueues(); // what the anti-spam pass does on a stop
    // Stopping, the requests still go out.
    EXPECT_EQ(VHERR_AU_STOPPED, m_pPause->ResumeIfPaused());
    // With the stop flag still set, the resume returns without waiting for replies, so the
    // scanners may read their requests only later.
    EXPECT_TRUE(PollUntil([&] { return oa.Requests().size() == 2 && od.Requests().size() == 2; }));
    EXPECT_EQ((std::vector<WORD>{MSG_TM_PAUSE_SPAM, MSG_TM_RESUME_SPAM}), oa.Requests());
    EXPECT_EQ((std::vector<WORD>{MSG_TM_PAUSE_SPAM, MSG_TM_RESUME_SPAM}), od.Requests());
    EXPECT_FALSE(m_pPause->ControlQueuesOpen());
}

// A worker that cannot pause fails the block wait, which wins over the replies.
TEST_F(ScannerPauseTest, WorkerThatCannotPauseFailsTheWait) {
    THREADMGR_TIMINGS shortPause = ScannerTimings();
    // Few polls, so that the scanner soon gives up waiting for its busy worker.
    shortPause.wPausePolls = 3;
    m_pOA = std::make_unique<ScannerDouble>(kOA, &m_MessagesOA, &m_LockOA, shortPause);
    ASSERT_TRUE(m_pOA->Start());
    m_Status[2] = TASK_STATUS_STOPPED;
    m_pOA->harness().CloseGates();
    ASSERT_EQ(NOERROR, m_pOA->Post(1));
    // The worker must be held at the gate before the pause begins; an idle one could still pause
    // in time and the test would prove nothing.
    ASSERT_TRUE(m_pOA->harness().WaitHolding(1000, 1));
    EXPECT_EQ(VHERR_SCANNERS_NOT_PAUSED, m_pPause->PauseForAntiVirus());
    m_pOA->harness().OpenGates();
    // With the gates open the worker can finish, and the resume must bring the scanner back even
    // though its pause failed.
    EXPECT_EQ(NOERROR, m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_FAILED_PAUSE));
    EXPECT_FALSE(m_pOA->Paused());
}

} // namespace
