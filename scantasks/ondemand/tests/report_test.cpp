// The job's report entries: what each kind carries, one job id for all of them, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "scantasks/ondemand/CVH_OD_Report.h"
#include "base/diag/CVH_UT_Session.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

using Entry = std::map<std::string, std::string>;

// Writes entries through the report object into a log database made for the test, then opens that
// database separately and compares the stored items. The fixture sets the environment and creates
// the database, and Entries turns each saved document into a map from item name to text, using
// this function for the text items. For a write to succeed, the tests first open the log database
// and set the job start. Entries are compared by position, in the order they were written.
std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    char sz[400] = {};
    return std::string(sz, NSFItemGetText(hNote, pszItem, sz, sizeof sz));
}

class ODReportTest : public ::testing::Test {
  protected:
    ODReportTest() : m_Instance({{"TALVEX_INSTALLED_PRODUCTS", "3"}, {"TALVEX_VHX_LOGDB", "vhxlog.nsf"}}) {
        // The directory is known only once m_Instance exists, so this value cannot be among the
        // settings passed to its constructor.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(m_Instance.dataDir().c_str()));
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // googletest does not allow that in a constructor.
        EXPECT_EQ(NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }

    // Every entry of the log database, by the items the writer sets; numbers in decimal.
    static std::vector<Entry> Entries() {
        std::vector<Entry> entries;
        DBHANDLE hDb = NULLHANDLE;
        // A database that cannot be opened gives an empty list and no failure of its own, so
        // callers check the size before they index.
        if (NSFDbOpen("vhxlog.nsf", &hDb) != NOERROR)
            return entries;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            Entry entry;
            // An item the document lacks gets no key. Tests use count to prove it absent, while at
            // throws and so fails the test if an expected item is missing.
            for (const char* pszItem :
                 {"Form", "LogTypeOfScan", "LogServer", "LogDatabase", "LogConfigID", "LogJobId", "LogAction",
                  "LogEngineVersion", "LogDATVersion", "UnprocessedRecord"})
                if (NSFItemIsPresent(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem))))
                    entry[pszItem] = Text(hNote, pszItem);
            // These are number items. The cast to long makes 12.0 into "12"; to_string on the
            // double itself would give "12.000000".
            for (const char* pszItem : {"LogODNotesScanned", "LogODExceptionsFound"}) {
                double d = 0;
                if (NSFItemGetNumber(hNote, pszItem, &d))
                    entry[pszItem] = std::to_string(static_cast<long>(d));
            }
            // The time differs from run to run, so only its presence is recorded.
            entry["time"] = NSFItemIsPresent(hNote, "LogTime", 7) ? "yes" : "no";
            entries.push_back(entry);
            return true;
        });
        NSFDbClose(hDb);
        return entries;
    }

    testsupport::TempInstance m_Instance;
};

