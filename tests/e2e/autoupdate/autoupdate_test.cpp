// nTalvexUpdate end to end: loaded under the stand-in server beside the configuration manager, it
// takes entry 5, answers its console, refuses bad requests and goes on, and stops at once when idle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "CVH_CM_Interface.h"
#include "CVH_CM_SlotFile.h"
#include "CVH_UT_CMLogon.h"
#include "fixture_writer.h"
#include "pkgsign.h"
#include "notesrt/attach.h"
#include "notesrt/idtable.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "testsupport/server_instance.h"
#include "testsupport/temp_dir.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char kTask[] = "Talvex Auto-Update: ";

class AutoUpdateE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {
            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR, "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
            "TALVEX_DBDIRECTORY=talvex",          "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
            "TALVEX_VHX_LOGDB=vhxlog.nsf",        "TALVEX_VHX_UPDATEDB=vhxupdate.nsf",
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_INSTALLED_PRODUCTS=1"};
        // The test's own key pair and packages.
        std::string keyError;
        ASSERT_TRUE(pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, Package("package.pem"),
                                         Package("package.pub"), &keyError))
            << keyError;
        if (m_bWithKey)
            options.iniLines.push_back("TALVEX_AU_PUBLIC_KEY=" + Package("package.pub").string());
        m_pServer = std::make_unique<ServerInstance>(options);
        for (const char* pszName : {"nTalvexOAScan", "nTalvexODScan", "nTalvexReport"})
            m_pServer->AddProgram(pszName, TALVEX_TEST_BIN_DIR "/cmtask_child_standin");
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
        ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        m_pServer->Start();
        ASSERT_EQ(m_File.Open(), NOERROR);
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait("Talvex Configuration Manager: Started", from)) << m_pServer->ConsoleLog();
    }
    void TearDown() override {
        m_pClient.reset();
        if (m_pServer)
            m_pServer->Stop();
    }

    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    size_t LoadUpdate() {
        const size_t from = m_pServer->Command("load talvexupdate");
        EXPECT_TRUE(Wait(std::string(kTask) + "Started", from)) << m_pServer->ConsoleLog();
        return from;
    }
    WORD EntryStatus(WORD wEntry) {
        if (!m_pClient) {
            m_pClient = std::make_unique<CVH_CM_Interface>(&m_File);
            EXPECT_EQ(m_pClient->Logon(PROGID_DYNAMIC), NOERROR);
        }
        return m_pClient->GetTaskStatus(wEntry);
    }
    static void Send(const std::vector<BYTE>& message) {
        MQHANDLE queue = NULLHANDLE;
        ASSERT_EQ(MQOpen("KVG$MQ_AU", 0, &queue), NOERROR);
        ASSERT_EQ(MQPut(queue, 0xFFFF, reinterpret_cast<const char*>(message.data()),
                        static_cast<WORD>(message.size()), 0),
                  NOERROR);
        MQClose(queue, 0);
    }
    static std::vector<BYTE> UpdateRequest(DWORD dwNoteID, size_t size) {
        std::vector<BYTE> message(size, 0);
        message[0] = 0x32;
        message[1] = 0x01;
        std::memcpy(message.data() + 2, &dwNoteID, sizeof dwNoteID);
        return message;
    }
    // The status lines of the update log's entries.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen("talvex/vhxlog.nsf", &hDb) != NOERROR)
            return lines;
        TIMEDATE since{};
        TIMEDATE until{};
        DHANDLE hTable = NULLHANDLE;
        if (NSFDbGetModifiedNoteTable(hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable) == NOERROR) {
            DWORD dwId = 0;
            for (BOOL bFirst = TRUE; IDScan(hTable, bFirst, &dwId); bFirst = FALSE) {
                NOTEHANDLE hNote = NULLHANDLE;
                if ((dwId & RRV_DELETED) != 0 || NSFNoteOpen(hDb, dwId, 0, &hNote) != NOERROR)
                    continue;
                for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "LogAUStatus"); ++i) {
                    char szLine[400] = {};
                    const WORD wLength =
                        NSFItemGetTextListEntry(hNote, "LogAUStatus", i, szLine, sizeof szLine - 1);
                    lines.emplace_back(szLine, wLength);
                }
                NSFNoteClose(hNote);
            }
            IDDestroyTable(hTable);
        }
        NSFDbClose(hDb);
        return lines;
    }
    struct Placeholder {
        std::string platform, version, kind;
        std::vector<std::string> files; // the extracted attachments' contents
    };
    // The placeholder documents of the update database, their attachments extracted.
    std::vector<Placeholder> Placeholders() {
        std::vector<Placeholder> found;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen("talvex/vhxupdate.nsf", &hDb) != NOERROR)
            return found;
        TIMEDATE since{};
        TIMEDATE until{};
        DHANDLE hTable = NULLHANDLE;
        if (NSFDbGetModifiedNoteTable(hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable) == NOERROR) {
            DWORD dwId = 0;
            for (BOOL bFirst = TRUE; IDScan(hTable, bFirst, &dwId); bFirst = FALSE) {
                NOTEHANDLE hNote = NULLHANDLE;
                if ((dwId & RRV_DELETED) != 0 || NSFNoteOpen(hDb, dwId, 0, &hNote) != NOERROR)
                    continue;
                auto text = [&](const char* pszItem) {
                    char sz[300] = {};
                    return std::string(sz, NSFItemGetText(hNote, pszItem, sz, sizeof sz));
                };
                Placeholder placeholder{text("AU_Platform"), text("AU_Version"), text("AU_DatOrEngine"), {}};
                BLOCKID item{}, value{};
                WORD wType = 0;
                DWORD dwLength = 0;
                STATUS status = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength);
                for (int n = 0; status == NOERROR; ++n) {
                    const std::filesystem::path out = Package("extracted-" + std::to_string(n));
                    if (NSFNoteExtractFile(hNote, item, out.c_str(), nullptr) == NOERROR) {
                        std::ifstream in(out, std::ios::binary);
                        placeholder.files.emplace_back(std::istreambuf_iterator<char>(in),
                                                       std::istreambuf_iterator<char>());
                    }
                    status = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength);
                }
                if (text("Form") == "(FilePlaceholder)")
                    found.push_back(placeholder);
                NSFNoteClose(hNote);
            }
            IDDestroyTable(hTable);
        }
        NSFDbClose(hDb);
        return found;
    }
    static std::string Contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static size_t LogLinesWith(const std::string& text) {
        size_t count = 0;
        for (const std::string& line : LogLines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    std::filesystem::path Package(const std::string& name) const {
        return std::filesystem::path(m_Packages.Path()) / name;
    }
    void MakePackage(const std::string& name, bool bSign) {
        std::ofstream(Package(name), std::ios::binary) << "PK\x03\x04 package " << name;
        std::string error;
        if (bSign) {
            ASSERT_TRUE(pkgsign::SignFile(Package("package.pem"), Package(name), &error)) << error;
        }
    }

    bool m_bWithKey = true;
    TempDir m_Packages{"talvex-packages"};
    std::unique_ptr<ServerInstance> m_pServer;
    CVH_CM_SlotFile m_File;
    std::unique_ptr<CVH_CM_Interface> m_pClient;
};

TEST_F(AutoUpdateE2E, StartsAsEntryFiveRefusesASecondCopyAndStopsAtOnceWhenIdle) {
    const size_t from = LoadUpdate();
    EXPECT_TRUE(Wait(std::string(kTask) + "Initialising", from));
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);

    // A second copy is refused and leaves the first one's flag and entry alone.
    const size_t second = m_pServer->Command("load talvexupdate");
    ASSERT_TRUE(Wait(std::string(kTask) + "Another auto-update task runs on this server", second))
        << m_pServer->ConsoleLog();
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", second)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);

    // Help and the short list with the anti-virus product: the package command is shown.
    size_t help = m_pServer->Command("tell talvexupdate help");
    EXPECT_TRUE(Wait("STORE <platform> ENGINE VERSION", help)) << m_pServer->ConsoleLog();
    help = m_pServer->Command("tell talvexupdate ?");
    EXPECT_TRUE(Wait("STORE <platform> \\[ENGINE\\] VERSION", help)) << m_pServer->ConsoleLog();
    help = m_pServer->Command("tell talvexupdate frobnicate");
    EXPECT_TRUE(Wait("Unknown command", help)) << m_pServer->ConsoleLog();

    // Idle, it ends well within the main thread's 30 turns of waiting for the job thread.
    // The task's quit, as the groupware server's "tell talvexupdate quit" gives it.
    const size_t quit = m_pServer->ConsoleLineCount();
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXUPDATE", 0, &queue), NOERROR);
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(Wait(std::string(kTask) + "Shutting down", quit));
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_STOPPED);
}

