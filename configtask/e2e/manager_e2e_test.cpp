// nTalvexConfig under the stand-in server: it loads stand-ins of the other tasks from a private
// program directory, serves clients of this process through the slot file, answers its console,
// stops the others when it quits, and takes over from a manager that was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "antispam/CVH_UT_HomeDocument.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/server_instance.h"
#include "codes/VH_Codes.h"

using namespace testsupport;

namespace {

// Runs the configuration manager as a real task of a private server instance and checks it from
// outside in three ways: the lines of the server console, the header of the slot file, and the
// answers a client in this process gets. Each test starts its instance through the fixture, then
// loads the manager with a console command and waits for its "Started" line. The position that a
// command returns marks where the search for its effects begins, so that older lines cannot
// satisfy a wait. Signals sent to the processes produce the states a normal run does not reach: a
// manager too slow to answer, and tasks that died without tidying up.
constexpr const char* kStandIns[] = {"nTalvexOAScan", "nTalvexODScan", "nTalvexUpdate", "nTalvexReport"};
constexpr const char kManager[] = "Talvex Configuration Manager: ";

// Stops the process and returns once it is stopped (the signal arrives on its own time).
bool Freeze(pid_t pid) {
    // The signal is only sent here. The loop below polls the process state with 1 ms between
    // looks, so it gives up after roughly five seconds at the earliest.
    if (kill(pid, SIGSTOP) != 0)
        return false;
    for (int i = 0; i < 5000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field of the stat line is the program name in parentheses, and the name may
        // itself hold blanks or parentheses. So the last ")" is searched: in "12 (a) b) T 1" the
        // state letter stands two characters behind it.
        const size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T')
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Freezes the manager where it does not hold the slot file's mutex, which would block every client.
bool FreezeOutsideMutex(pid_t pid) {
    CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 50);
    for (int i = 0; i < 100; ++i) {
        if (!Freeze(pid))
            return false;
        try {
            // Getting the mutex while the process is stopped proves that the process does not hold
            // it. It is released at once because the clients need it. On success the process stays
            // stopped, and the caller has to send SIGCONT.
            mutex.Lock();
            mutex.Unlock();
            return true;
        } catch (DWORD) {
            // Lock throws when the mutex cannot be had. The process runs on so that it can leave
            // the mutex, and the next turn stops it at another point. After 100 such turns the
            // function returns false with the process running.
            kill(pid, SIGCONT);
        }
    }
    return false;
}

// Fixture that gives each test its own server instance, a view of the slot file and at most one
// client held at a time. A test calls StartServer first: the helpers use the server and the open
// slot file without checking for them.
class ManagerE2E : public ::testing::Test {
  protected:
    void StartServer(const char* pszProducts, std::vector<std::string> extraIni = {}) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            std::string("TALVEX_INSTALLED_PRODUCTS=") + pszProducts};
        // The extra lines go behind the common ones. The anti-spam test uses this to shorten the
        // refresh of the statistics.
        options.iniLines.insert(options.iniLines.end(), extraIni.begin(), extraIni.end());
        m_pServer = std::make_unique<ServerInstance>(options);
        for (const char* pszName : kStandIns)
            m_pServer->AddProgram(pszName, TALVEX_TEST_BIN_DIR "/cmtask_child_standin");
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        // This process joins the Notes runtime with the instance's own ini file, passed as
        // "=path". The databases and message queues it opens later are therefore those of the
        // instance. The arguments are writable arrays because the call takes char**, and they live
        // until it returns.
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        // The databases are written before the server starts, so that the configuration is in
        // place when a test loads the manager.
        for (const char* pszFixture : {"names.json", "vhxconfig.json", "antispamconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        m_pServer->Start();
        ASSERT_EQ(m_File.Open(), NOERROR);
    }
    void TearDown() override {
        // The client goes first, while the server is still up and the slot file is still open. The
        // server pointer is checked because TearDown also runs after a test that ended early.
        m_pClient.reset();
        if (m_pServer)
            m_pServer->Stop();
    }

    // The pattern is a regular expression, so literal dots or bars must be escaped. Without a
    // start position the whole console log is searched, including the lines of earlier commands.
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    // The process of the n-th (from 0) start of a task.
    pid_t ProcessOf(const std::string& strTask, size_t nth = 0) {
        // The list also keeps processes that have ended, in the order of their starts. For a task
        // that was killed and loaded again, 0 is the dead process and 1 the new one. Without such
        // a start the result is -1.
        const std::vector<pid_t> pids = m_pServer->TaskProcesses(strTask);
        return nth < pids.size() ? pids[nth] : -1;
    }
    // Loads the manager with its argument and waits until it serves and the stand-ins run.
    size_t LoadAll() {
        // Checks here are EXPECT, as the ASSERT macros can only be used in functions that return
        // void. The returned position lies before the output of the load, so a test can read the
        // whole start again with LinesFrom.
        const size_t from = m_pServer->Command("load talvexconfig all");
        EXPECT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
        for (const char* pszLine :
             {"ntalvexoascan stand-in: logged on as entry 1", "ntalvexodscan stand-in: logged on as entry 2",
              "ntalvexupdate stand-in: logged on as entry 5",
              "ntalvexreport stand-in: sees the manager ready"})
            EXPECT_TRUE(Wait(pszLine, from)) << pszLine << "\n" << m_pServer->ConsoleLog();
        return from;
    }
    // A reference into the live view: two reads can differ as the tasks change the header. A value
    // to be compared later must be copied first, as the takeover test does with StartTime.
    ConfigSlotFileHeader& Header() { return m_File.GetView()->header; }
    CVH_CM_Interface& Client(WORD wProgID) {
        // The new client is built before the assignment destroys the old one. Tests that need the
        // old one gone first reset m_pClient themselves. The returned reference is valid until the
        // next call or reset.
        m_pClient = std::make_unique<CVH_CM_Interface>(&m_File);
        EXPECT_EQ(m_pClient->Logon(wProgID), NOERROR);
        return *m_pClient;
    }
    std::vector<std::string> LinesFrom(size_t from) {
        std::vector<std::string> lines = m_pServer->ConsoleLines();
        // A position past the end is cut to the end and gives an empty list instead of an invalid
        // iterator.
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())),
                                        lines.end());
    }

    std::unique_ptr<ServerInstance> m_pServer;
    CVH_CM_SlotFile m_File;
    // Declared after m_File because the client keeps a pointer to it: members are destroyed in
    // reverse order, so the client goes before the file.
    std::unique_ptr<CVH_CM_Interface> m_pClient;
};

