// The scheduler of nTalvexConfig under the stand-in server on the instance's test clock: a weekly
// scan that the on-demand scanner runs, a start-up scan, the auto-update and anti-spam requests in
// list order, a range without an interval, the switch, and a document changed while it walks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "tools/nsffixture/fixture_writer.h"
#include "plclock.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"

using namespace testsupport;

namespace {

constexpr const char kManager[] = "Talvex Configuration Manager: ";
constexpr const char kScanner[] = "Talvex On-Demand Scanner: ";

// Unix seconds of a UTC time "YYYY-MM-DD HH:MM:SS".
int64_t Utc(const char* pszText) {
    tm t{};
    std::sscanf(pszText, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return timegm(&t);
}

class SchedulerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture's times of day are UTC; every process of the instance inherits the zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void Start(const char* pszNow, const char* pszProducts) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.testClock = true;
        options.iniLines = {
            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR, "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
            "TALVEX_DBDIRECTORY=talvex",          "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",  std::string("TALVEX_INSTALLED_PRODUCTS=") + pszProducts,
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
            "TALVEX_VHX_LOGDB=vhxlog.nsf"};
        m_pServer = std::make_unique<ServerInstance>(options);
        Move(pszNow);
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        for (const char* pszFixture : {"names.json", "schedules.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Each on-demand document's own directory, so that the console tells their scans apart.
        for (const char* pszDir : {"weekly", "monthly", "once", "atstart"}) {
            std::filesystem::create_directories(m_pServer->DataDirectory() / pszDir);
            ASSERT_EQ(NSFDbCreate((std::string(pszDir) + "/one.nsf").c_str(), DBCLASS_NOTEFILE, FALSE),
                      NOERROR);
        }
        m_pServer->Start();
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    }
    void TearDown() override {
        if (m_pServer)
            m_pServer->Stop();
        m_pServer.reset();
        NotesTerm();
        unsetenv("TZ");
        tzset();
    }
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    // The instance's clock runs on from that UTC time.
    static void Move(const char* pszUtc) { plclock::SetTestNow(Utc(pszUtc) * 1'000'000'000LL); }

    size_t Count(const std::string& pattern) const {
        const std::regex re(pattern);
        size_t n = 0;
        for (const std::string& line : m_pServer->ConsoleLines())
            n += std::regex_search(line, re) ? 1 : 0;
        return n;
    }
    // Asks for the task's status until its line shows the text (the switch reaches the thread
    // through the task's queue and the thread's own poll).
    bool WaitStatus(const std::string& text, std::chrono::seconds timeout = 30s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t at = m_pServer->Command("show tasks");
            const auto line = m_pServer->WaitForLine("Talvex Config +Main:", 10s, at);
            if (line && line->find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    // Waits until the console holds the line n times.
    bool WaitCount(const std::string& pattern, size_t n, std::chrono::seconds timeout = 40s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (Count(pattern) < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        return Count(pattern) == n;
    }

    static NOTEID IdOf(const char* pszDb, const std::string& strConfigName) {
        return testsupport::FirstSelectedIn(pszDb, "SELECT ConfigName = \"" + strConfigName + "\"");
    }
    static std::string Request(WORD wId, NOTEID id) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "%X:6:%X", wId, id);
        return sz;
    }

    std::unique_ptr<ServerInstance> m_pServer;
};

// The requests on KVG$MQ_AU, read by the test in place of the auto-update task.
class AUQueue {
  public:
    AUQueue() {
        MQCreate("KVG$MQ_AU", 0, 0);
        EXPECT_EQ(MQOpen("KVG$MQ_AU", 0, &m_hQueue), NOERROR);
    }
    ~AUQueue() { MQClose(m_hQueue, 0); }
    // "id:length[:note id]", or "" when none comes within the wait.
    std::string Next(DWORD dwWaitMs = 20000) {
        char message[64];
        WORD wLength = 0;
        const STATUS status = MQGet(m_hQueue, message, sizeof message, MQ_WAIT_FOR_MSG, dwWaitMs, &wLength);
        if (status != NOERROR)
            return "";
        WORD wId = 0;
        std::memcpy(&wId, message, sizeof wId);
        char sz[48];
        std::snprintf(sz, sizeof sz, "%X:%u", wId, wLength);
        std::string text = sz;
        if (wLength >= 6) {
            DWORD dwNote = 0;
            std::memcpy(&dwNote, message + 2, sizeof dwNote);
            std::snprintf(sz, sizeof sz, ":%X", dwNote);
            text += sz;
        }
        return text;
    }

  private:
    MQHANDLE m_hQueue = NULLHANDLE;
};

TEST_F(SchedulerE2E, AWeeklyScanBuiltOnATuesdayRunsOnWednesdayAndNextOnMonday) {
    Start("2027-01-05 10:00:00", "1");
    const size_t from = m_pServer->Command("load talvexodscan");
    ASSERT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
    // The start-up schedule: one scan at the first walk.
    const std::string atStart = "Scanning .*/atstart/one.nsf";
    const std::string weekly = "Scanning .*/weekly/one.nsf";
    const std::string ended = "On-demand scan of the configuration .* ended";
    ASSERT_TRUE(WaitCount(ended, 1)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(atStart), 1u) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(weekly), 0u);

    Move("2027-01-06 02:00:30");
    ASSERT_TRUE(WaitCount(ended, 2)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(weekly), 1u) << m_pServer->ConsoleLog();
    // Thursday to Sunday only the run-once scan of 10 January; Monday 02:00 the next weekly one.
    Move("2027-01-10 23:59:00");
    ASSERT_TRUE(WaitCount(ended, 3)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count("Scanning .*/once/one.nsf"), 1u) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(weekly), 1u);
    Move("2027-01-11 02:00:30");
    ASSERT_TRUE(WaitCount(ended, 4)) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(weekly), 2u) << m_pServer->ConsoleLog();
    EXPECT_EQ(Count(atStart), 1u) << "once after the start";
    EXPECT_EQ(Count("Scanning .*/monthly/"), 0u);
}

TEST_F(SchedulerE2E, UpdateRequestsComeHourlyInListOrderAndFollowTheSwitchAndChanges) {
    Start("2027-01-05 21:00:00", "3");
    AUQueue queue;
    const NOTEID hourly = IdOf("talvex/vhxconfig.nsf", "Hourly");
    const NOTEID nightly = IdOf("talvex/vhxconfig.nsf", "Nightly");
    const NOTEID range0 = IdOf("talvex/vhxconfig.nsf", "Range0");
    ASSERT_NE(hourly, 0u);
    for (const char* pszHour :
         {"2027-01-05 22:00:30", "2027-01-05 23:00:30", "2027-01-06 00:00:30", "2027-01-06 01:00:30"}) {
        Move(pszHour);
        EXPECT_EQ(queue.Next(), Request(0x132, hourly)) << pszHour;
    }
    // 02:00: the range's last repeat, the daily update and the anti-spam server document, in list order.
    Move("2027-01-06 02:00:30");
    EXPECT_EQ(queue.Next(), Request(0x132, hourly));
    EXPECT_EQ(queue.Next(), Request(0x132, nightly));
    EXPECT_EQ(queue.Next(), "133:2");
    // The range without an interval: once at its start, and the walks go on.
    Move("2027-01-06 03:00:30");
    EXPECT_EQ(queue.Next(), Request(0x132, range0));
    Move("2027-01-06 04:30:00");
    Move("2027-01-06 22:00:30");
    EXPECT_EQ(queue.Next(), Request(0x132, hourly)) << "nothing more of the range before it";

    // Switched off, a due entry waits; switched on, it is sent.
    m_pServer->Command("tell talvexconfig scheduler off");
    ASSERT_TRUE(WaitStatus("Scheduler: Idle")) << m_pServer->ConsoleLog();
    Move("2027-01-06 23:00:30");
    EXPECT_EQ(queue.Next(8000), "") << "held while the scheduler is off";
    m_pServer->Command("tell talvexconfig scheduler on");
    EXPECT_EQ(queue.Next(), Request(0x132, hourly));

    // The daily update moved to 23:30 while the scheduler walks: its new entry counts.
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(hDb, nightly, 0, &hNote), NOERROR);
    const uint64_t v = (uint64_t(Utc("2000-01-03 23:30:00")) + 11644473600ULL) * 100;
    const TIMEDATE at{{DWORD(v), DWORD(v >> 32)}};
    NSFItemDelete(hNote, "ScheduleTime", WORD(std::strlen("ScheduleTime")));
    ASSERT_EQ(NSFItemSetTime(hNote, "ScheduleTime", &at), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    MQHANDLE hCM = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_CM", 0, &hCM), NOERROR);
    BYTE message[6];
    const WORD wChanged = 0x2A;
    std::memcpy(message, &wChanged, 2);
    std::memcpy(message + 2, &nightly, 4);
    ASSERT_EQ(MQPut(hCM, 1, reinterpret_cast<char*>(message), sizeof message, 0), NOERROR);
    // The document manager takes one message every 20th turn and handles it before the next: once
    // a message of no meaning put behind it is taken, the change is in.
    std::memset(message, 0, sizeof message);
    ASSERT_EQ(MQPut(hCM, 1, reinterpret_cast<char*>(message), sizeof message, 0), NOERROR);
    for (int i = 0; i < 600 && MQGetCount(hCM) != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(MQGetCount(hCM), 0) << "the document manager read its queue";
    MQClose(hCM, 0);
    Move("2027-01-06 23:30:30");
    EXPECT_EQ(queue.Next(), Request(0x132, nightly)) << m_pServer->ConsoleLog();
    Move("2027-01-07 00:00:30");
    EXPECT_EQ(queue.Next(), Request(0x132, hourly)) << "no 02:00 request of the old entry came before";
}

} // namespace
