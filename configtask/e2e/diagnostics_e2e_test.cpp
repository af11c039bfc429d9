// The configuration manager's diagnostics on a server instance whose clock the test moves: pings of
// the real on-demand scanner and of stand-ins of the on-access and update tasks each minute, memos
// about silent tasks delivered to the administrators' mail files, the database and disk checks, and
// a manager without any administrator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/compound.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "winrt/devices.h"
#include "configtask/Include/CVH_CM_DiagSettings.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "tools/nsffixture/fixture_writer.h"
#include "plclock.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char kManager[] = "Talvex Configuration Manager: ";
constexpr const char kOnAccess[] = "ntalvexoascan stand-in: ";
constexpr const char kUpdate[] = "ntalvexupdate stand-in: ";
// Holds an open parenthesis, so it must pass through Escaped before it becomes part of a pattern.
constexpr const char kTaskSubject[] = "Talvex: a task does not answer - (";
constexpr const char kAlice[] = "CN=Alice Adams/O=Org1";
constexpr const char kBob[] = "CN=Bob Baker/O=Org1";

// Puts a backslash before each regex special character, so that a memo subject matches literally:
// "(x)" becomes "\(x\)". In the replacement text, $& stands for the matched character.
std::string Escaped(const std::string& strText) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(strText, special, R"(\$&)");
}

