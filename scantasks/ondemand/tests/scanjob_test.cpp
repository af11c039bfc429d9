// The on-demand job over a data directory tree, with the real work table, thread manager and scan
// workers and a double of the scanning session: what is scanned, the report entries, and when the
// last scan date moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "notesrt/notesrt.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "scantasks/ondemand/CVH_OD_Scan.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "scantasks/common/worker/tests/session_double.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

using workertest::PollUntil;
using workertest::SessionDouble;

// Runs CVH_OD_Scan end to end over small databases created in a temporary data directory. The
// fixture feeds the job its configuration through ConfigInterface and a real cache, and four real
// workers take the work from the shared table and scan through SessionDouble, while ManagerLink
// keeps the stored scan date in memory. A test changes the configuration texts, calls Scan on its
// own thread, and then compares the notes the double saw, the entries in vhxlog.nsf and the number
// of dates stored. The configuration has to be set before the scan that should use it, and the
// cache cleared when an earlier scan has already read it.
constexpr NOTEID kConfigNote = 0x1234;

// The on-demand configuration the manager would serve, its items set by the test.
class ConfigInterface : public CVH_CM_Interface {
  public:
    using CVH_CM_Interface::CVH_CM_Interface;
    // Item name to item values. The next read from the interface sees a change made here, but a
    // configuration already held by the cache does not.
    std::map<std::string, std::vector<std::string>> texts;
    // The note id and the last argument are ignored, so whatever id is asked for gets the same
    // items, and a single value is also sent as a text list.
    STATUS GetConfigByNoteID(NOTEID, CVH_CM_Config* pConfig, WORD) override {
        for (const auto& [name, values] : texts) {
            std::vector<CVH_UT_String> strings;
            for (const std::string& s : values)
                strings.emplace_back(s.c_str());
            // The pointers are taken in a second pass, once the string vector has stopped growing:
            // a reallocation during the first pass would leave the earlier pointers dangling.
            std::vector<CVH_UT_String*> pointers;
            for (CVH_UT_String& s : strings)
                pointers.push_back(&s);
            pConfig->AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXTLIST,
                                                pointers.data(), static_cast<WORD>(pointers.size())));
        }
        return NOERROR;
    }
};

// The manager's side of the last scan date: what 0x12A stored, read back as the manager writes it.
class ManagerLink : public CVH_OD_ManagerLink {
  public:
    // Holds at most one value, because SetScanStart replaces the list. Empty means that no scan
    // has stored its start yet.
    std::vector<std::string> values;
    // Counts the stores, so a test can tell a date that was kept from one that was written again
    // with the same text.
    int iStored = 0;
    STATUS GetLastScanValues(std::vector<std::string>* pValues) override {
        // With nothing stored the call fails and leaves the output alone. An incremental scan then
        // has no date to start from and takes all selected notes.
        if (values.empty())
            return 0x3325;
        *pValues = values;
        return NOERROR;
    }
    // Stores the value as decimal note id, bar and date text: kConfigNote 0x1234 gives "4660|"
    // followed by the date. The time passes through text here, so a later read gets only the
    // precision that the text keeps.
    STATUS SetScanStart(NOTEID noteId, const TIMEDATE& tdStart) override {
        char sz[81] = {};
        WORD wLength = 0;
        ConvertTIMEDATEToText(nullptr, nullptr, &tdStart, sz, 80, &wLength);
        values = {std::to_string(noteId) + "|" + std::string(sz, wLength)};
        ++iStored;
        return NOERROR;
    }
};