TEST_F(ManagerE2E, AllLoadsTheOthersInOrderServesAndStopsThemWhenItQuits) {
    StartServer("1");
    const size_t from = LoadAll();
    // The load commands went out in their order, through the remote console.
    std::vector<std::string> loads;
    for (const std::string& line : LinesFrom(from)) {
        std::smatch m;
        // The two blanks must follow the task name directly. "load talvexupdate  (remote console"
        // is collected, while a command with an argument, such as "load talvexconfig all", does
        // not match.
        if (std::regex_search(line, m, std::regex("^> (load talvex[a-z]+)  \\(remote console")))
            loads.push_back(m[1]);
    }
    EXPECT_EQ(loads, (std::vector<std::string>{"load talvexoascan", "load talvexodscan", "load talvexupdate",
                                               "load talvexreport"}));
    EXPECT_EQ(Header().bOnAccessLoadPending, 1);
    EXPECT_EQ(Header().dwOnAccessRunning, 1u);
    EXPECT_EQ(Header().dwReporterRunning, 1u);

    // A client of this process beside them: by entry 6 and 7.
    for (WORD wProgID : {WORD(6), PROGID_DYNAMIC}) {
        CVH_CM_Interface& client = Client(wProgID);
        CVH_CM_Config config;
        EXPECT_EQ(client.GetServerSpecificConfig(&config), NOERROR);
        EXPECT_NE(config.GetNoteID(), 0u);
        CVH_CM_Config missing;
        EXPECT_EQ(client.GetConfigByNoteID(0x7FF0, &missing, 1), VHERR_CM_DOC_NOT_FOUND);
        // Gives up this logon before the next program id logs on and, after the last turn, before
        // the manager is told to quit.
        m_pClient.reset();
    }

    // Only the manager is told to quit: its queue's quit; the others follow its ready byte.
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    // Taken before the quit message goes out, so that a task that stops at once still writes its
    // line behind this position.
    const size_t before = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    for (const char* pszTask : {"ntalvexoascan", "ntalvexodscan", "ntalvexupdate", "ntalvexreport"})
        EXPECT_TRUE(Wait(std::string(pszTask) + " stand-in: stopped", before)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(std::string(kManager) + "Terminated", before)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Header().bReady, 0);
    EXPECT_EQ(Header().bStopping, 0);
    EXPECT_EQ(Header().dwOnAccessRunning + Header().dwOnDemandRunning + Header().dwUpdateRunning, 0u);
}

