// Scan jobs of nTalvexODScan end to end on a temporary instance: what an infected note gets next
// to the same note scanned on access, exact counts with eight workers, action profiles, queued
// requests, pings, pause, resume and stop, the hold of an update, a kill during a scan, and the
// runtime without its newer entry points.
#include <thread>
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "scantasks/emhook/CVH_EM_RequestSender.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "odscan_instance.h"
#include "testsupport/attachments.h"
#include "testsupport/test_objects.h"

namespace odscan_e2e {
namespace {

// What differs between two scans of equal notes by nature: where and when, and the job.
const std::set<std::string> kPlaceAndTime = {
    "LogTime",         "LogNoteID",         "LogDatabase",    "LogJobId",          "LogTypeOfScan",
    "LogQuarantineID", "QN_SourceDatabase", "QN_TimeScanned", "QN_UNIDOfOriginal", "QN_RelSourceDatabase",
    "QN_OriginalRef",  "LogQuarantinePath", "KVG180517"};

// A quarantine document carries the items of the configuration it was scanned by, which are the
// on-access or on-demand document's own.
std::multiset<Items> WithoutConfigItems(const std::multiset<Items>& documents) {
    std::multiset<Items> stripped;
    for (Items items : documents) {
        for (auto it = items.begin(); it != items.end();)
            it = it->first.rfind("OA_", 0) == 0 || it->first.rfind("OD_", 0) == 0 ? items.erase(it)
                                                                                  : std::next(it);
        stripped.insert(items);
    }
    return stripped;
}

std::vector<NoteSpec> Samples() {
    return {{"infected", "eicar.com", TestFile()},
            {"cleanable", "tool.com", "head " + CleanableVirus() + " tail"},
            {"clean", "report.txt", "quarterly figures"}};
}

// Whether the note is still there, and its attachments as they extract ("name=bytes;" each).
std::string NoteState(const std::string& path, NOTEID id) {
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(path.c_str(), &hDb) != NOERROR)
        return "no database";
    NOTEHANDLE hNote = NULLHANDLE;
    std::string state = "gone";
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        state.clear();
        for (const auto& [name, bytes] : testsupport::Attachments(hNote))
            state += name + "=" + bytes + ";";
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return state;
}

std::string Describe(const std::multiset<Items>& documents) {
    std::string text;
    for (const Items& items : documents) {
        text += "{";
        for (const auto& [name, value] : items) {
            text += name + "=";
            for (char c : value)
                text += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
            text += " ";
        }
        text += "}\n";
    }
    return text;
}

class ODScanJobs : public ODScanInstance {
  protected:
    // Waits until the on-access scanner completed that many entries.
    bool WaitOACompleted(CVH_UT_WipShared& rShared, DWORD dwCount) {
        for (int i = 0; i < 30000; ++i) {
            if (rShared.Header()->dwOACompleted >= dwCount)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void ExpectOnDemandAsOnAccess(const std::vector<std::string>& extraIni);
};

// The three sample notes scanned on access in oa/ and on demand in od/: the same findings.
void ODScanJobs::ExpectOnDemandAsOnAccess(const std::vector<std::string>& extraIni) {
    StartInstance(extraIni);
    const std::vector<NOTEID> onAccess = MakeDatabase("oa/one.nsf", Samples());
    const std::vector<NOTEID> onDemand = MakeDatabase("od/one.nsf", Samples());
    StartServer();
    LoadScanner("talvexoascan");
    LoadScanner();

    // On access: the requests the hook sends for the saves of the three notes.
    CVH_UT_WipShared shared;
    ASSERT_EQ(shared.Open(FALSE), NOERROR);
    const NOTEID oaConfig = ConfigId("Infected on access");
    ASSERT_NE(oaConfig, 0u);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("oa/one.nsf", &hDb), NOERROR);
    DBID dbId{};
    NSFDbIDGet(hDb, &dbId);
    NSFDbClose(hDb);
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    CVH_UT_MessageQ requests(CVH_UT_String(OA_QUEUE_NAME), 0);
    CVH_EM_RequestSender sender(&hook, &requests, CVH_EM_Limits{});
    const std::vector<NOTEID> logBefore = Documents(kLogDb), quarantineBefore = Documents(kQuarantineDb);
    const DWORD dwCompleted = shared.Header()->dwOACompleted;
    for (NOTEID id : onAccess) {
        WipTicket ticket{};
        ASSERT_EQ(
            sender.SendRequest(0x0A, &dbId, id, 2,
                               CVH_UT_String((m_pServer->DataDirectory() / "oa/one.nsf").string().c_str()),
                               oaConfig, &ticket),
            NOERROR);
    }
    ASSERT_TRUE(WaitOACompleted(shared, dwCompleted + 3)) << m_pServer->ConsoleLog();
    const std::multiset<Items> oaLogs = NewDocuments(kLogDb, logBefore, kPlaceAndTime);
    const std::multiset<Items> oaQuarantine =
        WithoutConfigItems(NewDocuments(kQuarantineDb, quarantineBefore, kPlaceAndTime));

    // On demand: the same notes in od/.
    const std::vector<NOTEID> logMiddle = Documents(kLogDb), quarantineMiddle = Documents(kQuarantineDb);
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Infected"));
    WaitScanEnded(from);
    std::set<std::string> jobIds;
    for (const Items& items : NewDocuments(kLogDb, logMiddle, {}))
        jobIds.insert(items.count("LogJobId") != 0 ? items.at("LogJobId") : "none");
    EXPECT_EQ(jobIds.size(), 1u) << "log documents and report entries of the job share its id";
    std::multiset<Items> odLogs = NewDocuments(kLogDb, logMiddle, kPlaceAndTime);
    for (auto it = odLogs.begin(); it != odLogs.end();)
        it = it->count("Form") != 0 && it->at("Form").find("(LogEntry)") != std::string::npos
                 ? odLogs.erase(it)
                 : std::next(it);
    const std::multiset<Items> odQuarantine =
        WithoutConfigItems(NewDocuments(kQuarantineDb, quarantineMiddle, kPlaceAndTime));

    EXPECT_FALSE(oaLogs.empty());
    EXPECT_EQ(odLogs, oaLogs) << "on demand:\n" << Describe(odLogs) << "on access:\n" << Describe(oaLogs);
    EXPECT_FALSE(oaQuarantine.empty());
    EXPECT_EQ(odQuarantine, oaQuarantine) << "on demand:\n"
                                          << Describe(odQuarantine) << "on access:\n"
                                          << Describe(oaQuarantine);
    for (size_t i = 0; i < onAccess.size(); ++i)
        EXPECT_EQ(NoteState("od/one.nsf", onDemand[i]), NoteState("oa/one.nsf", onAccess[i])) << i;
    EXPECT_EQ(NoteState("od/one.nsf", onDemand[0]), "gone") << "the uncleanable note is quarantined";
    EXPECT_EQ(NoteState("od/one.nsf", onDemand[2]), "report.txt=quarterly figures;");
}

TEST_F(ODScanJobs, AnInfectedNoteGetsWhatTheSameNoteGetsOnAccess) {
    ExpectOnDemandAsOnAccess({});
}

// The sessions then open notes and extract attachments with the plain calls.
TEST_F(ODScanJobs, WithoutTheNewerEntryPointsTheSameScanGivesTheSameFindings) {
    ExpectOnDemandAsOnAccess({"HideExtendedCalls=1"});
}

// The values of SS_LastODScanDate of Srv1's server-specific document.
std::vector<std::string> LastScanDates() {
    std::vector<std::string> values;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(kConfigDb, &hDb) != NOERROR)
        return values;
    for (NOTEID id : Documents(kConfigDb)) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        if (Text(hNote, "Form") == "VHXConfig" && Text(hNote, "ServerName") == "Srv1") {
            for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "SS_LastODScanDate"); ++i) {
                char sz[128] = {};
                values.emplace_back(sz,
                                    NSFItemGetTextListEntry(hNote, "SS_LastODScanDate", i, sz, sizeof sz));
            }
        }
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return values;
}

