// The update run over partitions: every partition written, or a failing one reported with the
// earlier ones left as written.
#include "app/CWConfigurationUpdate.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/machine_keys.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Records what the run reports so that a test can check it afterwards. The finish calls are kept
// as a list, because their number and order matter as well as their values.
struct Report : ICWUpdateReport {
    int steps = 0;
    std::vector<std::string> texts;
    std::vector<std::pair<int, STATUS>> finished;
    void ProgressStep() override { ++steps; }
    void OnUpdateOperationText(const std::string& text) override { texts.push_back(text); }
    void OnConfigurationUpdateFinished(int result, STATUS status) override {
        finished.push_back({result, status});
    }
};

// A configuration database with the views the updater reads, at this absolute path.
void MakeConfigDatabase(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
    // The on-demand view selects ODSConfig documents, the other two OASConfig; all three are
    // sorted by ConfigName.
    for (const char* view : {"(ServerDocuments)", "(OnAccess)", "(OnDemand)"}) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
        NSFItemSetText(note, VIEW_TITLE_ITEM, view, MAXWORD);
        NSFItemSetText(note, VIEW_FORMULA_ITEM,
                       std::string(view) == "(OnDemand)" ? "SELECT Form = \"ODSConfig\""
                                                         : "SELECT Form = \"OASConfig\"",
                       MAXWORD);
        NSFItemAppendTextList(note, VIEW_SORT_COLUMNS_ITEM, "ConfigName", MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
}

// Without partitions the count is ignored. The others follow 100 / (6n + 1) rounded down: 100 / 7
// = 14, 100 / 13 = 7 and 100 / 103 = 0.
TEST(ProgressStepSizeTest, ByPartitions) {
    EXPECT_EQ(CW_ProgressStepSize(false, 1), 14);
    EXPECT_EQ(CW_ProgressStepSize(true, 1), 14);
    EXPECT_EQ(CW_ProgressStepSize(true, 2), 7);
    EXPECT_EQ(CW_ProgressStepSize(true, 17), 0);
}

// The first three results have fixed texts whatever status comes with them. The -5 and 0x3304
// results share one prefix and take the rest of their text from the status.
TEST(UpdateResultTextTest, EachResult) {
    EXPECT_EQ(CW_UpdateResultText(-2, 0x3301), "Error: Unable to allocate memory block! Out of memory.");
    EXPECT_EQ(CW_UpdateResultText(-3, 0), "Error: Invalid configuration object passed to update thread!");
    EXPECT_EQ(CW_UpdateResultText(-4, 0x32FF), "Error: Failed to page's parent dialog!");
    EXPECT_EQ(CW_UpdateResultText(-5, 0x3307), "Error: Update engine failed to update database - More than "
                                               "one server document was found for current "
                                               "server!");
    EXPECT_EQ(CW_UpdateResultText(0x3304, 0x3302),
              "Error: Update engine failed to update database - Unable to open/read the configuration file.");
}

// Gives each test an installation and settings with the on-access and on-demand options set, plus
// two directories to serve as partitions. The databases are left to the tests, since a missing one
// is a case of its own.
class ConfigurationUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.SetDominoDirectory(TALVEX_BIN_DIR);
        settings_.m_wOptions = CW_OPTION_ONACCESS | CW_OPTION_ONDEMAND;
    }
    std::string ConfigIn(const std::string& dir) { return dir + "/Talvex/VHX53_Config.nsf"; }
    testsupport::TempInstance instance_;
    testsupport::TempDir second_;
    CCWInstallation app_;
    CCWSettings settings_;
};

