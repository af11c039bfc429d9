// Ping cycles of the diagnostics against queues the test serves: who is pinged, what counts as an
// answer, and which silent task gets its memo when.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include "notesrt/mq.h"
#include "configtask/Include/CVH_CM_DiagPing.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "plclock.h"
#include "testsupport/temp_instance.h"

namespace {

using namespace std::chrono_literals;

// How a stand-in of a pinged task answers.
enum class Answer { Reply, Silent, StrayThenReply, StrayOnly };

// A responder thread plays the pinged tasks while the test thread runs the cycles. m_Lock guards
// m_Answers and m_Pings, which both sides use; m_Status has no lock and is changed only between
// cycles.
class DiagPingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pReplies = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(CM_DIAG_QUEUE), 0);
        // A task without a queue keeps a nullptr in its place, so that an index means the same
        // task in m_Queues, m_Answers, m_Pings and kDiagTasks.
        for (size_t i = 0; i < CM_DIAG_TASKS; ++i)
            m_Queues.push_back(
                MakesQueue(i) ? std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(kDiagTasks[i].pszQueue), 0)
                              : nullptr);
        for (size_t i = 0; i < CM_DIAG_TASKS; ++i) {
            m_Status[kDiagTasks[i].wEntry] = TASK_STATUS_RUNNING;
            m_Answers[i] = Answer::Reply;
        }
        m_Responder = std::thread([this] { Respond(); });
    }
    // Joining has to come before the members go: destroying a std::thread that is still joinable
    // ends the process, and Respond uses the queues up to its last pass.
    void TearDown() override { StopResponder(); }
    // SetUp calls this, not a constructor, so an override in a derived fixture takes effect.
    virtual bool MakesQueue(size_t) const { return true; }
    void StopResponder() {
        m_bStop = true;
        if (m_Responder.joinable())
            m_Responder.join();
    }

    // The stand-ins: each ping read from a task's queue is answered as that task is told to.
    void Respond() {
        while (!m_bStop) {
            bool any = false;
            for (size_t i = 0; i < CM_DIAG_TASKS; ++i) {
                if (!m_Queues[i])
                    continue;
                CM_DiagPingMessage ping{};
                WORD wLength = sizeof ping;
                if (m_Queues[i]->MQGetStructMsg(0, 0, &ping, &wLength) != NOERROR)
                    continue;
                any = true;
                // The ping is recorded before its answer is sent, so once a cycle has seen the
                // answer, PingsOf already counts the ping. The lock is held until the sends are
                // done, so Tell cannot change an answer halfway.
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Pings[i].push_back(ping);
                const Answer answer = m_Answers[i];
                if (answer == Answer::StrayThenReply || answer == Answer::StrayOnly) {
                    // Read low byte first, the first four bytes are a valid reply, 0x0105 with
                    // 0x0107; only the length of 6 disqualifies it.
                    const BYTE six[6] = {0x05, 0x01, 0x07, 0x01, 0, 0};
                    m_pReplies->MQSendStructMsg(six, sizeof six, 0xFFFF);
                    const CM_DiagPingMessage badCode{MSG_DIAG_REPLY, 0x0200};
                    m_pReplies->MQSendStructMsg(&badCode, sizeof badCode, 0xFFFF);
                    // Here the length and the task's own code are right and only the id is wrong,
                    // the reverse of badCode.
                    const CM_DiagPingMessage otherId{0x0300, kDiagTasks[i].wReplyCode};
                    m_pReplies->MQSendStructMsg(&otherId, sizeof otherId, 0xFFFF);
                    const char one = 1;
                    MQPut(m_pReplies->GetHandle(), 0xFFFF, &one, 1, 0);
                }
                // The true reply goes out after the strays, so the cycle must read past them to
                // find it.
                if (answer == Answer::Reply || answer == Answer::StrayThenReply) {
                    const CM_DiagPingMessage reply{MSG_DIAG_REPLY, kDiagTasks[i].wReplyCode};
                    m_pReplies->MQSendStructMsg(&reply, sizeof reply, 0xFFFF);
                }
            }
            if (!any)
                std::this_thread::sleep_for(5ms);
        }
    }

    void Tell(size_t nTask, Answer answer) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answers[nTask] = answer;
    }
    size_t PingsOf(size_t nTask) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Pings[nTask].size();
    }
    std::vector<size_t> Cycle(
        CVH_CM_DiagPing& ping, std::function<bool()> stop = [] { return false; }) {
        // RunCycle gives the indexes of the silent tasks that are due a memo; it asks for a status
        // by entry number, not by index.
        return ping.RunCycle([this](WORD wEntry) { return m_Status[wEntry]; }, stop);
    }

    testsupport::TempInstance m_Instance;
    // With this clock the tests pass long quiet periods by Advance instead of waiting.
    plclock::ScopedTestClock m_Clock;
    std::unique_ptr<CVH_UT_MessageQ> m_pReplies;
    std::vector<std::unique_ptr<CVH_UT_MessageQ>> m_Queues;
    std::map<WORD, WORD> m_Status;
    std::mutex m_Lock;
    Answer m_Answers[CM_DIAG_TASKS];
    std::vector<CM_DiagPingMessage> m_Pings[CM_DIAG_TASKS];
    std::atomic<bool> m_bStop{false};
    std::thread m_Responder;
};