// Waits until the server-specific document has a last scan date of the configuration.
bool WaitLastScanDate(NOTEID config) {
    const std::string prefix = std::to_string(config) + "|";
    for (int i = 0; i < 300; ++i) {
        for (const std::string& value : LastScanDates())
            if (value.rfind(prefix, 0) == 0 && value.size() > prefix.size())
                return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(ODScanJobs, QueuedRequestsRunOneAfterTheOtherWithExactCountsFromEightWorkers) {
    StartInstance();
    MakeBigDatabases({"big/one.nsf", "big/two.nsf"}, 150);
    MakeDatabase("od/one.nsf", Samples());
    StartServer();
    LoadScanner();
    const NOTEID big = ConfigId("Big"), infected = ConfigId("Infected");
    const size_t from = m_pServer->ConsoleLineCount();
    // Both wait in the queue together: the task reads one request per turn.
    RequestScan(big);
    RequestScan(infected);
    const size_t first = WaitScanEnded(from);
    WaitScanEnded(first);
    const std::string started = "On-demand scan of the configuration .* started";
    const size_t firstStart = LineIndex(started, from), secondStart = LineIndex(started, firstStart + 1);
    ASSERT_NE(secondStart, std::string::npos) << m_pServer->ConsoleLog();
    EXPECT_GE(secondStart, first) << "the second starts after the first ended\n" << m_pServer->ConsoleLog();
    EXPECT_EQ(LineIndex("A scan is requested or running", from), std::string::npos)
        << m_pServer->ConsoleLog();

    const std::vector<ReportEntry> entries = ReportEntries();
    const std::vector<std::string> jobs = JobIds(entries);
    ASSERT_EQ(jobs.size(), 2u) << m_pServer->ConsoleLog();
    EXPECT_EQ(EntriesOf(entries, jobs[0]),
              (std::multiset<std::string>{"0:big/one.nsf", "1:big/one.nsf:150", "0:big/two.nsf",
                                          "1:big/two.nsf:150"}));
    EXPECT_EQ(EntriesOf(entries, jobs[1]), (std::multiset<std::string>{"0:od/one.nsf", "1:od/one.nsf:3"}));
    EXPECT_TRUE(WaitLastScanDate(big)) << ::testing::PrintToString(LastScanDates());
    EXPECT_TRUE(WaitLastScanDate(infected)) << ::testing::PrintToString(LastScanDates());
}

// The texts of an item of a configuration document.
std::vector<std::string> ConfigTexts(NOTEID id, const char* pszItem) {
    std::vector<std::string> values;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(kConfigDb, &hDb) != NOERROR)
        return values;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
            char sz[128] = {};
            values.emplace_back(sz, NSFItemGetTextListEntry(hNote, pszItem, i, sz, sizeof sz));
        }
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return values;
}

