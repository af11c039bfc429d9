// nTalvexODScan under the stand-in server beside the real configuration manager: its start, the
// refusal of a second instance, its stop with the manager, and the start after a killed run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "CVH_CM_SlotFile.h"
#include "fixture_writer.h"
#include "testsupport/server_instance.h"

using namespace testsupport;

namespace {

constexpr const char kScanner[] = "Talvex On-Demand Scanner: ";
constexpr const char kManager[] = "Talvex Configuration Manager: ";

class ODScanE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {
            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR, "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
            "TALVEX_DBDIRECTORY=talvex",          "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",  "TALVEX_INSTALLED_PRODUCTS=1",
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine"};
        m_pServer = std::make_unique<ServerInstance>(options);
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        for (const char* pszFixture : {"names.json", "vhxconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        m_pServer->Start();
        m_pFile = std::make_unique<CVH_CM_SlotFile>();
        ASSERT_EQ(m_pFile->Open(), NOERROR);
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    }
    void TearDown() override {
        if (m_pServer)
            m_pServer->Stop();
    }
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    size_t LoadScanner() {
        const size_t from = m_pServer->Command("load talvexodscan");
        EXPECT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
        return from;
    }
    pid_t LastScannerProcess() {
        const std::regex re("Task talvexodscan started \\(process ([0-9]+)\\)");
        pid_t pid = -1;
        for (const std::string& line : m_pServer->ConsoleLines()) {
            std::smatch m;
            if (std::regex_search(line, m, re))
                pid = static_cast<pid_t>(std::stol(m[1]));
        }
        return pid;
    }
    ConfigSlotFile& View() { return *m_pFile->GetView(); }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
};

TEST_F(ODScanE2E, ItRunsAloneAndStopsWithTheManager) {
    LoadScanner();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u);
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING);

    const size_t from = m_pServer->Command("load talvexodscan");
    ASSERT_TRUE(Wait(std::string(kScanner) + "Another on-demand scanner is running", from))
        << m_pServer->ConsoleLog();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u) << "the first keeps its claim";
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING) << "and its status entry";

    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    const size_t before = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", before)) << m_pServer->ConsoleLog();
    EXPECT_EQ(View().header.dwOnDemandRunning, 0u);
}

TEST_F(ODScanE2E, AStartAfterAKilledRunTakesOver) {
    LoadScanner();
    const pid_t pid = LastScannerProcess();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const size_t from = LoadScanner();
    EXPECT_TRUE(
        Wait(std::string(kScanner) + "The on-demand scanner that ran before ended without stopping", from))
        << m_pServer->ConsoleLog();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u);
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING);
}

} // namespace