// Four workers finish notes and databases in no fixed order, so the tests compare counts and
// multisets, not sequences. Only the entry of a stopped scan is checked by its position.
class ODScanJobTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this method early with the later pointers still null. GoogleTest runs
    // TearDown even then, which is why the manager is tested for null there.
    void SetUp() override {
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_INSTALLED_PRODUCTS", "3"},
                                  {"TALVEX_VHX_LOGDB", "vhxlog.nsf"}});
        WinRtSetRoot((m_pInstance->dataDir() + "/.win").c_str());
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(m_pInstance->dataDir().c_str()));
        ASSERT_EQ(NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(m_Shared.Open(FALSE), NOERROR);
        ASSERT_EQ(m_SlotFile.Open(), NOERROR);
        m_SlotFile.GetView()->header.bReady = 1;
        m_pInterface = std::make_unique<ConfigInterface>(&m_SlotFile);
        m_pCache = std::make_unique<CVH_CM_ConfigCache>(&m_CacheLock, m_pInterface.get());
        m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONDEMAND, m_Shared.Header(), m_Shared.Mutex(),
                                                     nullptr, m_pCache.get(), nullptr);
        m_Context.pSessions = &m_Sessions;
        m_Context.pMessages = &m_Messages;
        m_Context.pSlotFile = &m_SlotFile;
        m_Context.pfnChained = ScanNoteCallback;
        m_pManager = std::make_unique<CVH_UT_ThreadMgr>();
        THREADMGR_TIMINGS timings;
        timings.dwPollMs = 1;
        timings.wWorkerStopPolls = 20000;
        timings.wControlStopPolls = 20000;
        timings.dwControlWaitMs = 5;
        m_pManager->SetTimings(timings);
        // The settings take this string by address. As a fixture member it stays valid after SetUp
        // returns, unlike the local settings structure.
        m_strQueueBase = CVH_UT_String("KVG$MQ_ODJ");
        THREADMGR_SETTINGS settings{};
        settings.wTaskType = THREADMGR_TASK_ONDEMAND;
        // Equal minimum and maximum fix the pool at the four workers started below.
        settings.wMinWorkers = 4;
        settings.wMaxWorkers = 4;
        settings.pstrWorkerQueueBase = &m_strQueueBase;
        settings.pWorkerProc = ScanWorkerThread;
        settings.pWorkerContext = &m_Context;
        ASSERT_EQ(m_pManager->Initialise(&m_Messages, &m_PoolLock, &settings, m_pTable.get()), NOERROR);
        ASSERT_EQ(m_pManager->StartWorkers(4, 4), NOERROR);
        m_pJob = std::make_unique<CVH_OD_Scan>(m_pTable.get(), m_pManager.get(), m_pCache.get(), &m_Link,
                                               &m_Flags, &m_Messages);
        // The workers are already running, but nothing is queued before a test calls Scan, so the
        // context can still be completed here. The job takes the manager in its constructor and
        // therefore comes after it.
        m_Context.pChainedContext = m_pJob.get();

        // The tests' figure of 5 notes is 3 from a.nsf plus 2 from sub/b.nsf. The note in
        // sub/c.nsf is left out by the exclusion list, and t.ntf counts only for a design scan.
        Database("tree/a.nsf", 3);
        Database("tree/sub/b.nsf", 2);
        Database("tree/sub/c.nsf", 1);
        Database("tree/t.ntf", 1);
        m_pInterface->texts = {{"ConfigName", {"Nightly"}},
                               {"DatabaseNames", {"[NOTESDATA]/tree+"}},
                               {"DatabaseNamesToExclude", {"[NOTESDATA]/tree/sub/c.nsf"}},
                               {"CPUPriority", {"5"}}};
    }
    void TearDown() override {
        // Release comes first, so that a worker still held inside the session double can finish.
        // StopThreads would otherwise wait for a thread that cannot move.
        m_Sessions.Release();
        m_pJob.reset();
        if (m_pManager != nullptr) {
            m_pManager->StopThreads();
            m_pManager->FreeHandles();
        }
        m_pManager.reset();
        // The table goes after the manager, since the workers draw their entries from it until
        // they have stopped.
        m_pTable.reset();
    }

    // The directory is made from the full path, while the database calls take the name relative to
    // the data directory. Checks use EXPECT because a fatal ASSERT can only be used in a function
    // returning void.
    std::vector<NOTEID> Database(const std::string& strRelative, int iNotes) {
        std::filesystem::create_directories(
            (std::filesystem::path(m_pInstance->dataDir()) / strRelative).parent_path());
        std::vector<NOTEID> ids;
        EXPECT_EQ(NSFDbCreate(strRelative.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(strRelative.c_str(), &hDb), NOERROR);
        for (int i = 0; i < iNotes; ++i)
            ids.push_back(AddNote(hDb));
        NSFDbClose(hDb);
        return ids;
    }
    static NOTEID AddNote(DBHANDLE hDb) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        // MAXWORD as the length makes the runtime measure the null-terminated text itself.
        NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        // The id is read after the update, because a new note has no id until it has been written
        // to the database.
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    }

    // The report entries: their action and counts, in the order written.
    static std::vector<std::string> Entries(std::set<std::string>* pJobIds = nullptr) {
        // An entry is built as action, note count and database joined by colons, and a missing
        // part is skipped. "1:3:tree/a.nsf" is action 1 with 3 notes, "0:tree/a.nsf" has no count,
        // and "3" has neither count nor database.
        std::vector<std::string> entries;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen("vhxlog.nsf", &hDb) != NOERROR)
            return entries;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            char sz[300] = {};
            // Arguments are evaluated before the constructor copies, so the buffer is already
            // filled when the returned length is applied to it.
            std::string strEntry(sz, NSFItemGetText(hNote, "LogAction", sz, sizeof sz));
            double d = 0;
            if (NSFItemGetNumber(hNote, "LogODNotesScanned", &d))
                strEntry += ":" + std::to_string(static_cast<int>(d));
            WORD w = NSFItemGetText(hNote, "LogDatabase", sz, sizeof sz);
            std::string strDb(sz, w);
            // The path is cut to start at "tree", which makes the text independent of where the
            // temporary directory lies. A logged database must have that part in its path, since
            // substr throws when find returns npos.
            if (!strDb.empty())
                strEntry += ":" + strDb.substr(strDb.find("tree"));
            if (pJobIds != nullptr)
                pJobIds->insert(std::string(sz, NSFItemGetText(hNote, "LogJobId", sz, sizeof sz)));
            entries.push_back(strEntry);
            return true;
        });
        NSFDbClose(hDb);
        return entries;
    }

    // The manager keeps the date to the second, and a note changed in the second a scan starts is
    // scanned again by the next one: the tests move on to the next second where that matters.
    static void NextSecond() {
        TIMEDATE start{};
        OSCurrentTIMEDATE(&start);
        for (;;) {
            TIMEDATE now{};
            OSCurrentTIMEDATE(&now);
            // A full second of difference ends in a later clock second whatever the starting
            // fraction: from 10.4 the loop waits until at least 11.4.
            if (TimeDateDifference(&now, &start) >= 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The scan information is set again for each run. The tests read the results as soon as this
    // returns, so StartScan has to have waited for the workers by then.
    STATUS Scan() {
        m_pJob->SetScanInformation(OD_SCAN_ONDEMAND, kConfigNote);
        return m_pJob->StartScan();
    }

    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_UT_WipShared m_Shared;
    CVH_CM_SlotFile m_SlotFile;
    CVH_UT_Mutex m_CacheLock{CVH_UT_String("CN"), 10000};
    CVH_UT_Mutex m_PoolLock{CVH_UT_String("DT"), 10000};
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_OD, FALSE, TRUE};
    std::unique_ptr<ConfigInterface> m_pInterface;
    std::unique_ptr<CVH_CM_ConfigCache> m_pCache;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pManager;
    CVH_UT_String m_strQueueBase;
    SessionDouble m_Sessions;
    SCANWORKER_CONTEXT m_Context;
    // The stop flag is raised from a second thread while StartScan occupies the test's own.
    OD_TASK_FLAGS m_Flags;
    ManagerLink m_Link;
    std::unique_ptr<CVH_OD_Scan> m_pJob;
};

TEST_F(ODScanJobTest, ACompleteScanScansEachSelectedDatabaseOnceAndStoresItsStart) {
    ASSERT_EQ(Scan(), NOERROR);
    EXPECT_EQ(m_Sessions.Done().size(), 5u) << "a.nsf and sub/b.nsf; never the excluded one or the template";
    for (const auto& record : m_Sessions.Done())
        EXPECT_EQ(record.scanType, 1);
    std::set<std::string> jobIds;
    const std::vector<std::string> entries = Entries(&jobIds);
    // Each database has two entries, one with action 0 and no count and one with action 1 and its
    // note count. A multiset ignores their order but still fails on a duplicate.
    EXPECT_EQ(std::multiset<std::string>(entries.begin(), entries.end()),
              (std::multiset<std::string>{"0:tree/a.nsf", "1:3:tree/a.nsf", "0:tree/sub/b.nsf",
                                          "1:2:tree/sub/b.nsf"}));
    EXPECT_EQ(jobIds.size(), 1u) << "one job id for the whole job";
    EXPECT_EQ(m_Link.iStored, 1);
    EXPECT_EQ(m_pJob->GetTotals().dwJobNotes, 5u);
    EXPECT_TRUE(m_pTable->HasNoPendingWork());
}

TEST_F(ODScanJobTest, ADesignScanTakesTemplatesToo) {
    m_pInterface->texts["TypeOfScan"] = {"2"};
    ASSERT_EQ(Scan(), NOERROR);
    const std::vector<std::string> entries = Entries();
    // The check rests on the action 0 entry of t.ntf, which must appear exactly once. The records
    // below show only that no note was scanned with another type.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "0:tree/t.ntf"), 1);
    for (const auto& record : m_Sessions.Done())
        EXPECT_EQ(record.scanType, 2);
}

TEST_F(ODScanJobTest, AnIncrementalScanAfterACompleteOneScansOnlyWhatChanged) {
    m_pInterface->texts["IncrementalScanRadio"] = {"1"};
    // Moves the scan's start out of the second in which SetUp created the notes. Otherwise the
    // second scan could take those 5 again, and not just the added one.
    NextSecond();
    ASSERT_EQ(Scan(), NOERROR);
    NextSecond();
    ASSERT_EQ(m_Sessions.Done().size(), 5u) << "no date yet: everything";
    // Drops the first scan's records, so that the count after the second scan is its own.
    m_Sessions.Forget();
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("tree/sub/b.nsf", &hDb), NOERROR);
    const NOTEID added = AddNote(hDb);
    NSFDbClose(hDb);
    ASSERT_EQ(Scan(), NOERROR);
    ASSERT_EQ(m_Sessions.Done().size(), 1u);
    EXPECT_EQ(m_Sessions.Done().front().noteId, added);
}