const std::vector<size_t> kNone;

// Two words, low byte first, make a reply: 05 01 06 01 is 0x0105 and 0x0106, which is task 0.
// CM_DIAG_TASKS, one past the last index, means no task, and a null pointer gives it even with the
// right length of 4.
TEST(DiagReplyTest, OnlyAFourByteReplyWithAKnownCodeAnswers) {
    struct Case {
        std::vector<BYTE> bytes;
        size_t task;
    } cases[] = {
        {{0x05, 0x01, 0x06, 0x01}, 0},
        {{0x05, 0x01, 0x07, 0x01}, 1},
        {{0x05, 0x01, 0x08, 0x01}, 2},
        {{0x05, 0x01, 0x09, 0x01}, CM_DIAG_TASKS},       // an unknown task code
        {{0x04, 0x01, 0x06, 0x01}, CM_DIAG_TASKS},       // a ping, not a reply
        {{0x05, 0x01, 0x06, 0x01, 0x00}, CM_DIAG_TASKS}, // one byte too many
        {{0x05, 0x01, 0x06}, CM_DIAG_TASKS},             // one too few
        {{}, CM_DIAG_TASKS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CM_DiagReplyTask(c.bytes.data(), c.bytes.size()), c.task) << c.bytes.size() << " bytes";
    EXPECT_EQ(CM_DiagReplyTask(nullptr, 4), CM_DIAG_TASKS);
}

TEST_F(DiagPingTest, RunningTasksArePingedAndTheirAnswersCount) {
    CVH_CM_DiagPing ping(m_pReplies.get(), 300, TRUE);
    EXPECT_EQ(Cycle(ping), kNone);
    EXPECT_EQ(ping.GetPinged(), 3);
    EXPECT_EQ(ping.GetAnswered(), 3);
    for (size_t i = 0; i < CM_DIAG_TASKS; ++i) {
        ASSERT_EQ(PingsOf(i), 1u) << kDiagTasks[i].pszQueue;
        EXPECT_EQ(m_Pings[i][0].wId, MSG_DIAG_PING);
        EXPECT_EQ(m_Pings[i][0].wCode, 0);
    }
}

TEST_F(DiagPingTest, FreePausedAndOnlyLoggedOnTasksAreNotPinged) {
    m_Status[1] = TASK_STATUS_STOPPED;
    m_Status[2] = TASK_STATUS_PAUSED;
    m_Status[5] = TASK_STATUS_LOGGED_ON;
    CVH_CM_DiagPing ping(m_pReplies.get(), 300, TRUE);
    EXPECT_EQ(Cycle(ping), kNone);
    EXPECT_EQ(ping.GetPinged(), 0);
    m_Status[5] = 0x3783; // a failure status a task wrote into its entry: still a task to ask
    EXPECT_EQ(Cycle(ping), kNone);
    EXPECT_EQ(ping.GetPinged(), 1);
    // The pause leaves the responder time to pick up a ping sent by mistake, since a count of 0
    // read at once would prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(PingsOf(0) + PingsOf(1), 0u);
    EXPECT_EQ(PingsOf(2), 1u);
}

TEST_F(DiagPingTest, EachSilentTaskIsJudgedOnItsOwnQuietPeriod) {
    CVH_CM_DiagPing ping(m_pReplies.get(), 300, TRUE);
    Tell(0, Answer::Silent);
    EXPECT_EQ(Cycle(ping), std::vector<size_t>{0});
    EXPECT_EQ(ping.GetAnswered(), 2);
    EXPECT_EQ(Cycle(ping), kNone) << "the on-access scanner is within its quiet period";
    // The update task falls silent while the first is still quiet: it gets its own memo now.
    Tell(2, Answer::Silent);
    // Task 0 had its memo at 0 s and task 2 gets one at 600 s. At 1801 s task 0 is due again,
    // while task 2, 1201 s after its own memo, is still quiet and missing from the list.
    m_Clock.Advance(600s);
    EXPECT_EQ(Cycle(ping), std::vector<size_t>{2});
    m_Clock.Advance(1201s);
    EXPECT_EQ(Cycle(ping), std::vector<size_t>{0}) << "1801 s after its memo";
    Tell(0, Answer::Reply);
    Tell(2, Answer::Reply);
    m_Clock.Advance(3600s);
    EXPECT_EQ(Cycle(ping), kNone);
    Tell(0, Answer::Silent);
    Tell(1, Answer::Silent);
    Tell(2, Answer::Silent);
    EXPECT_EQ(Cycle(ping), (std::vector<size_t>{0, 1, 2})) << "all three silent, all three due";
}

TEST_F(DiagPingTest, StrayMessagesOnTheReplyQueueChangeNothing) {
    CVH_CM_DiagPing ping(m_pReplies.get(), 300, TRUE);
    for (size_t i = 0; i < CM_DIAG_TASKS; ++i)
        Tell(i, Answer::StrayThenReply);
    EXPECT_EQ(Cycle(ping), kNone) << "other lengths, codes and ids are left aside";
    EXPECT_EQ(ping.GetAnswered(), 3);
    Tell(1, Answer::StrayOnly);
    EXPECT_EQ(Cycle(ping), std::vector<size_t>{1}) << "strays are no answer";
    // A reply left from before the cycle is no answer either.
    Tell(1, Answer::Silent);
    // If the cycle took this for an answer, the memo expected below would be missing. The clock
    // has to move on as well, because task 1 is still within the quiet period of its last memo.
    const CM_DiagPingMessage stale{MSG_DIAG_REPLY, DIAG_TASK_ONDEMAND};
    m_pReplies->MQSendStructMsg(&stale, sizeof stale, 0xFFFF);
    m_Clock.Advance(1801s);
    EXPECT_EQ(Cycle(ping), std::vector<size_t>{1});
    for (int i = 0; i < 3; ++i)
        Cycle(ping);
    // Three cycles above and three in the loop make 6 pings for task 0.
    EXPECT_EQ(PingsOf(0), 6u) << "the cycles went on";
}

// The auto-update task's queue was never made: its ping cannot be sent.
class DiagPingNoQueueTest : public DiagPingTest {
  protected:
    bool MakesQueue(size_t nTask) const override { return nTask != 2; }
};

TEST_F(DiagPingNoQueueTest, ATaskThatCannotBePingedIsNotWaitedFor) {
    CVH_CM_DiagPing ping(m_pReplies.get(), 3000, TRUE);
    const auto started = std::chrono::steady_clock::now();
    // The third task's entry says running, yet a ping that cannot be sent counts neither as pinged
    // nor as silent, so no memo is due.
    EXPECT_EQ(Cycle(ping), kNone);
    EXPECT_EQ(ping.GetPinged(), 2);
    EXPECT_EQ(ping.GetAnswered(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the cycle ended with the answers";
}

TEST_F(DiagPingTest, AlertsOffOrAStopSendNoMemo) {
    Tell(0, Answer::Silent);
    CVH_CM_DiagPing quiet(m_pReplies.get(), 300, FALSE);
    EXPECT_EQ(Cycle(quiet), kNone);
    EXPECT_EQ(quiet.GetPinged(), 3) << "pings still go out";
    CVH_CM_DiagPing stopped(m_pReplies.get(), 300, TRUE);
    // Had this cycle noted a memo for task 0, the quiet period would leave the next cycle on the
    // same object without one.
    EXPECT_EQ(Cycle(stopped, [] { return true; }), kNone);
    EXPECT_EQ(Cycle(stopped), std::vector<size_t>{0}) << "the stopped cycle noted no memo";
}

} // namespace
