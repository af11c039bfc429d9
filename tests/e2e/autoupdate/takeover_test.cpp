// nTalvexUpdate after a run that was killed: the next start takes over what that run left (its
// update-task flag and task status entry), while a live task still keeps every other start out.
#include <signal.h>

#include <fstream>
#include "autoupdate_fixture.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

using namespace autoupdate_e2e;

namespace {

constexpr const char kTakenOver[] =
    "The auto-update task that ran before ended without stopping: this one takes over";
constexpr const char kRefused[] = "Another auto-update task runs on this server";

class AutoUpdateTakeoverE2E : public AutoUpdateE2E {
  protected:
    // The process of the last talvexupdate the server started.
    pid_t LastUpdateProcess() const { return m_pServer->LastTaskProcess("talvexupdate"); }
    static void KillAndWait(pid_t pid) {
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        for (int i = 0; i < 10000 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(::kill(pid, 0), 0) << "process " << pid << " did not end";
    }
    // A second load while one task runs is refused and leaves the running task's flag and entry.
    void ExpectSecondLoadRefused() {
        const size_t second = m_pServer->Command("load talvexupdate");
        ASSERT_TRUE(Wait(std::string(kTask) + kRefused, second)) << m_pServer->ConsoleLog();
        ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", second)) << m_pServer->ConsoleLog();
        EXPECT_FALSE(Wait(kTakenOver, second, 0s));
        EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
        EXPECT_EQ(AUEntry(), TASK_STATUS_RUNNING);
    }
    WORD AUEntry() const { return m_File.GetView()->slots[PROGID_AU - 1].wTaskStatus; }
    bool Refused(size_t from) { return Wait(std::string(kTask) + kRefused, from, 0s); }
};

TEST_F(AutoUpdateTakeoverE2E, AStartAfterAKilledTaskTakesOverItsFlagAndEntry) {
    size_t from = LoadUpdate();
    EXPECT_FALSE(Wait(kTakenOver, from, 0s)) << "a first start takes nothing over";
    KillAndWait(LastUpdateProcess());
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u) << "left by the killed task";
    EXPECT_EQ(AUEntry(), TASK_STATUS_RUNNING);

    from = LoadUpdate();
    EXPECT_TRUE(Wait(std::string(kTask) + kTakenOver, from)) << m_pServer->ConsoleLog();
    EXPECT_FALSE(Refused(from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    EXPECT_EQ(AUEntry(), TASK_STATUS_RUNNING);
    ExpectSecondLoadRefused();

    // The task that took over stops as any other and leaves nothing behind.
    const size_t quit = m_pServer->Command("tell talvexupdate quit");
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
    for (int n = 0; n < 100 && m_File.GetView()->header.dwUpdateRunning != 0; ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);
    from = LoadUpdate();
    EXPECT_FALSE(Wait(kTakenOver, from, 0s)) << m_pServer->ConsoleLog();
}

// The server killed with the task running; the next server on the same instance loads the suite
// from ServerTasks, and its auto-update task starts.
TEST_F(AutoUpdateTakeoverE2E, AfterTheServerIsKilledTheNextServersSuiteStartsTheTask) {
    LoadUpdate();
    const pid_t update = LastUpdateProcess();
    ASSERT_GT(update, 0);
    m_pServer->KillServer();
    for (int i = 0; i < 10000 && ::kill(update, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(::kill(update, 0), 0) << "the task ended with its server";
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u) << "left by the killed task";

    std::ofstream(m_pServer->IniPath(), std::ios::app) << "ServerTasks=TalvexConfig all\n";
    const size_t from = m_pServer->ConsoleLineCount();
    m_pServer->Start();
    ASSERT_TRUE(Wait(std::string(kTask) + "Started", from)) << m_pServer->ConsoleLog();
    EXPECT_FALSE(Refused(from)) << m_pServer->ConsoleLog();
    ASSERT_TRUE(Wait("Talvex Configuration Manager: Started", from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    EXPECT_EQ(AUEntry(), TASK_STATUS_RUNNING);
    ExpectSecondLoadRefused();
}

} // namespace
