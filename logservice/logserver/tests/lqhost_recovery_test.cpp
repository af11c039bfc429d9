// Delivery that survives a kill: lqhost ended at its crash points, killed under load, DaoWriter
// killed, KVGLgPip killed and started again through the SCM.
#include "log_service_fixture.h"

#include "winrt/winsvc.h"

#include <atomic>
#include <csignal>

namespace {

using logtest::LogService;

const char* kLines = "SELECT * FROM Exchange_Body";

TEST_F(LogService, EndedRightAfterTheSpoolCommitTheRecordIsWrittenOnce) {
    StartService({"TALVEX_LQHOST_CRASH=spool-commit"});
    auto sent = Send({"--records", "1"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    // The first server ended before its answer; the retry reached the next one, which took the
    // record over from the spool and knew the retry for a repeat.
    sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'line 0-0'", 1), 1);
    EXPECT_EQ(Count(kLines), 2);
    EXPECT_TRUE(::access(win_.Path("lqhost.crashed-spool-commit").c_str(), F_OK) == 0);
}

TEST_F(LogService, EndedRightAfterARowsAddTheReplayAddsNothing) {
    StartService({"TALVEX_LQHOST_CRASH=row-add"});
    auto sent = Send({"--records", "1"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount(kLines, 1), 1);
    ASSERT_TRUE(WaitNoServer("/lqhost"));
    // The next record starts a server that replays the record left in the spool.
    sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(WaitForCount(kLines, 2), 2);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'line 0-0'"), 1);
    EXPECT_TRUE(::access(win_.Path("lqhost.crashed-row-add").c_str(), F_OK) == 0);
}

TEST_F(LogService, EndedAfterTakingAnAnsweredRecordTheNextServerWritesIt) {
    StartService({"TALVEX_LQHOST_CRASH=row-taken"});
    auto sent = Send({"--records", "1"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    ASSERT_TRUE(WaitNoServer("/lqhost"));
    // The record was answered and taken off the queue, but its row never written: the spool still
    // holds it for the next server.
    sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'line 0-0'", 1), 1);
    EXPECT_EQ(Count(kLines), 2);
    EXPECT_TRUE(::access(win_.Path("lqhost.crashed-row-taken").c_str(), F_OK) == 0);
}

class Reliability : public LogService {
  protected:
    void SetUp() override {
        divisor_ = 20; // a reconnect may take up to 3 s
        LogService::SetUp();
        logtest::SetNumber(logtest::kLogDb, "MaxAppRecords", 1000000); // retention keeps every line
        ASSERT_NO_FATAL_FAILURE(StartService());
    }
    // 8 clients of 500 lines each, in the background.
    testsupport::ChildProcess& StartClients() {
        return win_.Start(logtest::kBin + "/logpipesend", {"--connections", "8", "--records", "500"});
    }
    // Kills the program's process with SIGKILL each time the rows pass the next mark.
    int KillAt(const std::string& program, std::initializer_list<long> marks) {
        int kills = 0;
        for (long mark : marks) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (Count(kLines) < mark && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < 2000; ++i) {
                std::vector<pid_t> pids = Processes(program);
                if (!pids.empty()) {
                    ::kill(pids.front(), SIGKILL);
                    ++kills;
                    testsupport::WinInstance::WaitGone(pids.front());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return kills;
    }
    // A server killed after the clients' last answer leaves records in the spool until the next
    // record starts a server: the fence line.
    void SendFence() {
        auto sent = Send({"--records", "1", "--title", "fence"});
        ASSERT_EQ(sent.exitCode, 0) << sent.output;
    }
    static std::string Output(testsupport::ChildProcess& child) {
        std::string output;
        child.ReadAll(output, std::chrono::seconds(300));
        return output;
    }
};

TEST_F(Reliability, EveryLineOnceWhileLqhostIsKilledThreeTimes) {
    testsupport::ChildProcess& clients = StartClients();
    EXPECT_EQ(KillAt("/lqhost", {300, 1500, 3000}), 3);
    const std::string output = Output(clients);
    EXPECT_EQ(clients.WaitFor(std::chrono::seconds(60)), 0) << output;
    EXPECT_NE(output.find("total 4000"), std::string::npos) << output;
    SendFence();
    EXPECT_EQ(WaitForCount(kLines, 4001), 4001);
    EXPECT_EQ(Repeated(), 0);
}

TEST_F(Reliability, EveryLineOnceWhileDaoWriterIsKilledThreeTimes) {
    testsupport::ChildProcess& clients = StartClients();
    EXPECT_EQ(KillAt("/DaoWriter", {300, 1500, 3000}), 3);
    const std::string output = Output(clients);
    EXPECT_EQ(clients.WaitFor(std::chrono::seconds(60)), 0) << output;
    SendFence();
    EXPECT_EQ(WaitForCount(kLines, 4001), 4001);
    EXPECT_EQ(Repeated(), 0);
}

TEST_F(Reliability, KilledPipeServiceStartedAgainRepeatsNothingAndBreaksThePipesThatLostLines) {
    testsupport::ChildProcess& clients = StartClients();
    EXPECT_EQ(KillAt("/KVGLgPip", {1000}), 1);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "KVGLogService", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    for (int i = 0; i < 4000; ++i) {
        QueryServiceStatus(service, &status);
        if (status.dwCurrentState == SERVICE_STOPPED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    // The service is started once its program runs; its pipe comes a moment later.
    EXPECT_TRUE(WaitForPipe());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    const std::string output = Output(clients);
    clients.WaitFor(std::chrono::seconds(60));
    // The lines sent after the restart arrive too; then nothing changes.
    auto sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(Repeated(), 0);
    for (int c = 0; c < 8; ++c) {
        const long rows =
            Count("SELECT * FROM Exchange_Body WHERE Title LIKE 'line " + std::to_string(c) + "-*'");
        const bool broken = output.find("connection " + std::to_string(c) + " broken") != std::string::npos;
        EXPECT_TRUE(rows == 500 || broken) << "connection " << c << " lost lines unseen: " << rows << "\n"
                                           << output;
    }
}

TEST_F(Reliability, SixteenClientsOfTwoThousandRecordsAllArrive) {
    auto sent = Send({"--connections", "16", "--records", "2000"}, std::chrono::seconds(600));
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount(kLines, 32000, {}, std::chrono::seconds(600)), 32000);
    EXPECT_EQ(Repeated(), 0);
}

TEST_F(LogService, LqhostEndsWithoutClientOrRecordAndDaoWriterAfterItTheNextRecordStartsBoth) {
    StartService();
    auto sent = Send({"--records", "3"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount(kLines, 3), 3);
    EXPECT_TRUE(WaitNoServer("/lqhost"));
    EXPECT_TRUE(WaitNoServer("/DaoWriter"));
    sent = Send({"--records", "2", "--title", "again"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount(kLines, 5), 5);
}

} // namespace
