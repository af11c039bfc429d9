// nTalvexODScan under the stand-in server beside the real configuration manager: its start, the
// refusal of a second instance, its stop with the manager, and the start after a killed run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/temp_instance.h"

using namespace testsupport;

namespace {

constexpr const char kScanner[] = "Talvex On-Demand Scanner: ";
constexpr const char kManager[] = "Talvex Configuration Manager: ";

// Each test gets its own server with the configuration manager already running, but no scanner:
// the tests load that themselves, because its start is part of what they check. The slot file is
// mapped beside it so that a test can compare what the scanner prints on the console with the
// state it records there.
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
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
            "TALVEX_VHX_LOGDB=vhxlog.nsf"};
        m_pServer = std::make_unique<ServerInstance>(options);
        // The runtime takes the path of its ini file as an argument that begins with an equals
        // sign. The string and the program array are named variables because argv holds plain
        // pointers into them, which must stay valid during the call.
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
        // The databases the fixture's configuration "Weekly" selects, and the log database.
        ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Three documents go into each database, which is where the ":3" in the expected report
        // entries comes from. The parent directory is made first, as mail/deeper does not exist
        // yet.
        for (const char* pszDb : {"mail/one.nsf", "mail/deeper/two.nsf"}) {
            std::filesystem::create_directories((m_pServer->DataDirectory() / pszDb).parent_path());
            ASSERT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
            DBHANDLE hDb = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen(pszDb, &hDb), NOERROR);
            for (int i = 0; i < 3; ++i) {
                NOTEHANDLE hNote = NULLHANDLE;
                ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
                NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
                NSFItemSetText(hNote, "Body", "clean text", MAXWORD);
                ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
                NSFNoteClose(hNote);
            }
            NSFDbClose(hDb);
        }
        // The databases are complete at this point, so neither the manager nor a scanner can meet
        // a half-filled one.
        m_pServer->Start();
        m_pFile = std::make_unique<CVH_CM_SlotFile>();
        ASSERT_EQ(m_pFile->Open(), NOERROR);
        // The position returned with the command limits the wait to output that follows it.
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed early, and the pointer may then still be empty.
        if (m_pServer)
            m_pServer->Stop();
    }
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    size_t LoadScanner() {
        const size_t from = m_pServer->Command("load talvexodscan");
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value. A failed start is therefore recorded, but the calling test goes on.
        EXPECT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
        return from;
    }
    pid_t LastScannerProcess() { return m_pServer->LastTaskProcess("talvexodscan"); }
    ConfigSlotFile& View() { return *m_pFile->GetView(); }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
};

// The second load must leave the first scanner's claim and status as they were, and a quit message
// sent to the manager alone must then bring the first scanner down.
TEST_F(ODScanE2E, ItRunsAloneAndStopsWithTheManager) {
    LoadScanner();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u);
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING);

    const size_t from = m_pServer->Command("load talvexodscan");
    ASSERT_TRUE(Wait(std::string(kScanner) + "Another on-demand scanner is running", from))
        << m_pServer->ConsoleLog();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u) << "the first keeps its claim";
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING) << "and its status entry";
    // The refused one ends with its own termination line, which must not stand for the first's.
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", from)) << m_pServer->ConsoleLog();

    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    // Counted after the refused instance has printed its termination line, so the wait below can
    // only be met by the scanner that was really running.
    const size_t before = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", before)) << m_pServer->ConsoleLog();
    // An orderly stop gives the claim back, unlike the killed run in the test further down.
    EXPECT_EQ(View().header.dwOnDemandRunning, 0u);
}

// The scanner binds the outbreak transport at its start, as the on-access scanner does, and hands the
// link to its workers' sessions: the stand-in transport, once started, has its queue directory.
TEST_F(ODScanE2E, ItBindsTheOutbreakTransportAtItsStart) {
    // An empty variable is treated like an unset one, and both fall back to .win under the data
    // directory.
    const char* pszRoot = std::getenv("TALVEX_WINROOT");
    const std::string root =
        pszRoot != nullptr && *pszRoot != '\0' ? pszRoot : (m_pServer->DataDirectory() / ".win").string();
    // Has to be written before the scanner is loaded, because the transport is bound during its
    // start.
    WriteOutbreakIni(root);
    const std::filesystem::path queue = std::filesystem::path(root) / "windows" / "outbreak";
    // Without this check a directory left from earlier would let the test pass even if the
    // transport never started.
    ASSERT_FALSE(std::filesystem::exists(queue));
    LoadScanner();
    EXPECT_TRUE(std::filesystem::is_directory(queue)) << "the transport was not started";
}