// Gives each test its own server instance and the helpers to drive it. The usual order is
// StartServer, LoadManager, LoadTasks, then NextCycle for each ping cycle, with the console log
// and the mail files as evidence. The test process also opens the server's databases, queues and
// slot file directly.
class DiagnosticsE2E : public ::testing::Test {
  protected:
    // admins: the server-specific document's AdminToNotify (empty: the item left out); notes.ini
    // Admin stays unset.
    void StartServer(std::vector<std::string> admins, std::vector<std::string> extraIni = {}) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.testClock = true;
        options.iniLines = {"TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_INSTALLED_PRODUCTS=1",
                            "TALVEX_DIAG_TIMEOUT=2",
                            "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine/",
                            "ServerTasks=Router",
                            "MailServer=CN=Srv1/O=Org1"};
        options.iniLines.insert(options.iniLines.end(), extraIni.begin(), extraIni.end());
        m_pServer = std::make_unique<ServerInstance>(options);
        // The shipped engine, which the on-demand scanner loads; its free space is the test's.
        m_Engine = TALVEX_BIN_DIR "/engine";
        for (const char* pszTask : {"nTalvexOAScan", "nTalvexUpdate"})
            m_pServer->AddProgram(pszTask, TALVEX_TEST_BIN_DIR "/cmtask_child_standin");
        // The Notes runtime takes the path of notes.ini from an argument that begins with "=".
        // This binds the test process to the instance's own ini file, which the database calls
        // below depend on.
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        // A failed ASSERT inside a helper only leaves that helper; this wrapper makes StartServer
        // return as well.
        ASSERT_NO_FATAL_FAILURE(WriteFixtures(admins));
        fs::create_directories(m_pServer->DataDirectory() / "mail");
        for (const char* pszDb : {"mail/aadams.nsf", "mail/bbaker.nsf", "mail.box"})
            ASSERT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Plenty of space unless a test says otherwise: the machine's own disk decides nothing.
        FreeMB(5000, 5000);
        // The server starts only after the address book, the configuration, the mail files and the
        // free space figures are in place, so no task can see a half-prepared instance.
        m_pServer->Start();
        // The tests on memos read the Router's delivery lines, so nothing goes on before the
        // Router is up.
        ASSERT_TRUE(Wait("Router: started")) << m_pServer->ConsoleLog();
    }
    // Writes the address book as it is, and the configuration with its administrator list
    // replaced. The replacement works on the JSON text and needs the item in exactly the spelling
    // below; if the fixture is reformatted, the search fails and the assertion stops the test.
    void WriteFixtures(const std::vector<std::string>& admins) {
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/data/fixtures/names.json", &error),
                  NOERROR)
            << error;
        std::ifstream in(TALVEX_SOURCE_DIR "/data/fixtures/vhxconfig.json");
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        // The trailing comma belongs to the searched text, so that removing the item for an empty
        // list still leaves valid JSON.
        const std::string item = R"({"name": "SS_AdminToNotify", "textlist": ["CN=Admin One/O=Org1"]},)";
        const size_t at = json.find(item);
        ASSERT_NE(at, std::string::npos);
        std::string names;
        // Builds the quoted list: the names A and B become "A", "B", with the separator only
        // before the second and later names.
        for (const std::string& admin : admins)
            names += (names.empty() ? "\"" : ", \"") + admin + "\"";
        json.replace(at, item.size(),
                     admins.empty() ? "" : R"({"name": "SS_AdminToNotify", "textlist": [)" + names + "]},");
        const fs::path copy = m_pServer->Root() / "vhxconfig.json";
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before the fixture writer reads it.
        std::ofstream(copy) << json;
        ASSERT_EQ(nsffixture::WriteFixtureFile(copy.string(), &error), NOERROR) << error;
    }
    void TearDown() override {
        // The pointer is still null if a test ends before StartServer has created the instance.
        if (m_pServer)
            m_pServer->Stop();
    }

    // Looks only at console lines from index from onwards. Without that start, a "ping answered"
    // of an earlier cycle would satisfy the wait for a later one. Returns false when the timeout
    // runs out.
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    // Counts matching lines, not matches, in the log as it stands now. It does not wait, so a
    // caller that expects zero must first wait for something that is printed later than the
    // unwanted line would be.
    size_t Count(const std::string& pattern, size_t from = 0) {
        const std::regex re(pattern);
        const std::vector<std::string> lines = m_pServer->ConsoleLines();
        size_t n = 0;
        for (size_t i = from; i < lines.size(); ++i)
            n += std::regex_search(lines[i], re) ? 1 : 0;
        return n;
    }
    // Returns the console position from before the load, so that a caller can still find the
    // messages the manager prints while it starts.
    size_t LoadManager() {
        const size_t from = m_pServer->Command("load talvexconfig");
        EXPECT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
        return from;
    }
    void LoadTasks() {
        size_t from = m_pServer->Command("load talvexoascan");
        EXPECT_TRUE(Wait(std::string(kOnAccess) + "logged on as entry 1", from)) << m_pServer->ConsoleLog();
        from = m_pServer->Command("load talvexupdate");
        EXPECT_TRUE(Wait(std::string(kUpdate) + "logged on as entry 5", from)) << m_pServer->ConsoleLog();
        from = m_pServer->Command("load talvexodscan");
        EXPECT_TRUE(Wait("Talvex On-Demand Scanner: Started", from)) << m_pServer->ConsoleLog();
    }
    // A control file of a stand-in ("silent", "stray", "paused", "loggedon").
    void Tell(const char* pszTask, const char* pszWhat, bool bOn) {
        const fs::path file = m_pServer->DataDirectory() / (std::string(pszTask) + "." + pszWhat);
        if (bOn)
            std::ofstream{file};
        else
            fs::remove(file);
    }
    // One minute and a second of the clock: the next ping cycle is due.
    size_t NextCycle() {
        // Taken before the clock moves: the cycle may print its lines at once, and a position read
        // afterwards could lie behind them.
        const size_t from = m_pServer->ConsoleLineCount();
        plclock::AdvanceTestClock(61s);
        return from;
    }
    // Sets the free space of both directories, in MB, on each call. A test that changes one figure
    // must therefore repeat the other, as in FreeMB(75, 5000).
    void FreeMB(long long engine, long long notes) {
        ASSERT_TRUE(WinRtSetTestDiskFree(m_Engine.c_str(), engine * CM_DIAG_MB));
        ASSERT_TRUE(WinRtSetTestDiskFree(m_pServer->DataDirectory().c_str(), notes * CM_DIAG_MB));
    }
    // Returns at the first delivery line for the subject. With two administrators the second copy
    // may still be on its way, so the mail files have to be polled after this.
    bool Delivered(const std::string& strSubject, size_t from) {
        return Wait("Router: delivered message [0-9A-F]+ \"" + Escaped(strSubject) + "\" from mail.box to",
                    from);
    }
    // The subjects of a mail file's documents, in the order saved, joined by "|".
    static std::string Subjects(const char* pszMailFile) {
        DBHANDLE hDb = NULLHANDLE;
        // The text cannot equal an expected subject, so a file that does not open shows up in the
        // failure message of the comparison.
        if (NSFDbOpen(pszMailFile, &hDb) != NOERROR)
            return "<no mail file>";
        std::vector<NOTEID> ids;
        // With no formula and no start time the search hands over all documents of the file. The
        // callback only collects the note IDs; the notes are opened after the search has ended.
        NSFSearch(
            hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(p)->push_back(pMatch->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        std::string strSubjects;
        for (NOTEID id : ids) {
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
                continue;
            // Zeroed, so a document without a Subject adds an empty string instead of leftover
            // bytes.
            char szSubject[256] = {};
            NSFItemGetText(hNote, "Subject", szSubject, sizeof szSubject);
            strSubjects += (strSubjects.empty() ? "" : "|") + std::string(szSubject);
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
        return strSubjects;
    }
    // The body text of the mail file's first document.
    static std::string FirstBody(const char* pszMailFile) {
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen(pszMailFile, &hDb) != NOERROR)
            return "<no mail file>";
        const NOTEID first = testsupport::FirstSelected(hDb, "");
        // Stays as the result when the file has no document or its body cannot be read, which
        // again makes a failed comparison readable.
        std::string strText = "<none>";
        NOTEHANDLE hNote = NULLHANDLE;
        if (first != 0 && NSFNoteOpen(hDb, first, 0, &hNote) == NOERROR) {
            BLOCKID bidValue = NULLBLOCKID;
            DWORD dwLength = 0;
            DHANDLE hText = NULLHANDLE;
            DWORD dwText = 0;
            // The conversion runs only if the item was found, since it needs the block and length
            // set by the first call. The text comes in a memory handle that the caller must unlock
            // and free, and it is copied by its returned length.
            if (NSFItemInfo(hNote, "Body", 0, nullptr, nullptr, &bidValue, &dwLength) == NOERROR &&
                ConvertItemToText(bidValue, dwLength, "\n", 0, &hText, &dwText, FALSE) == NOERROR) {
                strText.assign(OSLock(char, hText), dwText);
                OSUnlock(hText);
                OSMemFree(hText);
            }
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
        return strText;
    }

    std::unique_ptr<ServerInstance> m_pServer;
    fs::path m_Engine;
};

TEST_F(DiagnosticsE2E, PingsEachMinuteAndEachSilentTaskGetsItsOwnMemo) {
    ASSERT_NO_FATAL_FAILURE(StartServer({kAlice, kBob}));
    for (const char* pszDb : {"talvex/vhxlog.nsf", "talvex/vhxquar.nsf"})
        ASSERT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
    // The log and quarantine databases already exist here, so the manager's checks find neither of
    // them missing; the third test covers that case.
    LoadManager();
    LoadTasks();

    size_t from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(std::string(kUpdate) + "ping answered", from)) << m_pServer->ConsoleLog();
    // A second cycle shows that the pings repeat and that the first one was not just part of the
    // startup.
    from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", from)) << "the next minute of the clock";
    EXPECT_TRUE(Wait(std::string(kUpdate) + "ping answered", from));

    // The on-access stand-in falls silent: its memo reaches both administrators.
    Tell("ntalvexoascan", "silent", true);
    from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping ignored", from)) << m_pServer->ConsoleLog();
    const std::string oaSubject = std::string(kTaskSubject) + "ntalvexoascan)";
    ASSERT_TRUE(Delivered(oaSubject, from)) << m_pServer->ConsoleLog();
    for (const char* pszMailFile : {"mail/aadams.nsf", "mail/bbaker.nsf"}) {
        // Polls for up to 10 seconds, 100 times 100 ms, because the wait above ends with the first
        // of the two deliveries.
        for (int i = 0; i < 100 && Subjects(pszMailFile).empty(); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(Subjects(pszMailFile), oaSubject) << pszMailFile;
    }
    const std::string body = FirstBody("mail/aadams.nsf");
    EXPECT_NE(body.find("The task ntalvexoascan on the server srv1 did not answer"), std::string::npos)
        << body;

    // The update stand-in falls silent while the first is within its quiet period: it gets its own
    // memo in that cycle, the first none.
    Tell("ntalvexupdate", "silent", true);
    from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kUpdate) + "ping ignored", from)) << m_pServer->ConsoleLog();
    const std::string auSubject = std::string(kTaskSubject) + "ntalvexupdate)";
    ASSERT_TRUE(Delivered(auSubject, from)) << m_pServer->ConsoleLog();
    // This file already holds the first memo, so the loop waits for the exact pair of subjects
    // rather than for a file that is no longer empty.
    for (int i = 0; i < 100 && Subjects("mail/bbaker.nsf") != oaSubject + "|" + auSubject; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Subjects("mail/bbaker.nsf"), oaSubject + "|" + auSubject);
    // Each memo gives two delivery lines, one for each administrator. A second memo about the
    // on-access scanner would make this 4 against 2.
    EXPECT_EQ(Count("delivered message .*" + Escaped(oaSubject)),
              Count("delivered message .*" + Escaped(auSubject)))
        << "no second memo about the on-access scanner";

    // Strays on the reply queue, before a cycle and within one, change nothing: both answer again and
    // the next cycles come.
    Tell("ntalvexoascan", "silent", false);
    Tell("ntalvexupdate", "silent", false);
    Tell("ntalvexoascan", "stray", true);
    MQHANDLE hReplies = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_CM_DIAG", 0, &hReplies), NOERROR);
    // Two malformed replies of different length, 4 and 5 bytes, are queued while no cycle is
    // running, so the next cycle finds them ahead of the real answers.
    const WORD stray[2] = {0x0105, 0x7777};
    MQPut(hReplies, 1, reinterpret_cast<const char*>(stray), sizeof stray, 0);
    // The length is passed explicitly because the last byte is zero and would not be counted as
    // part of a C string.
    MQPut(hReplies, 1, "\x05\x01\x06\x01\x00", 5, 0);
    MQClose(hReplies, 0);
    // The control file stays in place for both rounds. The second round shows that the first one,
    // with the strays in its queue, came to its end.
    for (int cycle = 0; cycle < 2; ++cycle) {
        from = NextCycle();
        EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", from)) << m_pServer->ConsoleLog();
        EXPECT_TRUE(Wait(std::string(kUpdate) + "ping answered", from)) << m_pServer->ConsoleLog();
    }
    from = m_pServer->Command("show tasks");
    EXPECT_TRUE(Wait("Diagnostics: Running", from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count("delivered message"), 4u) << "two memos to two administrators, no more";
}