// Directories and server names are comma-separated lists matched by position: the first name
// belongs to the first directory, the second name to the second.
TEST_F(ConfigurationUpdateTest, EveryPartitionIsWritten) {
    MakeConfigDatabase(ConfigIn(instance_.dataDir()));
    MakeConfigDatabase(ConfigIn(second_.Path()));
    app_.SetDataDirectories(instance_.dataDir() + "," + second_.Path());
    app_.SetServerNames("CN=Srv1/O=Org1,CN=Srv2/O=Org1");
    Report report;
    EXPECT_EQ(CW_ConfigurationUpdateThread(app_, settings_, report, 0), 0);
    // A successful run reports its finish once, from the end of the thread function.
    EXPECT_EQ(report.finished, (std::vector<std::pair<int, STATUS>>{{0, 0}}));
    // One step comes from the thread function before the loop, the rest through the updater's
    // callback: 1 + 2 * 2 = 5.
    EXPECT_EQ(report.steps, 1 + 2 * 2) << "no server-document option: two steps per partition";
    EXPECT_EQ(report.texts.size(), 2u);
    auto first = testsupport::DocumentWith(ConfigIn(instance_.dataDir()).c_str(), "ConfigName",
                                           "Configuration Wizard", {"OA_ServerNameDisp"});
    auto second = testsupport::DocumentWith(ConfigIn(second_.Path()).c_str(), "ConfigName",
                                            "Configuration Wizard", {"OA_ServerNameDisp"});
    // Different names in the two databases show that the one updater took up each partition's own
    // values and kept nothing of the first. The expected value is the common name alone, Srv1 out
    // of CN=Srv1/O=Org1.
    EXPECT_EQ(first["OA_ServerNameDisp"], (std::vector<std::string>{"Srv1"}));
    EXPECT_EQ(second["OA_ServerNameDisp"], (std::vector<std::string>{"Srv2"}));
}

// The first partition runs to its end before the second fails in Initialise, so this covers both
// the early exit from the loop and the lack of any rollback.
TEST_F(ConfigurationUpdateTest, AFailingPartitionIsReportedAndTheFirstStaysWritten) {
    MakeConfigDatabase(ConfigIn(instance_.dataDir()));
    app_.SetDataDirectories(instance_.dataDir() + "," + second_.Path()); // the second has no database
    app_.SetServerNames("CN=Srv1/O=Org1,CN=Srv2/O=Org1");
    Report report;
    const int result = CW_ConfigurationUpdateThread(app_, settings_, report, 0);
    // This is the result set when Initialise fails; a failing UpdateBase would have given -5
    // instead.
    EXPECT_EQ(result, 0x3304);
    ASSERT_EQ(report.finished.size(), 2u) << "reported at once and again at the end";
    // Nothing changes the result or the status between the two calls, so the page sees the same
    // pair twice.
    EXPECT_EQ(report.finished[0], report.finished[1]);
    EXPECT_EQ(report.finished[0].first, 0x3304);
    EXPECT_NE(report.finished[0].second, NOERROR);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the status text open.
    EXPECT_EQ(CW_UpdateResultText(result, report.finished[0].second)
                  .rfind("Error: Update engine failed to update database - ", 0),
              0u);
    // A note id other than 0 means that the document written for the first partition is still
    // found.
    EXPECT_NE(testsupport::FirstSelectedIn(ConfigIn(instance_.dataDir()).c_str(),
                                           "SELECT ConfigName = \"Configuration Wizard\""),
              0u);
}

// Partitioned with a count of 0 differs from unpartitioned, where the run takes a count of 1. Here
// the loop body never runs, and the result is still 0.
TEST_F(ConfigurationUpdateTest, APartitionedInstallationWithoutPartitionsWritesNothing) {
    testsupport::TempDir root;
    WinRtSetRoot(root.Path().c_str());
    ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, "Domino Directory", TALVEX_BIN_DIR));
    ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, "Number Of Partitions", "0"));
    // A separate installation is read from the machine strings set above, because the fixture's
    // own is filled through its setters.
    CCWInstallation none;
    none.GetVorholtInstalledInformation();
    ASSERT_TRUE(none.IsPartitioned());
    ASSERT_EQ(none.PartitionCount(), 0);
    Report report;
    EXPECT_EQ(CW_ConfigurationUpdateThread(none, settings_, report, 0), 0);
    // Only the step made before the loop; the operation text is sent inside the loop, so none
    // arrives.
    EXPECT_EQ(report.steps, 1);
    EXPECT_TRUE(report.texts.empty());
}

} // namespace
