// nTalvexOAScan under the stand-in server beside the real configuration manager: its start and
// stop, the refusal of a second instance, the takeover from a run that was killed, and the start
// failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "mail/CVH_UT_MailBox.h"
#include "notesrt/notesrt.h"
#include "testsupport/wait.h"
#include "plshm/names.h"
#include "scantasks/emhook/CVH_EM_RequestSender.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/mail_sample.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"

using namespace testsupport;

namespace {

constexpr const char kScanner[] = "Talvex On-Access Scanner: ";
constexpr const char kManager[] = "Talvex Configuration Manager: ";

class OAScanE2E : public ::testing::Test {
  protected:
    void StartServer(std::vector<std::string> extraIni = {}, bool bEngine = true) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR, "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf", "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf"};
        bool bTimeout = false, bProducts = false;
        for (const std::string& line : extraIni) {
            bTimeout = bTimeout || line.rfind("TALVEX_CMLOGON_TIMEOUT=", 0) == 0;
            bProducts = bProducts || line.rfind("TALVEX_INSTALLED_PRODUCTS=", 0) == 0;
        }
        if (!bProducts)
            options.iniLines.push_back("TALVEX_INSTALLED_PRODUCTS=1");
        if (!bTimeout)
            options.iniLines.push_back("TALVEX_CMLOGON_TIMEOUT=30");
        if (bEngine)
            options.iniLines.push_back("TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine");
        options.iniLines.insert(options.iniLines.end(), extraIni.begin(), extraIni.end());
        m_pServer = std::make_unique<ServerInstance>(options);
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        for (const char* pszFixture : {"names.json", "vhxconfig.json", "antispamconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        m_pServer->Start();
        m_pFile = std::make_unique<CVH_CM_SlotFile>();
        ASSERT_EQ(m_pFile->Open(), NOERROR);
        m_pShared = std::make_unique<CVH_UT_WipShared>();
        ASSERT_EQ(m_pShared->Open(FALSE), NOERROR);
    }
    void TearDown() override {
        if (m_pServer)
            m_pServer->Stop();
    }
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    void LoadManager() {
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    }
    // Loads the scanner and waits for its start line; the console line count from before.
    // Returns once the scanner says it started and has marked itself running, which it does just
    // after that line.
    size_t LoadScanner() {
        const size_t from = m_pServer->Command("load talvexoascan");
        EXPECT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
        EXPECT_TRUE(testsupport::WaitUntil(
            [this] { return m_pFile->GetView()->slots[0].wTaskStatus == TASK_STATUS_RUNNING; }));
        return from;
    }
    pid_t LastScannerProcess() { return m_pServer->LastTaskProcess("talvexoascan"); }
    ConfigSlotFileHeader& Header() { return m_pFile->GetView()->header; }
    WipHeader& Work() { return *m_pShared->Header(); }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
    std::unique_ptr<CVH_UT_WipShared> m_pShared;
};

TEST_F(OAScanE2E, ItRunsAloneAndStopsWithTheManagerRaisingTheGeneration) {
    StartServer();
    LoadManager();
    LoadScanner();
    EXPECT_EQ(Header().dwOnAccessRunning, 1u);
    EXPECT_EQ(DWORD{Work().dwOARunning}, 1u);
    EXPECT_EQ(m_pFile->GetView()->slots[0].wTaskStatus, TASK_STATUS_RUNNING);
    const WORD wGeneration = Work().wGeneration;

    const size_t from = m_pServer->Command("load talvexoascan");
    ASSERT_TRUE(Wait(std::string(kScanner) + "Another on-access scanner is running", from))
        << m_pServer->ConsoleLog();
    // The second one's own "Terminated" comes after: the first one's is waited for below.
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Header().dwOnAccessRunning, 1u) << "the first keeps its claim";
    EXPECT_EQ(m_pFile->GetView()->slots[0].wTaskStatus, TASK_STATUS_RUNNING);

    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    const size_t before = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", before)) << m_pServer->ConsoleLog();
    EXPECT_EQ(int{Work().wGeneration}, wGeneration == 0xFFFF ? 1 : wGeneration + 1);
    EXPECT_EQ(DWORD{Work().dwOARunning}, 0u);
    EXPECT_TRUE(Wait(std::string(kManager) + "Terminated", before)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Header().dwOnAccessRunning, 0u);
}