template <typename Edit> void EditConfig(NOTEID id, Edit edit) {
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
    edit(hNote);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
}

const TIMEDATE& Modified(NOTEID id) {
    static TIMEDATE td;
    td = TIMEDATE{};
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(kConfigDb, &hDb) != NOERROR)
        return td;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        NSFNoteGetInfo(hNote, _NOTE_MODIFIED, &td);
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return td;
}

TEST_F(ODScanJobs, AConfigurationWithAnEntryThatCannotBeResolvedIsRefusedUntilItIsFixed) {
    StartInstance();
    StartServer();
    LoadScanner();
    const NOTEID later = ConfigId("Later");
    const std::vector<std::string> errors = ConfigTexts(later, "IncludeErrorFromCM");
    ASSERT_EQ(errors.size(), 1u) << "the manager's check";
    EXPECT_EQ(errors[0].rfind("1#", 0), 0u) << errors[0];

    // An edit the manager did not see took the item away: the scan's own check writes it again.
    EditConfig(later, [](NOTEHANDLE hNote) { NSFItemDelete(hNote, "IncludeErrorFromCM", 18); });
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(later);
    WaitScanEnded(from);
    EXPECT_NE(LineIndex("The include and exclude lists of the configuration .* have errors", from),
              std::string::npos)
        << m_pServer->ConsoleLog();
    EXPECT_NE(LineIndex("1 include entries are refused \\(IncludeErrorFromCM\\)", from), std::string::npos);
    EXPECT_TRUE(ReportEntries().empty()) << "nothing is scanned";
    EXPECT_EQ(ConfigTexts(later, "IncludeErrorFromCM"), errors);

    // An unchanged list is not written again.
    const TIMEDATE tdWritten = Modified(later);
    const size_t again = m_pServer->ConsoleLineCount();
    RequestScan(later);
    WaitScanEnded(again);
    EXPECT_EQ(std::memcmp(&tdWritten, &Modified(later), sizeof tdWritten), 0);

    // Once the directory is there the scan's own check finds the list sound: the stale item goes.
    MakeDatabase("later/one.nsf", {{"first", "", ""}, {"second", "", ""}});
    const size_t next = m_pServer->ConsoleLineCount();
    RequestScan(later);
    WaitScanEnded(next);
    EXPECT_TRUE(ConfigTexts(later, "IncludeErrorFromCM").empty());
    const std::vector<ReportEntry> entries = ReportEntries();
    ASSERT_EQ(JobIds(entries).size(), 1u) << m_pServer->ConsoleLog();
    EXPECT_EQ(EntriesOf(entries, JobIds(entries)[0]),
              (std::multiset<std::string>{"0:later/one.nsf", "1:later/one.nsf:2"}));
    EXPECT_TRUE(WaitLastScanDate(later));
}