TEST_F(ManagerE2E, OnDemandIsLoadedOnlyWithTheAntiVirusProduct) {
    StartServer("2");
    const size_t from = m_pServer->Command("load talvexconfig ALL");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    // The reporter is the last in the load order. Once it has started, a load of the on-demand
    // scanner would already be on the console, so its absence below means something.
    ASSERT_TRUE(Wait("ntalvexreport stand-in: started", from)) << m_pServer->ConsoleLog();
    for (const std::string& line : LinesFrom(from))
        EXPECT_EQ(line.find("load talvexodscan"), std::string::npos) << line;
}

TEST_F(ManagerE2E, SingleNamesLoadOnlyTheirTask) {
    StartServer("1");
    // Three cases in one command: a task name in mixed case, a name that belongs to no task, and
    // "all" behind other names, which must not load everything. Exactly one load is expected.
    const size_t from = m_pServer->Command("load talvexconfig TalvexUpdate talvexfoo all");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    ASSERT_TRUE(Wait("ntalvexupdate stand-in: logged on as entry 5", from)) << m_pServer->ConsoleLog();
    size_t loads = 0;
    for (const std::string& line : LinesFrom(from))
        loads += std::regex_search(line, std::regex("^> load .*\\(remote console")) ? 1 : 0;
    EXPECT_EQ(loads, 1u) << m_pServer->ConsoleLog();
}