TEST_F(DiagnosticsE2E, PausedAndOnlyLoggedOnTasksAreNotPinged) {
    ASSERT_NO_FATAL_FAILURE(StartServer({kAlice}));
    for (const char* pszDb : {"talvex/vhxlog.nsf", "talvex/vhxquar.nsf"})
        ASSERT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
    LoadManager();
    LoadTasks();
    Tell("ntalvexupdate", "loggedon", true);
    size_t from = m_pServer->ConsoleLineCount();
    // The dollar sign ties the match to the end of the line, so a longer value that merely starts
    // with 0 does not count.
    EXPECT_TRUE(Wait(std::string(kUpdate) + "status 0$", from)) << m_pServer->ConsoleLog();
    m_pServer->Command("tell talvexodscan off"); // the scanner's pause
    CVH_CM_SlotFile file;
    ASSERT_EQ(file.Open(), NOERROR);
    // The scanner, another process, changes this word in the shared view. Without volatile the
    // compiler could read it once and let the loop below spin on the old value. The reference is
    // valid only while file stays open.
    volatile WORD& wOnDemand = file.GetView()->slots[1].wTaskStatus;
    for (int i = 0; i < 300 && wOnDemand != TASK_STATUS_PAUSED; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(wOnDemand, TASK_STATUS_PAUSED) << m_pServer->ConsoleLog();
    // Two cycles: the second is seen only after the first has ended.
    const size_t first = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", first)) << m_pServer->ConsoleLog();
    from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", from)) << m_pServer->ConsoleLog();
    // Counted from the start of the first cycle, so both cycles are covered. The pattern stops at
    // "ping" and so catches answered and ignored ones alike.
    EXPECT_EQ(Count(std::string(kUpdate) + "ping", first), 0u) << "a task only logged on";
    EXPECT_EQ(Count("delivered message"), 0u) << "the paused scanner is not asked, so not missed";

    Tell("ntalvexupdate", "loggedon", false);
    EXPECT_TRUE(Wait(std::string(kUpdate) + "status 1745$", from)) << m_pServer->ConsoleLog();
    from = NextCycle();
    EXPECT_TRUE(Wait(std::string(kUpdate) + "ping answered", from)) << "running again: pinged";
}

// Prepares three faults before the manager loads, checks the messages and memos of its first
// checks, then moves the clock in steps just longer than the next check interval. The steps build
// on each other: each one relies on the levels and times left by the one before.
TEST_F(DiagnosticsE2E, DatabasesAreMadeWritableAndWatchedAndLowDiskSpaceHalvesTheInterval) {
    ASSERT_NO_FATAL_FAILURE(StartServer({kAlice}));
    // The log database is missing, its template is there; the quarantine database is read-only and
    // at half its limit; the engine directory is short of space.
    ASSERT_EQ(NSFDbCreate("vhxlog.ntf", DBCLASS_TEMPLATE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate("talvex/vhxquar.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBQUOTAINFO quota{};
    ASSERT_EQ(NSFDbQuotaSet("talvex/vhxquar.nsf", 0, 0), NOERROR);
    ASSERT_EQ(NSFDbQuotaGet("talvex/vhxquar.nsf", &quota), NOERROR);
    const DWORD dwSize = quota.CurrentDbSize;
    // Twice the current size puts the database at exactly 50 percent of its limit: a size of 400
    // gives a limit of 800.
    ASSERT_EQ(NSFDbQuotaSet("talvex/vhxquar.nsf", 0, dwSize * 2), NOERROR);
    ASSERT_EQ(chmod((m_pServer->DataDirectory() / "talvex/vhxquar.nsf").c_str(), 0444), 0);
    FreeMB(90, 5000);

    size_t from = LoadManager();
    const std::string m = kManager;
    EXPECT_TRUE(Wait(m + "The missing database vhxlog.nsf has been created from its template", from))
        << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(m + "The database vhxquar.nsf is read-only", from));
    EXPECT_TRUE(Wait(m + "The database vhxquar.nsf has been made writable", from));
    EXPECT_TRUE(Wait(m + "The database vhxquar.nsf has reached half of its size limit", from))
        << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(m + "Disk space in the engine directory is low: 90 MB free", from))
        << m_pServer->ConsoleLog();
    EXPECT_TRUE(fs::exists(m_pServer->DataDirectory() / "talvex/vhxlog.nsf"));
    EXPECT_TRUE(Delivered("Talvex: a product database grows towards its size limit", from))
        << m_pServer->ConsoleLog();
    EXPECT_TRUE(Delivered("Talvex: disk space is low", from)) << m_pServer->ConsoleLog();

    // The thread runs its turns once it has noted the times of these first checks; a turn checks the
    // files and the disk before it pings, so a ping answered after a move of the clock follows them.
    from = m_pServer->Command("load talvexoascan");
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "logged on as entry 1", from)) << m_pServer->ConsoleLog();
    // Moves the clock, waits for the given message if there is one, then waits for a ping answer
    // as the sign that the turn's checks are over. An empty text means that no message is awaited;
    // it does not assert that none appears.
    auto after = [&](std::chrono::minutes by, const std::string& strLine) {
        const size_t at = m_pServer->ConsoleLineCount();
        plclock::AdvanceTestClock(by);
        if (!strLine.empty()) {
            EXPECT_TRUE(Wait(m + strLine, at)) << m_pServer->ConsoleLog();
        }
        EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping answered", at)) << m_pServer->ConsoleLog();
    };
    // Completes one whole turn, so the times of the first checks are noted before the larger moves
    // are measured against them.
    after(1min, "");

    // A step past half: the next file check, an hour later, warns again.
    ASSERT_EQ(NSFDbQuotaGet("talvex/vhxquar.nsf", &quota), NOERROR);
    // Sets the limit so that the database fills about 65 percent of it: a size of 650 gives a
    // limit of 1000. The size is read again just before, as it may have changed since the manager
    // loaded.
    ASSERT_EQ(NSFDbQuotaSet("talvex/vhxquar.nsf", 0, DWORD(quota.CurrentDbSize / 0.65)), NOERROR);
    after(61min, "Size warning 1: the database vhxquar.nsf holds");

    // Space stays low: the disk check comes after 10 minutes, then 5; each gives its message.
    FreeMB(75, 5000);
    after(11min, "Disk space in the engine directory is low: 75 MB free");
    FreeMB(500, 50);
    // The engine directory has recovered and the data directory is now the short one, so the
    // message must name the other directory and the more severe level.
    after(6min, "Disk space in the Notes data directory is very low: 50 MB free");
    // Space is back: the levels and the interval return, so 95 MB counts as low again later.
    FreeMB(500, 500);
    // The ping answer proves that a check has seen the 500 MB. Without this step the next figure
    // could replace it unseen, and the level would never have returned to normal.
    after(6min, "");
    FreeMB(95, 500);
    // The longer move allows for the full interval, which the recovery has just restored; the
    // shorter steps above fit only the reduced one.
    after(21min, "Disk space in the engine directory is low: 95 MB free");
}