TEST_F(AutoUpdateE2E, BadRequestsAreRefusedAndTheNextUpdateStillRuns) {
    LoadUpdate();
    size_t from = m_pServer->ConsoleLineCount();
    Send({0x99, 0x09, 0, 0, 0, 0});
    EXPECT_TRUE(Wait(std::string(kTask) + "Request refused: 0x999", from)) << m_pServer->ConsoleLog();
    from = m_pServer->ConsoleLineCount();
    Send(UpdateRequest(0, 6));
    EXPECT_TRUE(Wait(std::string(kTask) + "Request refused: 0x132", from)) << m_pServer->ConsoleLog();
    // A package command in a wrong form.
    from = m_pServer->Command("tell talvexupdate store linux version 43 dat-4310.zip");
    EXPECT_TRUE(Wait("The command was refused", from)) << m_pServer->ConsoleLog();

    // Both lengths of 0x132 reach the job thread, which records each in the update log; the
    // transfer of this build ends them with a failure, never with success.
    Send(UpdateRequest(0x1234, 6));
    Send(UpdateRequest(0x1236, 8));
    const std::string failure = "The transfer and installation of this job are not available yet";
    for (int i = 0; i < 300 && LogLinesWith(failure) < 2; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogLinesWith(failure), 2u);
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);
}