TEST_F(ODScanJobTest, AScanThatMissedADatabaseKeepsTheEarlierDateSoTheNextScansWhatItMissed) {
    m_pInterface->texts["IncrementalScanRadio"] = {"1"};
    NextSecond();
    ASSERT_EQ(Scan(), NOERROR);
    NextSecond();
    const std::vector<std::string> first = m_Link.values;
    ASSERT_EQ(m_Link.iStored, 1);
    // A database that cannot be opened, and a note changed meanwhile.
    std::ofstream(std::filesystem::path(m_pInstance->dataDir()) / "tree" / "broken.nsf") << "not a database";
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("tree/a.nsf", &hDb), NOERROR);
    const NOTEID added = AddNote(hDb);
    NSFDbClose(hDb);
    m_Sessions.Forget();
    // A database that cannot be opened does not make the job return an error. The missed database
    // shows in the date, which is not stored.
    ASSERT_EQ(Scan(), NOERROR);
    EXPECT_EQ(m_Link.iStored, 1) << "the date is kept";
    EXPECT_EQ(m_Link.values, first);
    ASSERT_EQ(m_Sessions.Done().size(), 1u);
    std::filesystem::remove(std::filesystem::path(m_pInstance->dataDir()) / "tree" / "broken.nsf");
    m_Sessions.Forget();
    ASSERT_EQ(Scan(), NOERROR);
    ASSERT_EQ(m_Sessions.Done().size(), 1u)
        << "what the incomplete scan saw is scanned again: nothing is missed";
    EXPECT_EQ(m_Sessions.Done().front().noteId, added);
    // With broken.nsf gone the third scan is complete, so it stores the second date.
    EXPECT_EQ(m_Link.iStored, 2);
}