TEST_F(ODScanE2E, AStartAfterAKilledRunTakesOver) {
    LoadScanner();
    const pid_t pid = LastScannerProcess();
    // kill treats 0 and negative numbers as process groups or as every process it may signal, so a
    // failed lookup must not get that far.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the scanner has no chance to clear its running mark; the next
    // start finds the mark still set.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The returned position lies before the new run's output, so the takeover message is found
    // even if it was printed ahead of the "Started" line.
    const size_t from = LoadScanner();
    EXPECT_TRUE(
        Wait(std::string(kScanner) + "The on-demand scanner that ran before ended without stopping", from))
        << m_pServer->ConsoleLog();
    EXPECT_EQ(View().header.dwOnDemandRunning, 1u);
    EXPECT_EQ(View().slots[1].wTaskStatus, TASK_STATUS_RUNNING);
}

// The note id of the fixture's on-demand configuration.
NOTEID WeeklyConfig() {
    DBHANDLE hDb = NULLHANDLE;
    // The second path is tried only if the first fails to open. The result is 0 both when neither
    // opens and when no document has the form, so callers must check for it.
    if (NSFDbOpen("talvex/vhxconfig.nsf", &hDb) != NOERROR && NSFDbOpen("vhxconfig.nsf", &hDb) != NOERROR)
        return 0;
    NOTEID found = 0;
    testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID id) {
        char sz[64] = {};
        const std::string strForm(sz, NSFItemGetText(hNote, "Form", sz, sizeof sz));
        if (strForm == "ODSConfig")
            found = id;
        return true;
    });
    NSFDbClose(hDb);
    return found;
}

// The report entries of the log database as "action:database:notes".
std::vector<std::string> ReportEntries(std::set<std::string>* pJobIds) {
    std::vector<std::string> entries;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen("talvex/vhxlog.nsf", &hDb) != NOERROR)
        return entries;
    testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
        char sz[300] = {};
        // One buffer serves all the items, so each value is copied into a string before the next
        // read overwrites it.
        std::string strEntry(sz, NSFItemGetText(hNote, "LogAction", sz, sizeof sz));
        const std::string strDb(sz, NSFItemGetText(hNote, "LogDatabase", sz, sizeof sz));
        // Cuts away the part that depends on the temporary directory: "/tmp/x/mail/one.nsf"
        // becomes "mail/one.nsf". A path without "mail" is kept whole.
        strEntry +=
            ":" + (strDb.find("mail") != std::string::npos ? strDb.substr(strDb.find("mail")) : strDb);
        double d = 0;
        // Entries without this number keep two parts, such as "0:mail/one.nsf"; those with it gain
        // a third, as in "1:mail/one.nsf:3".
        if (NSFItemGetNumber(hNote, "LogODNotesScanned", &d))
            strEntry += ":" + std::to_string(static_cast<int>(d));
        pJobIds->insert(std::string(sz, NSFItemGetText(hNote, "LogJobId", sz, sizeof sz)));
        entries.push_back(strEntry);
        return true;
    });
    NSFDbClose(hDb);
    return entries;
}

TEST_F(ODScanE2E, AScanRequestScansEachSelectedDatabaseWithItsReportEntries) {
    LoadScanner();
    const NOTEID config = WeeklyConfig();
    ASSERT_NE(config, 0u);
    BYTE message[6];
    const WORD wId = 0x0128;
    std::memcpy(message, &wId, sizeof wId);
    // The note id follows the two-byte message id directly, which makes 2 + 4 = 6 bytes. It is
    // copied bytewise because a struct of these two fields would normally be padded.
    std::memcpy(message + 2, &config, sizeof config);
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OD", 0, &queue), NOERROR);
    const size_t from = m_pServer->ConsoleLineCount();
    ASSERT_EQ(MQPut(queue, 1, reinterpret_cast<char*>(message), sizeof message, 0), NOERROR);
    MQClose(queue, 0);
    // The log is read only after this line, as the closing entries may not have been written
    // before.
    ASSERT_TRUE(Wait("On-demand scan of the configuration .* ended", from, 60s)) << m_pServer->ConsoleLog();
    std::set<std::string> jobIds;
    const std::vector<std::string> entries = ReportEntries(&jobIds);
    // Compared as multisets, so the order of the databases does not matter but a missing or
    // doubled entry does.
    EXPECT_EQ(std::multiset<std::string>(entries.begin(), entries.end()),
              (std::multiset<std::string>{"0:mail/one.nsf", "1:mail/one.nsf:3", "0:mail/deeper/two.nsf",
                                          "1:mail/deeper/two.nsf:3"}))
        << m_pServer->ConsoleLog();
    // All four entries have to carry the same job id, as they stem from one request.
    EXPECT_EQ(jobIds.size(), 1u);
}

} // namespace