TEST_F(ODReportTest, BegunDoneAndStoppedEntriesShareOneJobId) {
    CVH_CM_Config config; // its universal id is zero: the job id is 32 zeros and the time
    CVH_OD_Report report;
    EXPECT_FALSE(report.HasJobStart());
    ASSERT_EQ(report.OpenLogDatabase(), NOERROR);
    // Writes made after this call carry the same job id; a second call between them could change
    // it and break the comparison below.
    report.SetJobStart(config, 2);
    EXPECT_TRUE(report.HasJobStart());
    report.SetEngineVersion(CVH_UT_String("6.0.1"));
    report.SetDATVersion(CVH_UT_String("4.2.40"));
    // The path goes in with a backslash and is expected in the log with a forward slash, as
    // mail/a.nsf.
    ASSERT_EQ(report.LogDatabaseStart(CVH_UT_String("mail\\a.nsf")), NOERROR);
    // No path is passed here: the entry must name the database given to LogDatabaseStart, so the
    // report has to keep it between the two calls.
    ASSERT_EQ(report.LogDatabaseEnd(12, 3), NOERROR);
    ASSERT_EQ(report.LogScanStopped(), NOERROR);

    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    const std::string strJob = entries[0].at("LogJobId");
    // The universal id takes 32 characters, four 32-bit words of eight hex digits each; whatever
    // follows is the start time.
    EXPECT_EQ(strJob.substr(0, 32), std::string(32, '0'));
    EXPECT_GT(strJob.size(), 32u) << "the job's start follows the configuration's id";
    EXPECT_EQ(strJob, CVH_UT_String(report.JobIdText()).GetNative());
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.at("Form"), "(LogEntry)");
        EXPECT_EQ(entry.at("LogTypeOfScan"), "2") << "a design scan";
        EXPECT_EQ(entry.at("LogJobId"), strJob);
        EXPECT_EQ(entry.at("LogConfigID"), std::string(32, '0'));
        EXPECT_EQ(entry.at("LogServer"), "CN=Srv1/O=Org1");
        EXPECT_EQ(entry.at("time"), "yes");
        EXPECT_EQ(entry.count("UnprocessedRecord"), 0u) << "the reporter does not pick it up";
    }
    // Actions in the order written: 0 for begun, 1 for done, 3 for stopped.
    EXPECT_EQ(entries[0].at("LogAction"), "0");
    EXPECT_EQ(entries[0].at("LogDatabase"), "mail/a.nsf");
    EXPECT_EQ(entries[0].count("LogODNotesScanned"), 0u);
    EXPECT_EQ(entries[0].at("LogDATVersion"), "4.2.40");
    EXPECT_EQ(entries[1].at("LogAction"), "1");
    EXPECT_EQ(entries[1].at("LogDatabase"), "mail/a.nsf");
    EXPECT_EQ(entries[1].at("LogODNotesScanned"), "12");
    EXPECT_EQ(entries[1].at("LogODExceptionsFound"), "3");
    EXPECT_EQ(entries[1].at("LogEngineVersion"), "6.0.1");
    EXPECT_EQ(entries[2].at("LogAction"), "3");
    // The stopped entry is about the whole job, so it has no database and no versions, although
    // all of them were set earlier.
    EXPECT_EQ(entries[2].count("LogDatabase"), 0u);
    EXPECT_EQ(entries[2].count("LogEngineVersion"), 0u);
    EXPECT_EQ(entries[2].count("LogDATVersion"), 0u);
}

TEST_F(ODReportTest, ReportTypesAndTheirFailures) {
    const struct {
        // Type 3 is stored as 4, so the type given and the number logged are not interchangeable.
        WORD wType;
        const char* pszText; // null: refused
    } cases[] = {{1, "1"}, {2, "2"}, {3, "4"}, {4, nullptr}, {0, nullptr}};
    CVH_CM_Config config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wType);
        // A new report for each case, so that no job start or type is carried over from the one
        // before.
        CVH_OD_Report report;
        ASSERT_EQ(report.OpenLogDatabase(), NOERROR);
        report.SetJobStart(config, c.wType);
        // The log database is shared by all cases and keeps growing, so only the difference
        // counts: type 4 starts with three entries and must still find three.
        const size_t before = Entries().size();
        // A refused type shows up here and not in SetJobStart, whose call gives the test no status
        // to check.
        const STATUS status = report.LogDatabaseStart(CVH_UT_String("a.nsf"));
        const std::vector<Entry> entries = Entries();
        if (c.pszText == nullptr) {
            EXPECT_EQ(status, VHERR_OD_REPORT_TYPE);
            EXPECT_EQ(entries.size(), before) << "nothing is saved";
        } else {
            ASSERT_EQ(status, NOERROR);
            ASSERT_EQ(entries.size(), before + 1);
            EXPECT_EQ(entries.back().at("LogTypeOfScan"), c.pszText);
        }
    }
}

TEST_F(ODReportTest, AMissingLogDatabaseIsReportedByEveryWrite) {
    // The fixture has created the database, so it is deleted before the report tries to open it.
    // The writes that follow a failed open must return the same status.
    ASSERT_EQ(NSFDbDelete("vhxlog.nsf"), NOERROR);
    CVH_OD_Report report;
    EXPECT_EQ(report.OpenLogDatabase(), VHERR_OD_NO_LOG_DB);
    EXPECT_EQ(report.LogDatabaseStart(CVH_UT_String("a.nsf")), VHERR_OD_NO_LOG_DB);
    EXPECT_EQ(report.LogScanStopped(), VHERR_OD_NO_LOG_DB);
}

} // namespace