TEST_F(ManagerE2E, TheConsoleAnswersHelpVersionsUnknownWordsAndTheSwitches) {
    StartServer("1");
    size_t from = m_pServer->Command("load talvexconfig");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();

    from = m_pServer->Command("tell talvexconfig help");
    EXPECT_TRUE(Wait("Commands of the configuration manager", from));
    EXPECT_TRUE(Wait("SCHEDULER ON\\|OFF +start or stop the scheduled scans", from)) << "the anti-virus line";

    from = m_pServer->Command("tell talvexconfig frobnicate");
    EXPECT_TRUE(Wait("^Unknown command\\.$", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait("Commands of the configuration manager", from));

    from = m_pServer->Command("tell talvexconfig version");
    EXPECT_TRUE(Wait("^  VHX/ZBX Product Versions:$", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait("^  Config Manager     - 5\\.3\\.1329\\.0$", from)) << m_pServer->ConsoleLog();
    // The command that loaded the manager named no other task, yet the versions of the scanners
    // and the reporter are expected too.
    EXPECT_TRUE(Wait("^  On-Access          - 5\\.3\\.1329\\.0$", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait("^  On-Demand          - 5\\.3\\.1329\\.0$", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait("^  Reporter           - 5\\.3\\.1329\\.0$", from)) << m_pServer->ConsoleLog();

    from = m_pServer->Command("tell talvexconfig scheduler maybe");
    EXPECT_TRUE(Wait("\"maybe\" is not a valid parameter of SCHEDULER", from)) << m_pServer->ConsoleLog();

    auto status = [&]() -> std::string {
        const size_t at = m_pServer->Command("show tasks");
        // Without a status line within ten seconds the result is empty, in which no state is
        // found, so the checks on it fail.
        auto line = m_pServer->WaitForLine("Talvex Config +Main:", 10s, at);
        return line ? *line : "";
    };
    EXPECT_NE(status().find("Scheduler: Running, Diagnostics: Running"), std::string::npos);
    m_pServer->Command("tell talvexconfig scheduler off");
    m_pServer->Command("tell talvexconfig diagnostics OFF");
    // The switches reach the threads through the task's queue and their own polls: ask until the
    // status line shows the states, within a bound that no scheduling delay reaches.
    auto statusShows = [&](const char* pszStates) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Each turn sends a new "show tasks", because a line already printed does not change. The
        // last line is returned even when the time is up, so that the failed check can show it.
        while ((line = status()).find(pszStates) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        return line;
    };
    std::string line = statusShows("Scheduler: Idle, Diagnostics: Idle");
    EXPECT_NE(line.find("Scheduler: Idle, Diagnostics: Idle"), std::string::npos) << line;
    m_pServer->Command("tell talvexconfig scheduler on");
    // Only the scheduler was switched on again. Diagnostics must stay idle, which shows that the
    // two switches act independently.
    line = statusShows("Scheduler: Running, Diagnostics: Idle");
    EXPECT_NE(line.find("Scheduler: Running, Diagnostics: Idle"), std::string::npos) << line;
}

TEST_F(ManagerE2E, WithAntiSpamTheCountersOfAnotherProcessReachTheHomeDocument) {
    StartServer("2", {"TALVEX_ZBX_STATISTICS_REFRESH=1"});
    const size_t from = m_pServer->Command("load talvexconfig");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    CVH_UT_SpamStats stats;
    ASSERT_EQ(stats.Open(), NOERROR);
    auto counts = [&]() -> std::pair<uint64_t, uint64_t> {
        DBHANDLE hDb = NULLHANDLE;
        NOTEHANDLE hNote = NULLHANDLE;
        // The document is opened anew for each reading, so that a change made by the manager is
        // seen. If it cannot be opened, zeros are returned and the loop below tries again.
        if (!stats.OpenHomeDocument(&hDb, &hNote))
            return {0, 0};
        CVH_UT_HomeDocument home(hDb, hNote);
        return {home.GetCount("HM_ScannedItems"), home.GetCount("HM_MarkedItems")};
    };
    const auto before = counts();
    // Two scans, the first with one marked item and the second with none: scanned items rise by 1
    // + 1 = 2 and marked items by 1 + 0 = 1. The differences count, so the values already in the
    // document do not matter.
    stats.CountScan(1, 20);
    stats.CountScan(0, 10);
    auto after = before;
    // Waits at least 20 seconds in steps of 100 ms before it gives up. Both counters come from the
    // same reading, and the loop watches only the scanned items.
    for (int i = 0; i < 200 && after.first < before.first + 2; ++i) {
        std::this_thread::sleep_for(100ms);
        after = counts();
    }
    EXPECT_EQ(after.first, before.first + 2);
    EXPECT_EQ(after.second, before.second + 1);
}

TEST_F(ManagerE2E, AClientThatGaveUpAsksAgainAndGetsOnlyItsOwnAnswers) {
    StartServer("1");
    const size_t from = m_pServer->Command("load talvexconfig");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    const pid_t manager = ProcessOf("talvexconfig");
    CVH_CM_Interface& client = Client(PROGID_DYNAMIC);
    client.SetTimeout(1);
    CVH_CM_Config server;
    // Asked while the manager runs freely: it shows that the short timeout is enough for a live
    // manager, and it gives the note id the later answers are compared with.
    ASSERT_EQ(client.GetServerSpecificConfig(&server), NOERROR);
    // A manager that cannot answer in time: the requests are given up while queued.
    ASSERT_TRUE(FreezeOutsideMutex(manager));
    CVH_CM_Config late, path;
    EXPECT_EQ(client.GetServerSpecificConfig(&late), VHERR_CM_TIMEOUT);
    ASSERT_EQ(kill(manager, SIGCONT), 0);
    // Two questions with different answers alternate. If the late answer to the abandoned request
    // were handed out, the lookup of the unknown note would return a document instead of "not
    // found". Further rounds would show answers that lag one request behind.
    for (int i = 0; i < 3; ++i) {
        CVH_CM_Config missing;
        EXPECT_EQ(client.GetConfigByNoteID(0x7FF0, &missing, 1), VHERR_CM_DOC_NOT_FOUND)
            << "never the answer to the request given up";
        CVH_CM_Config again;
        ASSERT_EQ(client.GetServerSpecificConfig(&again), NOERROR);
        EXPECT_EQ(again.GetNoteID(), server.GetNoteID());
    }
    ASSERT_TRUE(FreezeOutsideMutex(manager));
    // The same with a request by path, which must not leave an answer behind for the next lookup
    // either.
    EXPECT_EQ(client.GetConfigByDbPath(CVH_UT_String("mail/a.nsf"), &path), VHERR_CM_TIMEOUT);
    ASSERT_EQ(kill(manager, SIGCONT), 0);
    CVH_CM_Config missing;
    EXPECT_EQ(client.GetConfigByNoteID(0x7FF0, &missing, 1), VHERR_CM_DOC_NOT_FOUND)
        << "never the answer to the path given up";
}

// A scan document saved just before a client asks for it by its note id, its change notice still
// queued behind others the manager takes one at a time: the answer is the document, not "not found".
TEST_F(ManagerE2E, ADocumentWhoseChangeNoticeIsStillQueuedIsServedByItsNoteID) {
    StartServer("1");
    const size_t from = m_pServer->Command("load talvexconfig");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    CVH_CM_Interface& client = Client(PROGID_DYNAMIC);
    NOTEID noteId = 0;
    {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        // MAXWORD as the length tells the Notes call that the text ends at its zero byte.
        NSFItemSetText(hNote, "Form", "ODSConfig", MAXWORD);
        NSFItemSetText(hNote, "OD_DatabaseNames", "Srv1![NOTESDATA]/mail/+", MAXWORD);
        NSFItemSetText(hNote, "OD_ConfigStatus", "1", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        // Read after the update, because a new note gets its id only when it is first saved.
        NSFNoteGetInfo(hNote, _NOTE_ID, &noteId);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
    }
    // Notices the manager does not know first, then the hook's update notice of the document; one
    // notice is taken each 20 turns, the request the next turn.
    MQHANDLE hQueue = NULLHANDLE;
    ASSERT_EQ(MQOpen(CM_QUEUE_NAME, 0, &hQueue), NOERROR);
    // Five fillers make the real notice the sixth. At one notice each 20 turns it is due about 120
    // turns on, long after the client's request. All six have the same priority, so the real one
    // does not overtake the fillers.
    for (int i = 0; i < 5; ++i) {
        const WORD wOther = 0x7F;
        ASSERT_EQ(MQPut(hQueue, 2, reinterpret_cast<const char*>(&wOther), sizeof wOther, 0), NOERROR);
    }
    // Two bytes of message id followed directly by four bytes of note id. They are copied one by
    // one because a plain struct would normally be padded to eight bytes, with the note id at
    // offset 4.
    char notice[6] = {};
    const WORD wUpdated = 0x2A;
    std::memcpy(notice, &wUpdated, sizeof wUpdated);
    std::memcpy(notice + 2, &noteId, sizeof noteId);
    ASSERT_EQ(MQPut(hQueue, 2, notice, sizeof notice, 0), NOERROR);
    MQClose(hQueue, 0);

    CVH_CM_Config config;
    // Asked at once, without waiting for the queue to empty: after such a wait the test would pass
    // without touching the case it is for.
    ASSERT_EQ(client.GetConfigByNoteID(noteId, &config, CM_KIND_ANTIVIRUS), NOERROR);
    EXPECT_EQ(config.GetNoteID(), noteId);
}

// The tasks a killed manager had loaded never saw its ready byte drop and still serve: the next
// manager takes them over and loads only the one that died too, so that one of each runs.
TEST_F(ManagerE2E, AfterAKilledManagerTheNextOneTakesOverAndASecondOneBesideItIsRefused) {
    StartServer("1");
    LoadAll();
    const TIMEDATE first = Header().StartTime;
    // A stand-in killed with its running flag set, then the manager itself.
    ASSERT_EQ(kill(ProcessOf("talvexodscan"), SIGKILL), 0);
    ASSERT_EQ(kill(ProcessOf("talvexconfig"), SIGKILL), 0);
    ASSERT_EQ(Header().bReady, 1) << "a killed manager leaves its ready byte";
    ASSERT_EQ(Header().dwOnDemandRunning, 1u);

    size_t from = m_pServer->Command("load talvexconfig all");
    ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    for (const char* pszTask : {"talvexoascan", "talvexupdate", "talvexreport"})
        EXPECT_TRUE(Wait(std::string(kManager) + pszTask + " runs already: it is taken over", from))
            << m_pServer->ConsoleLog();
    ASSERT_TRUE(Wait("ntalvexodscan stand-in: logged on as entry 2", from)) << m_pServer->ConsoleLog();
    std::vector<std::string> loads;
    for (const std::string& line : LinesFrom(from)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("^> (load talvex[a-z]+)  \\(remote console")))
            loads.push_back(m[1]);
        EXPECT_EQ(line.find("stand-in: stopped"), std::string::npos) << line;
    }
    EXPECT_EQ(loads, std::vector<std::string>{"load talvexodscan"});
    for (const char* pszTask : {"talvexoascan", "talvexupdate", "talvexreport"})
        EXPECT_EQ(m_pServer->TaskProcesses(pszTask).size(), 1u) << pszTask;
    // Two starts, the killed one and its replacement, as ended processes are counted too. The
    // three tasks above have one start each because they were kept.
    EXPECT_EQ(m_pServer->TaskProcesses("talvexodscan").size(), 2u);
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(Header().bStopping, 0);
    // The entries are stored from index 0, so the entry of a program id stands at that id minus
    // one.
    EXPECT_EQ(m_File.GetView()->slots[PROGID_OA - 1].wTaskStatus, TASK_STATUS_RUNNING) << "its entry kept";
    EXPECT_EQ(m_File.GetView()->slots[PROGID_AU - 1].wTaskStatus, TASK_STATUS_RUNNING) << "its entry kept";
    // Compared with the copy taken before the kill. A start time left unchanged would mean that
    // the header is still that of the dead manager.
    EXPECT_NE(std::memcmp(&Header().StartTime, &first, sizeof first), 0) << "a new start time";
    const TIMEDATE second = Header().StartTime;
    {
        CVH_CM_Config config;
        EXPECT_EQ(Client(PROGID_DYNAMIC).GetServerSpecificConfig(&config), NOERROR);
        m_pClient.reset();
    }

    from = m_pServer->Command("load talvexconfig");
    EXPECT_TRUE(Wait(std::string(kManager) + "Another configuration manager serves this server", from))
        << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(std::string(kManager) + "The document manager did not start", from));
    // The refused manager must leave the header of the serving one as it was: still ready, and
    // with the start time copied before the second load.
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(std::memcmp(&Header().StartTime, &second, sizeof second), 0);
    CVH_CM_Config config;
    EXPECT_EQ(Client(PROGID_DYNAMIC).GetServerSpecificConfig(&config), NOERROR)
        << "the live one still serves";
}

} // namespace