TEST_F(OAScanE2E, AStartAfterAKilledRunTakesOverItsClaimAndDropsItsWork) {
    StartServer();
    LoadManager();
    LoadScanner();
    const pid_t pid = LastScannerProcess();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // What the hook wrote for the dead run: an entry and a request block on the queue.
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, m_pShared->Header(), m_pShared->Mutex(), nullptr, nullptr, nullptr);
    CVH_UT_MessageQ requests(CVH_UT_String(OA_QUEUE_NAME), 0);
    CVH_EM_RequestSender sender(&hook, &requests, CVH_EM_Limits{});
    const BYTE dbId[8] = {'D', 'E', 'A', 'D', 'R', 'U', 'N', '1'};
    WipTicket ticket{};
    ASSERT_EQ(sender.SendRequest(0x0A, dbId, 0x1234, 1,
                                 CVH_UT_String((m_pServer->DataDirectory() / "gone.nsf").string().c_str()), 0,
                                 &ticket),
              NOERROR);
    const WORD wGeneration = Work().wGeneration;
    EXPECT_EQ(Header().dwOnAccessRunning, 1u) << "the dead run's claim is left";

    const size_t from = LoadScanner();
    EXPECT_TRUE(Wait(std::string(kScanner) + "The on-access scanner that ran before ended", from))
        << m_pServer->ConsoleLog();
    EXPECT_EQ(int{Work().wGeneration}, wGeneration == 0xFFFF ? 1 : wGeneration + 1);
    EXPECT_EQ(m_pFile->GetView()->slots[0].wTaskStatus, TASK_STATUS_RUNNING);
    EXPECT_EQ(DWORD{Work().dwOACount}, 0u) << "the dead run's entry is discarded";

    // A second start is still refused while this one lives.
    const size_t again = m_pServer->Command("load talvexoascan");
    EXPECT_TRUE(Wait(std::string(kScanner) + "Another on-access scanner is running", again))
        << m_pServer->ConsoleLog();
}

// Beside another Extension Manager add-in the scanner's run shows in notes.ini: live while it runs,
// not after it stopped.
TEST_F(OAScanE2E, BesideAnotherAddinTheRunIsShownLive) {
    StartServer({"EXTMGR_ADDINS=otheraddin"});
    auto live = [this]() -> std::string {
        std::ifstream in(m_pServer->IniPath());
        std::string line, value = "-";
        while (std::getline(in, line))
            if (line.rfind("TALVEX_ANTIVIRUS_LIVE=", 0) == 0)
                value = line.substr(line.find('=') + 1);
        return value;
    };
    LoadManager();
    LoadScanner();
    // Set once the start has run its held-mail rescan, a little after the start line.
    for (int i = 0; i < 500 && live() != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(live(), "1");
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    const size_t before = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue); // the manager's stop stops the scanner
    MQClose(queue, 0);
    ASSERT_TRUE(Wait(std::string(kScanner) + "Terminated", before)) << m_pServer->ConsoleLog();
    EXPECT_EQ(live(), "0");
}

// A held message in mail.box, as the hook leaves it while the scanner is away.
NOTEID HeldMessage(const char* pszSubject) {
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
    NSFItemSetText(hNote, "From", "CN=Alice Adams/O=Org1", MAXWORD);
    NSFItemSetText(hNote, "SendTo", "CN=Bob Baker/O=Org1", MAXWORD);
    NSFItemSetText(hNote, "Recipients", "CN=Bob Baker/O=Org1", MAXWORD);
    NSFItemSetText(hNote, "Subject", pszSubject, MAXWORD);
    CVH_UT_MailBox box(nullptr, nullptr);
    EXPECT_EQ(box.HoldMail(hNote), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    return id;
}

// The routing state and whether the scan stamp is there.
std::pair<std::string, bool> MessageState(NOTEID id) {
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen("mail.box", &hDb) != NOERROR)
        return {};
    NOTEHANDLE hNote = NULLHANDLE;
    std::pair<std::string, bool> state;
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        char szState[32] = {};
        NSFItemGetText(hNote, "RoutingState", szState, sizeof szState);
        state = {szState, NSFItemIsPresent(hNote, "KVG101567", 9) != FALSE};
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return state;
}