// The databases of a job's entries, each once with its begun and done entry.
std::multiset<std::string> Databases(const std::multiset<std::string>& entries) {
    std::multiset<std::string> databases;
    for (const std::string& entry : entries)
        if (entry.rfind("0:", 0) == 0)
            databases.insert(entry.substr(2));
    return databases;
}

TEST_F(ODScanJobs, DataAndDesignScansOfTheFixtureTreeTakeTheirDatabasesOnce) {
    StartInstance();
    std::string error;
    ASSERT_EQ(nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/data/fixtures/odtree.json", &error), NOERROR)
        << error;
    StartServer();
    LoadScanner();
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Data"));
    const size_t data = WaitScanEnded(from);
    std::this_thread::sleep_for(1100ms);
    RequestScan(ConfigId("Design"));
    WaitScanEnded(data);
    const std::vector<ReportEntry> entries = ReportEntries();
    const std::vector<std::string> jobs = JobIds(entries);
    ASSERT_EQ(jobs.size(), 2u) << m_pServer->ConsoleLog();
    // Neither the .bak copy nor the excluded directory; the template only in the design scan.
    EXPECT_EQ(EntriesOf(entries, jobs[0]), (std::multiset<std::string>{"0:tree/a.nsf", "1:tree/a.nsf:2",
                                                                       "0:tree/c.ns4", "1:tree/c.ns4:1"}));
    EXPECT_EQ(Databases(EntriesOf(entries, jobs[1])),
              (std::multiset<std::string>{"tree/a.nsf", "tree/c.ns4", "tree/t.ntf"}));
}

// Saves the note again, as an edit does.
void Touch(const char* pszDb, NOTEID id) {
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(pszDb, &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
    NSFItemSetText(hNote, "Body", "changed", MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
}

TEST_F(ODScanJobs, IncrementalScansTakeEverythingWhatChangedSinceTheLastScanOrSinceTheirDate) {
    StartInstance();
    const std::vector<NOTEID> ids =
        MakeDatabase("inc/one.nsf", {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
    StartServer();
    LoadScanner();
    // The notes scanned by each scan of a configuration, in order.
    auto scan = [&](const char* pszConfig) {
        std::this_thread::sleep_for(1100ms); // a job and the last scan date hold their second
        const size_t from = m_pServer->ConsoleLineCount();
        RequestScan(ConfigId(pszConfig));
        WaitScanEnded(from);
        const std::vector<ReportEntry> entries = ReportEntries();
        for (const std::string& entry : EntriesOf(entries, JobIds(entries).back()))
            if (entry.rfind("1:", 0) == 0)
                return entry;
        return std::string("none");
    };
    EXPECT_EQ(scan("Incremental 1"), "1:inc/one.nsf:3") << "no last scan yet: everything";
    ASSERT_TRUE(WaitLastScanDate(ConfigId("Incremental 1")));
    std::this_thread::sleep_for(1100ms);
    Touch("inc/one.nsf", ids[1]);
    EXPECT_EQ(scan("Incremental 1"), "1:inc/one.nsf:1") << "only what changed since";
    EXPECT_EQ(scan("Incremental 0"), "1:inc/one.nsf:3");
    EXPECT_EQ(scan("Incremental 0.5"), "1:inc/one.nsf:0") << "nothing changed since 2030";
}

// An action profile document of the on-demand scanner; its UNID.
UNID MakeProfile(double dTask, double dAction, NOTEID config) {
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    NSFItemSetText(hNote, "Form", "ActionProfile", MAXWORD);
    const double dNoteId = config;
    NSFItemSetNumber(hNote, "PRF_Task", &dTask);
    NSFItemSetNumber(hNote, "PRF_Action", &dAction);
    NSFItemSetNumber(hNote, "PRF_NID", &dNoteId);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    return UNID{oid.File, oid.Note};
}

double ProfileAction(const UNID& unid) {
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    double dAction = -1;
    UNID copy = unid;
    if (NSFNoteOpenByUNID(hDb, &copy, 0, &hNote) == NOERROR) {
        NSFItemGetNumber(hNote, "PRF_Action", &dAction);
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return dAction;
}

TEST_F(ODScanJobs, AScanProfileStartsItsScanAndItsRequestIsRemovedWhenTheScanEnds) {
    StartInstance();
    MakeBigDatabases({"big/one.nsf"}, 40);
    StartServer();
    LoadScanner();
    const UNID profile = MakeProfile(3, 2, ConfigId("Big"));
    BYTE message[18];
    const WORD wId = 0x0014;
    std::memcpy(message, &wId, sizeof wId);
    std::memcpy(message + 2, &profile, sizeof profile);
    const size_t from = m_pServer->ConsoleLineCount();
    Put("KVG$MQ_OD_HP", message, sizeof message);
    WaitScanEnded(from);
    const std::vector<ReportEntry> entries = ReportEntries();
    ASSERT_EQ(JobIds(entries).size(), 1u) << m_pServer->ConsoleLog();
    EXPECT_EQ(EntriesOf(entries, JobIds(entries)[0]),
              (std::multiset<std::string>{"0:big/one.nsf", "1:big/one.nsf:40"}));
    double dAction = -1;
    for (int i = 0; i < 200 && (dAction = ProfileAction(profile)) != 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dAction, 0) << "the profile's request is removed";
}

// The diagnostics queue of the configuration manager, as the task answers pings on it.
class DiagQueue {
  public:
    DiagQueue() { EXPECT_EQ(MQOpen("KVG$MQ_CM_DIAG", MQ_OPEN_CREATE, &m_hQueue), NOERROR); }
    ~DiagQueue() { MQClose(m_hQueue, 0); }
    // Sends a ping on the task's high-priority queue: TRUE once its answer came.
    bool Ping() {
        const WORD ping[2] = {0x0104, 0};
        Put("KVG$MQ_OD_HP", ping, sizeof ping);
        for (;;) {
            WORD reply[2] = {};
            WORD wLength = 0;
            if (MQGet(m_hQueue, reinterpret_cast<char*>(reply), sizeof reply, MQ_WAIT_FOR_MSG, 20000,
                      &wLength) != NOERROR)
                return false;
            if (wLength == sizeof reply && reply[0] == 0x0105 && reply[1] == 0x0107)
                return true;
        }
    }

  private:
    MQHANDLE m_hQueue = NULLHANDLE;
};

class ODScanControl : public ODScanJobs {
  protected:
    // One worker and four databases: a scan long enough to be paused and stopped in.
    void SetUp() override {
        StartInstance({}, {{"SS_MinNoODThreads", 1}, {"SS_MaxNoODThreads", 1}});
        MakeBigDatabases({"big/a.nsf", "big/b.nsf", "big/c.nsf", "big/d.nsf"}, 150);
        StartServer();
        LoadScanner();
        ASSERT_EQ(m_Shared.Open(FALSE), NOERROR);
    }
    WORD TaskStatus() { return View().slots[1].wTaskStatus; }
    bool WaitTaskStatus(WORD wStatus) {
        for (int i = 0; i < 1000 && TaskStatus() != wStatus; ++i)
            std::this_thread::sleep_for(10ms);
        return TaskStatus() == wStatus;
    }
    DWORD Completed() { return m_Shared.Header()->dwODCompleted; }

    CVH_UT_WipShared m_Shared;
};

TEST_F(ODScanControl, PingsAreAnsweredWhileScanningAndPausedAndPauseHaltsTheWalkUntilResume) {
    DiagQueue diag;
    EXPECT_TRUE(diag.Ping()) << "idle";
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    ASSERT_TRUE(Wait("Scanning .*big/", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(diag.Ping()) << "scanning";

    m_pServer->Command("tell talvexodscan off");
    ASSERT_TRUE(WaitTaskStatus(TASK_STATUS_PAUSED)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(diag.Ping()) << "paused";
    // What was handed to the worker before the pause ends; then nothing moves.
    std::this_thread::sleep_for(1s);
    const DWORD dwHalted = Completed();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Completed(), dwHalted) << "the walk is halted";
    EXPECT_EQ(LineIndex("On-demand scan of the configuration .* ended", from), std::string::npos);

    m_pServer->Command("tell talvexodscan on");
    ASSERT_TRUE(WaitTaskStatus(TASK_STATUS_RUNNING));
    WaitScanEnded(from);
    const std::vector<ReportEntry> entries = ReportEntries();
    ASSERT_EQ(JobIds(entries).size(), 1u);
    EXPECT_EQ(
        EntriesOf(entries, JobIds(entries)[0]),
        (std::multiset<std::string>{"0:big/a.nsf", "1:big/a.nsf:150", "0:big/b.nsf", "1:big/b.nsf:150",
                                    "0:big/c.nsf", "1:big/c.nsf:150", "0:big/d.nsf", "1:big/d.nsf:150"}))
        << m_pServer->ConsoleLog();
}

TEST_F(ODScanControl, StopEndsTheScanAfterTheCurrentDatabaseWithTheStoppedEntry) {
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    ASSERT_TRUE(Wait("Scanning .*big/", from)) << m_pServer->ConsoleLog();
    m_pServer->Command("tell talvexodscan stop");
    WaitScanEnded(from);
    // The scan thread writes the result after the job's last line.
    EXPECT_TRUE(Wait("The scan was stopped", from)) << m_pServer->ConsoleLog();
    EXPECT_NE(LineIndex("the last scan date is kept", from), std::string::npos) << m_pServer->ConsoleLog();
    const std::vector<ReportEntry> entries = ReportEntries();
    ASSERT_EQ(JobIds(entries).size(), 1u);
    const std::multiset<std::string> job = EntriesOf(entries, JobIds(entries)[0]);
    size_t begun = 0, done = 0;
    for (const std::string& entry : job) {
        begun += entry.rfind("0:", 0) == 0;
        done += entry.rfind("1:", 0) == 0;
    }
    EXPECT_EQ(job.count("3:"), 1u) << ::testing::PrintToString(job);
    // The database being scanned gets its done entry; none after it is begun.
    EXPECT_LT(begun, 4u) << ::testing::PrintToString(job);
    EXPECT_EQ(done, begun) << ::testing::PrintToString(job);
    EXPECT_TRUE(LastScanDates().empty()) << "a stopped scan moves no date";

    // The next request scans again (in a second of its own, which its job id holds).
    std::this_thread::sleep_for(1100ms);
    const size_t next = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    WaitScanEnded(next);
    EXPECT_EQ(JobIds(ReportEntries()).size(), 2u);
}

const std::multiset<std::string> kAllBig = {"0:big/a.nsf",     "1:big/a.nsf:150", "0:big/b.nsf",
                                            "1:big/b.nsf:150", "0:big/c.nsf",     "1:big/c.nsf:150",
                                            "0:big/d.nsf",     "1:big/d.nsf:150"};

TEST_F(ODScanControl, AfterAKillDuringAScanTheNextLoadsFirstScanCompletes) {
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    ASSERT_TRUE(Wait("Scanning .*big/", from)) << m_pServer->ConsoleLog();
    // Killed with work of its own in the table.
    for (int i = 0; i < 5000 && Completed() < 10; ++i)
        std::this_thread::sleep_for(1ms);
    const pid_t pid = LastProcess();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(Wait("Task talvexodscan ended", from)) << m_pServer->ConsoleLog();

    const size_t loaded = LoadScanner();
    EXPECT_TRUE(
        Wait(std::string(kScanner) + "The on-demand scanner that ran before ended without stopping", loaded))
        << m_pServer->ConsoleLog();
    // A job's id holds its start to the second: the next one starts in a second of its own.
    std::this_thread::sleep_for(1100ms);
    const size_t next = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    WaitScanEnded(next);
    const std::vector<ReportEntry> entries = ReportEntries();
    const std::vector<std::string> jobs = JobIds(entries);
    // The killed job may have written entries of its first database or none.
    ASSERT_GE(jobs.size(), 1u) << m_pServer->ConsoleLog();
    EXPECT_EQ(EntriesOf(entries, jobs.back()), kAllBig) << m_pServer->ConsoleLog();
}

// The update's side of the hold: a request on the task's thread-control queue and its reply.
bool AskThreadManager(WORD wRequest, WORD wReply) {
    MQHANDLE hReplies = NULLHANDLE;
    if (MQOpen(THREADMGR_REPLY_QUEUE, MQ_OPEN_CREATE, &hReplies) != NOERROR)
        return false;
    Put(THREADMGR_CONTROL_QUEUE_OD, &wRequest, sizeof wRequest);
    bool bAnswered = false;
    for (int i = 0; i < 10 && !bAnswered; ++i) {
        WORD reply[2] = {};
        WORD wLength = 0;
        if (MQGet(hReplies, reinterpret_cast<char*>(reply), sizeof reply, MQ_WAIT_FOR_MSG, 20000, &wLength) !=
            NOERROR)
            break;
        bAnswered = reply[0] == wReply && reply[1] != 0;
    }
    MQClose(hReplies, 0);
    return bAnswered;
}

TEST_F(ODScanControl, WhileAnUpdateHoldsTheTaskPauseAndResumeChangeNothing) {
    ASSERT_TRUE(AskThreadManager(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV + 1)) << m_pServer->ConsoleLog();
    m_pServer->Command("tell talvexodscan off");
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Slow"));
    // The held task takes the request but scans only once the update is over.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(TaskStatus(), TASK_STATUS_RUNNING) << "not paused by the command";
    EXPECT_EQ(LineIndex("On-demand scan of the configuration .* started", from), std::string::npos)
        << m_pServer->ConsoleLog();
    m_pServer->Command("tell talvexodscan on");
    ASSERT_TRUE(AskThreadManager(MSG_TM_RESUME_AV, MSG_TM_RESUMED_AV + 1)) << m_pServer->ConsoleLog();
    // Had the pause counted, the scan would wait for a resume that is not coming.
    WaitScanEnded(from);
    const std::vector<ReportEntry> entries = ReportEntries();
    ASSERT_EQ(JobIds(entries).size(), 1u);
    EXPECT_EQ(EntriesOf(entries, JobIds(entries)[0]), kAllBig);
}

} // namespace
} // namespace odscan_e2e