TEST_F(ODScanJobTest, AStoppedScanWritesItsEntryAndKeepsTheDate) {
    // Hold keeps the notes inside the session, so the scan is certain to be under way when the
    // flag is raised. The flag is set before Release, otherwise the workers could finish all 5
    // notes first.
    m_Sessions.Hold();
    std::thread stopper([&] {
        m_Sessions.WaitScanning(1);
        m_Flags.dwStopScan = 1;
        m_Sessions.Release();
    });
    // EXPECT and not ASSERT: leaving here would destroy a joinable thread, which terminates the
    // program.
    EXPECT_EQ(Scan(), VHMSG_OD_SCAN_STOPPED);
    stopper.join();
    const std::vector<std::string> entries = Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "3") << "the stopped entry, without a database";
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "3"), 1);
    EXPECT_EQ(m_Link.iStored, 0);
}

TEST_F(ODScanJobTest, AnUnresolvableEntryRefusesTheScan) {
    // One entry that cannot be resolved stops the valid "tree+" entry beside it as well. The call
    // still returns NOERROR, so the refusal shows only in the missing notes, entries and date.
    m_pInterface->texts["DatabaseNames"] = {"[NOTESDATA]/tree+", "[NOTESDATA]/nowhere/x.nsf"};
    ASSERT_EQ(Scan(), NOERROR);
    EXPECT_TRUE(m_Sessions.Done().empty());
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(m_Link.iStored, 0);
    m_pInterface->texts["DatabaseNames"] = {"[NOTESDATA]/tree+"};
    // Without this the next scan could be served the cached configuration with the bad entry.
    m_pCache->Clear();
    ASSERT_EQ(Scan(), NOERROR);
    EXPECT_EQ(m_Sessions.Done().size(), 5u) << "once fixed it scans";
}

} // namespace