// Gives the manager two reasons for a memo, low disk space and a silent task, while no recipient
// is configured. The checks and pings must go on, and neither mail.box nor the Router's log may
// show a memo.
TEST_F(DiagnosticsE2E, WithoutAnAdministratorTheManagerStartsAndSendsNoMemos) {
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    for (const char* pszDb : {"talvex/vhxlog.nsf", "talvex/vhxquar.nsf"})
        ASSERT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
    FreeMB(90, 5000);
    const size_t from = LoadManager();
    EXPECT_TRUE(Wait(std::string(kManager) + "No administrator is named", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(std::string(kManager) + "Disk space in the engine directory is low", from))
        << "the checks run";
    size_t at = m_pServer->Command("load talvexoascan");
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "logged on as entry 1", at)) << m_pServer->ConsoleLog();
    Tell("ntalvexoascan", "silent", true);
    at = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping ignored", at)) << "the pings run";
    // The next cycle comes only after the first one's memos would have been made.
    at = NextCycle();
    EXPECT_TRUE(Wait(std::string(kOnAccess) + "ping ignored", at)) << m_pServer->ConsoleLog();
    DBHANDLE hBox = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &hBox), NOERROR);
    DHANDLE hTable = NULLHANDLE;
    TIMEDATE since, until;
    // The earliest possible time makes the table below cover all documents of mail.box, not just
    // recent ones.
    TimeConstant(TIMEDATE_MINIMUM, &since);
    const STATUS status = NSFDbGetModifiedNoteTable(hBox, NOTE_CLASS_DOCUMENT, since, &until, &hTable);
    // When no note has been modified the call reports a status other than NOERROR and there is no
    // table to count. A table that is returned belongs to the caller and must be destroyed.
    if (status == NOERROR) {
        EXPECT_EQ(IDEntries(hTable), 0u) << "no memo was deposited";
        IDDestroyTable(hTable);
    }
    NSFDbClose(hBox);
    // The mailbox check alone would miss a memo that the Router had already taken out of mail.box,
    // so the delivery lines are counted too.
    EXPECT_EQ(Count("delivered message"), 0u);
}

} // namespace