// Once the scanner completed that many entries: the note is read only then, never while a worker
// may be saving it.
bool WaitCompleted(const WipHeader& rWork, DWORD dwCount) {
    for (int i = 0; i < 20000; ++i) {
        if (rWork.dwOACompleted >= dwCount)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

const std::pair<std::string, bool> kReleased{"UNDEAD", true};

TEST_F(OAScanE2E, HeldMailIsScannedStampedAndReleasedAtTheStartAndOnTheHooksRequest) {
    StartServer();
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    const NOTEID waiting = HeldMessage("held while the scanner was away");
    LoadManager();
    LoadScanner();
    ASSERT_TRUE(WaitCompleted(Work(), 1)) << m_pServer->ConsoleLog();
    EXPECT_EQ(MessageState(waiting), kReleased) << m_pServer->ConsoleLog();

    // The hook's part for a message saved while the scanner runs.
    const NOTEID saved = HeldMessage("held by the hook");
    CVH_CM_OAInterface client(m_pFile.get());
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_CM_Config mail;
    ASSERT_EQ(client.GetEmailConfig(&mail), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    DBID dbId{};
    NSFDbIDGet(hDb, &dbId);
    NSFDbClose(hDb);
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, m_pShared->Header(), m_pShared->Mutex(), nullptr, nullptr, nullptr);
    CVH_UT_MessageQ requests(CVH_UT_String(OA_QUEUE_NAME), 0);
    CVH_EM_RequestSender sender(&hook, &requests, CVH_EM_Limits{});
    WipTicket ticket{};
    ASSERT_EQ(sender.SendRequest(0x0A, &dbId, saved, 1,
                                 CVH_UT_String((m_pServer->DataDirectory() / "mail.box").string().c_str()),
                                 mail.GetNoteID(), &ticket),
              NOERROR);
    ASSERT_TRUE(WaitCompleted(Work(), 2)) << m_pServer->ConsoleLog();
    EXPECT_EQ(MessageState(saved), kReleased) << m_pServer->ConsoleLog();
}

TEST_F(OAScanE2E, AfterTheServerIsKilledItsTasksAreGoneAndANewServerScansWhatIsHeld) {
    StartServer();
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    LoadManager();
    LoadScanner();
    const pid_t scanner = LastScannerProcess();
    ASSERT_GT(scanner, 0);
    m_pServer->KillServer();
    for (int i = 0; i < 10000 && ::kill(scanner, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(::kill(scanner, 0), 0) << "the scanner ended with its server";
    const NOTEID held = HeldMessage("held when the server died");

    const size_t from = m_pServer->ConsoleLineCount();
    m_pServer->Start();
    const size_t manager = m_pServer->Command("load talvexconfig");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", manager)) << m_pServer->ConsoleLog();
    // The new server cleared what the dead run held: a plain start, no takeover.
    const size_t loaded = LoadScanner();
    EXPECT_GE(loaded, from);
    ASSERT_TRUE(WaitCompleted(Work(), 1)) << m_pServer->ConsoleLog();
    EXPECT_EQ(MessageState(held), kReleased) << m_pServer->ConsoleLog();
}

// The whole suite as the server loads it: the manager from ServerTasks, the scanner by the manager.
// Mail held when the server is killed (one message whose request was lost with it, one written
// after) is scanned and released by the scanner of the next server on the same data directory,
// which finds the dead run's claim with nobody holding it and takes over.
TEST_F(OAScanE2E, AServerKilledWithMailHeldIsFollowedByOneWhoseSuiteReleasesIt) {
    StartServer({"ServerTasks=TalvexConfig all"});
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_TRUE(Wait(std::string(kScanner) + "Started")) << m_pServer->ConsoleLog();
    const pid_t scanner = LastScannerProcess();
    ASSERT_GT(scanner, 0);
    const NOTEID before = HeldMessage("held when the server was killed");
    m_pServer->KillServer();
    for (int i = 0; i < 10000 && ::kill(scanner, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(::kill(scanner, 0), 0) << "the scanner ended with its server";
    EXPECT_EQ(MessageState(before).first, "DEAD");
    const NOTEID after = HeldMessage("held while no server ran");

    const size_t from = m_pServer->ConsoleLineCount();
    const DWORD dwCompleted = Work().dwOACompleted;
    m_pServer->Start();
    ASSERT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
    ASSERT_TRUE(WaitCompleted(Work(), dwCompleted + 2)) << m_pServer->ConsoleLog();
    EXPECT_EQ(MessageState(before), kReleased) << m_pServer->ConsoleLog();
    EXPECT_EQ(MessageState(after), kReleased) << m_pServer->ConsoleLog();
    EXPECT_EQ(Header().dwOnAccessRunning, 1u);
    EXPECT_EQ(m_pFile->GetView()->slots[0].wTaskStatus, TASK_STATUS_RUNNING);
}

// With the outstanding-work monitor on every turn, a line is written only when a count changed:
// the task turns many times while it waits for commands, yet the lines stay few and no line
// repeats the one before it.
TEST_F(OAScanE2E, TheOutstandingWorkMonitorWritesOnlyWhenACountChanged) {
    StartServer({"TALVEX_OUTSTANDING_WORK_MONITOR=1"});
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    for (const char* pszSubject : {"first", "second", "third"})
        HeldMessage(pszSubject);
    LoadManager();
    LoadScanner();
    ASSERT_TRUE(WaitCompleted(Work(), 3)) << m_pServer->ConsoleLog();
    // An entry leaves the table after its scan is counted: the line of the empty table follows.
    ASSERT_TRUE(Wait("Outstanding Work - OnAccess 0", 0)) << m_pServer->ConsoleLog();
    for (int i = 0; i < 3; ++i) {
        const size_t from = m_pServer->Command("tell talvexoascan ?");
        ASSERT_TRUE(Wait("engine version", from)) << m_pServer->ConsoleLog();
    }
    std::vector<std::string> lines;
    for (const std::string& line : m_pServer->ConsoleLines())
        if (line.find("Outstanding Work - ") != std::string::npos)
            lines.push_back(line.substr(line.find("Outstanding Work - ")));
    // The rescan's three entries are there at the first turn; they go one by one.
    EXPECT_FALSE(lines.empty()) << m_pServer->ConsoleLog();
    EXPECT_LE(lines.size(), 6u) << m_pServer->ConsoleLog();
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], lines[i - 1]) << m_pServer->ConsoleLog();
    if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "Outstanding Work - OnAccess 0") << "the last change: the work done";
    }
}

struct StartFailure {
    const char* pszName;
    std::vector<std::string> ini;
    bool bEngine;
    bool bManager;
    const char* pszLine;
    bool bQueueBlocked = false; // a directory where the request queue's file goes
};

TEST_F(OAScanE2E, StartFailuresNameTheirCauseAndLeaveNoClaim) {
    const StartFailure cases[] = {
        {"no engine path", {}, false, true, "The notes.ini variable TALVEX_VHX_ENGINE_PATH is not set"},
        {"no engine",
         {"TALVEX_VHX_ENGINE_PATH=/nonexistent/engine"},
         false,
         true,
         "The anti-virus engine could not be initialised"},
        {"no configuration manager",
         {"TALVEX_CMLOGON_TIMEOUT=1"},
         true,
         false,
         "The configuration manager did not become ready in time"},
        {"the request queue cannot be made", {}, true, true, "Unable to set up the message queues", true},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartServer(c.ini, c.bEngine);
        if (c.bManager)
            LoadManager();
        const std::filesystem::path queueFile =
            m_pServer->DataDirectory() / ".rt" / "mq" / (plshm::SafeFileName(OA_QUEUE_NAME) + ".shm");
        if (c.bQueueBlocked) {
            ASSERT_FALSE(std::filesystem::exists(queueFile)) << "nobody made the queue before the scanner";
            std::filesystem::create_directories(queueFile);
        }
        // Without a manager the table stays as made (zeros): a start that cannot log on leaves it so.
        const WORD wEntryBefore = m_pFile->GetView()->slots[0].wTaskStatus;
        const size_t from = m_pServer->Command("load talvexoascan");
        EXPECT_TRUE(Wait(std::string(kScanner) + c.pszLine, from)) << m_pServer->ConsoleLog();
        EXPECT_TRUE(Wait(std::string(kScanner) + "Terminated", from)) << m_pServer->ConsoleLog();
        EXPECT_EQ(Header().dwOnAccessRunning, 0u);
        EXPECT_EQ(m_pFile->GetView()->slots[0].wTaskStatus, c.bManager ? TASK_STATUS_STOPPED : wEntryBefore);
        if (c.bQueueBlocked) {
            // Nothing of the failed start is left in the way of the next.
            std::filesystem::remove(queueFile);
            const size_t again = LoadScanner();
            EXPECT_FALSE(
                Wait(std::string(kScanner) + "The on-access scanner that ran before ended", again, 0ms));
            EXPECT_EQ(Header().dwOnAccessRunning, 1u);
        }
        m_pShared.reset();
        m_pFile.reset();
        m_pServer->Stop();
        m_pServer.reset();
    }
}

// An internet mail from the samples, held in mail.box as the hook leaves it.
NOTEID HeldSample(const char* pszSample, const char* pszSubject) {
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    AppendInternetMail(hNote, ReadMailSample(pszSample));
    NSFItemDelete(hNote, "Subject", 7);
    NSFItemSetText(hNote, "Subject", pszSubject, MAXWORD);
    NSFItemSetText(hNote, "SendTo", "CN=Bob Baker/O=Org1", MAXWORD);
    NSFItemSetText(hNote, "Recipients", "CN=Bob Baker/O=Org1", MAXWORD);
    NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
    CVH_UT_MailBox(nullptr, nullptr).HoldMail(hNote);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    return id;
}

// "gone" once deleted; else the subject.
std::string SubjectOf(NOTEID id) {
    return testsupport::NoteItemText("mail.box", id, "Subject");
}

// An item text of the anti-spam Home document of the configuration database ("<none>" without one).
std::string HomeText(const char* pszItem) {
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen("talvex/zbxconfig.nsf", &hDb) != NOERROR)
        return "<no database>";
    struct Found {
        DBHANDLE hDb;
        const char* pszItem;
        std::string text = "<none>";
    } found{hDb, pszItem};
    NSFSearch(
        hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
            auto* pFound = static_cast<Found*>(pContext);
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(pFound->hDb, pMatch->ID.NoteID, 0, &hNote) != NOERROR)
                return NOERROR;
            char szForm[32] = {}, szValue[256] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            if (std::string(szForm) == "Home" &&
                NSFItemGetText(hNote, pFound->pszItem, szValue, sizeof szValue) > 0)
                pFound->text = szValue;
            NSFNoteClose(hNote);
            return NOERROR;
        },
        &found, nullptr);
    NSFDbClose(hDb);
    return found.text;
}