TEST_F(AutoUpdateE2E, TheStoreCommandTakesOnlyPackagesWhoseSignatureVerifies) {
    LoadUpdate();
    MakePackage("dat-4310.zip", true);
    MakePackage("dat-4311.zip", false);
    MakePackage("dat-4312.zip", true);
    std::filesystem::rename(Package("dat-4312.zip"), Package("dat-4313.zip"));
    std::filesystem::rename(Package("dat-4312.zip.sig"), Package("dat-4313.zip.sig"));
    MakePackage("dat-4314.zip", true);
    std::ofstream(Package("dat-4314.zip"), std::ios::binary | std::ios::app) << "x";
    const std::string refused =
        std::string(kTask) + "The package's signature is missing or does not verify: ";
    for (const char* pszName : {"dat-4311.zip", "dat-4313.zip", "dat-4314.zip"}) {
        const size_t from =
            m_pServer->Command("tell talvexupdate store linux version 4310 " + Package(pszName).string());
        EXPECT_TRUE(Wait(refused + ".*" + pszName, from)) << m_pServer->ConsoleLog();
        EXPECT_TRUE(std::filesystem::exists(Package(pszName))) << "the operator's file stays";
    }
    EXPECT_TRUE(Placeholders().empty());

    // A signed package is stored with its signature; a second store replaces the first document,
    // also for a version holding a quote.
    for (const char* pszVersion : {"4310", "4310", "43\"0", "43\"0"}) {
        const size_t from = m_pServer->Command(std::string("tell talvexupdate store linux version ") +
                                               pszVersion + " " + Package("dat-4310.zip").string());
        EXPECT_TRUE(Wait(std::string(kTask) + "The package file was stored", from))
            << m_pServer->ConsoleLog();
    }
    const std::vector<Placeholder> stored = Placeholders();
    ASSERT_EQ(stored.size(), 2u);
    for (const Placeholder& placeholder : stored) {
        EXPECT_EQ(placeholder.platform, "1");
        EXPECT_EQ(placeholder.kind, "D");
        EXPECT_EQ(placeholder.files, (std::vector<std::string>{Contents(Package("dat-4310.zip")),
                                                               Contents(Package("dat-4310.zip.sig"))}));
    }
    EXPECT_EQ(stored[0].version, "4310");
    EXPECT_EQ(stored[1].version, "43\"0");
    for (const std::string& line : m_pServer->ConsoleLines())
        EXPECT_EQ(line.find("No package key"), std::string::npos) << line;
}

class AutoUpdateNoKeyE2E : public AutoUpdateE2E {
  protected:
    AutoUpdateNoKeyE2E() { m_bWithKey = false; }
};

TEST_F(AutoUpdateNoKeyE2E, WithoutAKeyTheStartLineSaysSoAndEveryPackageIsRefused) {
    const size_t from = LoadUpdate();
    EXPECT_TRUE(Wait(std::string(kTask) + "No package key is set in TALVEX_AU_PUBLIC_KEY", from))
        << m_pServer->ConsoleLog();
    MakePackage("dat-4310.zip", true);
    const size_t store =
        m_pServer->Command("tell talvexupdate store linux version 4310 " + Package("dat-4310.zip").string());
    EXPECT_TRUE(
        Wait("signature is missing or does not verify: .*dat-4310.zip \\(no usable public key\\)", store))
        << m_pServer->ConsoleLog();
}

} // namespace