// Clears an item of the Home document, as a fixture without it would have it.
void ClearHomeItem(const char* pszItem) {
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/zbxconfig.nsf", &hDb), NOERROR);
    NSFSearch(
        hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
            const auto* pArgs = static_cast<std::pair<DBHANDLE, const char*>*>(pContext);
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(pArgs->first, pMatch->ID.NoteID, 0, &hNote) != NOERROR)
                return NOERROR;
            char szForm[32] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            if (std::string(szForm) == "Home") {
                NSFItemDelete(hNote, pArgs->second, static_cast<WORD>(std::strlen(pArgs->second)));
                NSFNoteUpdate(hNote, 0);
            }
            NSFNoteClose(hNote);
            return NOERROR;
        },
        std::make_unique<std::pair<DBHANDLE, const char*>>(hDb, pszItem).get(), nullptr);
    NSFDbClose(hDb);
}

TEST_F(OAScanE2E, WithBothProductsHeldMailIsCheckedForSpamAndTheStatusShowsTheAntiSpamEngine) {
    // The update log of both products must open for the control thread that loads the engine.
    StartServer({"TALVEX_INSTALLED_PRODUCTS=3", "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf",
                 "TALVEX_VHX_LOGDB=vhxlog.nsf", "TALVEX_ZBX_ENGINE_PATH=" TALVEX_BIN_DIR "/antispam"});
    ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    const NOTEID spam = HeldSample("spam.eml", "Prize");
    const NOTEID ham = HeldSample("ham.eml", "Minutes");
    LoadManager();
    LoadScanner();
    ASSERT_TRUE(WaitCompleted(Work(), 2)) << m_pServer->ConsoleLog();
    const std::string strSpam = SubjectOf(spam);
    EXPECT_TRUE(strSpam == "gone" || strSpam.find("[SPAM]") != std::string::npos) << strSpam << "\n"
                                                                                  << m_pServer->ConsoleLog();
    EXPECT_EQ(SubjectOf(ham), "Minutes");
    EXPECT_EQ(MessageState(ham), kReleased) << m_pServer->ConsoleLog();

    const size_t from = m_pServer->Command("tell talvexoascan ?");
    EXPECT_TRUE(Wait("anti-spam engine version [0-9]", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait("anti-spam rules version [0-9]", from)) << m_pServer->ConsoleLog();
}

// The anti-spam engine's versions are recorded with the configuration manager, in the anti-spam
// Home document: at the manager's start, and again on the notice that the anti-spam engine's files
// changed (which the scanner's control thread sends after it resumed from an anti-spam update); they
// are the versions the scanner's own engine shows in its status lines.
TEST_F(OAScanE2E, TheAntiSpamEngineVersionsTheScannerShowsAreRecordedWithTheManager) {
    StartServer({"TALVEX_INSTALLED_PRODUCTS=3", "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf",
                 "TALVEX_VHX_LOGDB=vhxlog.nsf", "TALVEX_ZBX_ENGINE_PATH=" TALVEX_BIN_DIR "/antispam"});
    ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    for (const char* pszItem : {"HM_EngineVersion", "HM_RuleSetVersion"})
        ClearHomeItem(pszItem); // what the fixture records: not what this engine reports
    ASSERT_EQ(HomeText("HM_EngineVersion"), "<none>");
    LoadManager();
    LoadScanner();
    const size_t from = m_pServer->Command("tell talvexoascan ?");
    const auto engineLine = m_pServer->WaitForLine("anti-spam engine version [0-9]", 30s, from);
    const auto rulesLine = m_pServer->WaitForLine("anti-spam rules version [0-9]", 30s, from);
    ASSERT_TRUE(engineLine.has_value() && rulesLine.has_value()) << m_pServer->ConsoleLog();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*engineLine, m, std::regex("anti-spam engine version (\\S+)")));
    const std::string engine = m[1];
    ASSERT_TRUE(std::regex_search(*rulesLine, m, std::regex("anti-spam rules version (\\S+)")));
    const std::string rules = m[1];
    EXPECT_EQ(HomeText("HM_EngineVersion"), engine);
    EXPECT_EQ(HomeText("HM_RuleSetVersion"), rules);
    EXPECT_TRUE(Wait("Anti-spam engine version " + engine + ", rules version " + rules))
        << "the control thread's load names them too:\n"
        << m_pServer->ConsoleLog();

    ClearHomeItem("HM_EngineVersion");
    ASSERT_EQ(HomeText("HM_EngineVersion"), "<none>");
    MQHANDLE hQueue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_CM", 0, &hQueue), NOERROR);
    const WORD wChanged = 0x82; // the anti-spam engine's files changed
    ASSERT_EQ(MQPut(hQueue, 0xFFFF, reinterpret_cast<const char*>(&wChanged), sizeof wChanged, 0), NOERROR);
    MQClose(hQueue, 0);
    std::string recorded;
    for (int i = 0; i < 300 && (recorded = HomeText("HM_EngineVersion")) == "<none>"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorded, engine) << m_pServer->ConsoleLog();
    EXPECT_EQ(HomeText("HM_RuleSetVersion"), rules);
}

} // namespace
