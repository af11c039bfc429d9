// The server's Home document: created when missing, updated when present (any case of its server
// name), large totals, saves that fail keeping the counts, and the rule-set and engine versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "base/diag/CVH_UT_Status.h"
#include "notesrt/nif.h"
#include "notesrt/ostime.h"
#include "tests/fixtures/spamstats_fixture.h"
#include "codes/VH_Codes.h"

using namespace spamstatstest;

namespace {

// Drives the anti-spam statistics object against a Home document in a Notes database and reads the
// saved fields back. The counting tests fill the shared counters with CountScan or SetBlock, run
// Round to move them into the document, and use Take to see what is left in the block. RefuseSaves
// and AllowSaves bracket the failure tests, which expect the counts to outlive a failed save. The
// version tests skip the counters: they prepare fields on a document and then store or read the
// engine and rule-set versions. Parameterised fixtures further down run one test body over a table
// of cases.
class SpamHomeTest : public SpamStatsTest {};

// --- The Home document -----------------------------------------------------------------------------

TEST_F(SpamHomeTest, MissingHomeDocumentIsCreatedWithTheFirstTotals) {
    // Kind 1 lands in the marked items, kind 2 in the quarantined ones, and kind 0 only in the
    // scanned ones. The average is (10 + 20 + 30) / 3 = 20.
    m_Stats.CountScan(1, 10);
    m_Stats.CountScan(2, 20);
    m_Stats.CountScan(0, 30);
    ASSERT_EQ(Round(), NOERROR);
    NOTEID id = OnlyHome();
    EXPECT_EQ(Text(id, "Form"), "Home");
    EXPECT_EQ(Text(id, "ManagingServer"), kServer);
    EXPECT_EQ(Number(id, "SaveOptions"), 0);
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 3);
    EXPECT_EQ(Number(id, "HM_MarkedItems"), 1);
    EXPECT_EQ(Number(id, "HM_QuarantinedItems"), 1);
    EXPECT_EQ(Number(id, "HM_DiscardedItems"), 0);
    // Detected spam is the sum of the marked, quarantined and discarded items, here 1 + 1 + 0.
    EXPECT_EQ(Number(id, "HM_NumberSpamDetected"), 2);
    EXPECT_EQ(Number(id, "HM_AverageScanTime"), 20);
    EXPECT_TRUE(HasTime(id, "HM_LastReset"));
    EXPECT_TRUE(HasTime(id, "HM_LastUpdated"));
    // A successful save takes the saved counts out of the block, so the next round cannot add them
    // a second time.
    EXPECT_EQ(Take(), (Counters{0, 0, 0, 0, 0}));
}

TEST_F(SpamHomeTest, PresentHomeDocumentIsUpdatedWhateverCaseItsServerNameHas) {
    // A second server's document gives the lookup something wrong to pick.
    NOTEID other = AddHome("CN=Other/O=Org1", 7, 7);
    NOTEID mine = AddHome("cn=srv1/o=org1", 10, 50);
    // The order is scanned, marked, quarantined, discarded, total time. The new average is
    // weighted by the scans on both sides: (10 * 50 + 700) / 20 = 60.
    SetBlock({10, 2, 3, 4, 700});
    ASSERT_EQ(Round(), NOERROR);
    ASSERT_EQ(HomeNotes().size(), 2u) << "no second document for this server";
    EXPECT_EQ(Number(mine, "HM_ScannedItems"), 20);
    EXPECT_EQ(Number(mine, "HM_AverageScanTime"), 60);
    EXPECT_EQ(Number(mine, "HM_MarkedItems"), 2);
    EXPECT_EQ(Number(mine, "HM_QuarantinedItems"), 3);
    EXPECT_EQ(Number(mine, "HM_DiscardedItems"), 4);
    // 2 + 3 + 4, since the prepared document adds nothing to these totals.
    EXPECT_EQ(Number(mine, "HM_NumberSpamDetected"), 9);
    TIMEDATE reset{};
    ASSERT_TRUE(HasTime(mine, "HM_LastReset", &reset));
    EXPECT_EQ(TimeDateCompare(&reset, &m_Reset), 0) << "the totals did not begin again";
    EXPECT_TRUE(HasTime(mine, "HM_LastUpdated"));
    EXPECT_EQ(Number(other, "HM_ScannedItems"), 7) << "another server's document is left alone";
}

TEST_F(SpamHomeTest, LargeCountsGiveTheRightAverageInTheDocument) {
    // The average comes from (4e9 * 10 + 3e9) / 5e9 = 8.6, cut to 8. Both the scanned total and
    // the sum of times are beyond 32 bits, so arithmetic in DWORDs would give other numbers.
    NOTEID id = AddHome(kServer, 4e9, 10);
    SetBlock({1000000000, 0, 0, 0, 3000000000u});
    ASSERT_EQ(Round(), NOERROR);
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 5e9);
    EXPECT_EQ(Number(id, "HM_AverageScanTime"), 8);
}

TEST_F(SpamHomeTest, EmptyLastResetTextStartsTheTotalsNow) {
    NOTEID id = AddHome(kServer, 1, 1);
    NOTEHANDLE hNote = Open(id);
    // The item is present but holds empty text instead of a time, so a mere test for its presence
    // would leave the totals without a starting time.
    NSFItemSetText(hNote, "HM_LastReset", "", 0);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    m_Stats.CountScan(1, 1);
    ASSERT_EQ(Round(), NOERROR);
    TIMEDATE reset{};
    EXPECT_TRUE(HasTime(id, "HM_LastReset", &reset));
    // The time the fixture gave the document must not come back; the round has to write a new one.
    EXPECT_NE(TimeDateCompare(&reset, &m_Reset), 0);
}

TEST_F(SpamHomeTest, UnsavableHomeDocumentKeepsTheCountsForTheNextRound) {
    NOTEID id = AddHome(kServer, 10, 50);
    // The sequence number shows whether the document was written at all, even if its values came
    // out the same.
    const DWORD dwSequence = Sequence(id);
    m_Stats.CountScan(1, 70);
    m_Stats.CountScan(2, 80);
    RefuseSaves();
    EXPECT_EQ(Round(), kRefused) << "a save that fails is not reported as success";
    // Both scans are still in the block, with 70 + 80 as their time.
    EXPECT_EQ(Take(), (Counters{2, 1, 1, 0, 150}));
    // A second failure must not change anything either: the document still shows 10 scans
    // afterwards.
    EXPECT_EQ(Round(), kRefused);
    EXPECT_EQ(Sequence(id), dwSequence);
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 10);

    AllowSaves();
    // This scan joins the two that were kept, so one save now brings in 3 scans and 70 + 80 + 90 =
    // 240 of time.
    m_Stats.CountScan(3, 90);
    ASSERT_EQ(Round(), NOERROR);
    EXPECT_EQ(Take(), (Counters{0, 0, 0, 0, 0}));
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 13);
    EXPECT_EQ(Number(id, "HM_AverageScanTime"), 56); // (10 * 50 + 240) / 13, cut
    // One marked, one quarantined and one discarded item: the refused rounds left no trace in the
    // total.
    EXPECT_EQ(Number(id, "HM_NumberSpamDetected"), 3);
}

TEST_F(SpamHomeTest, HomeDocumentThatCannotBeCreatedKeepsTheCounts) {
    m_Stats.CountScan(1, 5);
    RefuseSaves();
    // Making the document needs a save of its own. When that is refused, the round ends with the
    // status for a missing Home document, not with kRefused as it does for a document already
    // present.
    EXPECT_EQ(Round(), VHERR_SPAMSTATS_NO_HOME);
    AllowSaves();
    EXPECT_TRUE(HomeNotes().empty());
    EXPECT_EQ(Take(), (Counters{1, 1, 0, 0, 5}));
}

// One way in which the Home document is out of reach; every case must end in the same status.
struct NoHomeCase {
    const char* pszName;
    const char* pszConfigDb; // notes.ini TALVEX_ZBX_CONFIGDB; "" leaves it unset
    // Deletes the design note of the view "Home", so that the lookup fails although the database
    // is there.
    bool bDropView;
};
// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const NoHomeCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// WithParamInterface adds GetParam to a fixture that is already a test class, so the cases keep
// the SpamStatsTest setup.
class NoHomeTest : public SpamStatsTest, public ::testing::WithParamInterface<NoHomeCase> {};

TEST_P(NoHomeTest, ReportsAndLosesNothing) {
    if (GetParam().pszConfigDb[0] == 0) {
        // An empty name names no database.
        CVH_UT_Session::SetEnvironmentValue("TALVEX_ZBX_CONFIGDB", "");
    } else {
        CVH_UT_Session::SetEnvironmentValue("TALVEX_ZBX_CONFIGDB", GetParam().pszConfigDb);
    }
    if (GetParam().bDropView) {
        NOTEID view = 0;
        ASSERT_EQ(NIFFindDesignNote(m_hDb, "Home", NOTE_CLASS_VIEW, &view), NOERROR);
        ASSERT_EQ(NSFNoteDelete(m_hDb, view, 0), NOERROR);
    }
    m_Stats.CountScan(2, 3);
    EXPECT_EQ(Round(), VHERR_SPAMSTATS_NO_HOME);
    EXPECT_EQ(Take(), (Counters{1, 0, 1, 0, 3}));
    // Starting from a value other than NULLHANDLE proves that a failed open clears both outputs,
    // so a caller cannot close a stale handle.
    DBHANDLE hDb = 1;
    NOTEHANDLE hNote = 1;
    EXPECT_FALSE(m_Stats.OpenHomeDocument(&hDb, &hNote));
    EXPECT_EQ(hDb, NULLHANDLE);
    EXPECT_EQ(hNote, NULLHANDLE);
    CVH_UT_String strEngine, strRuleSet;
    // The version calls need the same document, so they report the same status as the round.
    EXPECT_EQ(m_Stats.GetHomeVersions(&strEngine, &strRuleSet), VHERR_SPAMSTATS_NO_HOME);
    EXPECT_EQ(m_Stats.UpdateHomeVersions(nullptr, "1", "2", FALSE), VHERR_SPAMSTATS_NO_HOME);
}

// The last argument turns pszName into the end of the test name, so each name must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NoHomeTest,
                         ::testing::Values(NoHomeCase{"no_database_named", "", false},
                                           NoHomeCase{"database_missing", "absent.nsf", false},
                                           NoHomeCase{"no_view_home", "zbxcfg.nsf", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SpamHomeTest, OpenAndCreateHandOutHandlesTheCallerCloses) {
    DBHANDLE hDb = NULLHANDLE;
    NOTEHANDLE hNote = NULLHANDLE;
    // CreateHomeDocument expects an open database in hDb, while OpenHomeDocument fills hDb itself.
    EXPECT_FALSE(m_Stats.CreateHomeDocument(&hDb, &hNote)) << "no database";
    EXPECT_FALSE(m_Stats.CreateHomeDocument(nullptr, &hNote));
    EXPECT_FALSE(m_Stats.OpenHomeDocument(nullptr, &hNote));
    // No Home document exists yet, so this call makes one.
    ASSERT_TRUE(m_Stats.OpenHomeDocument(&hDb, &hNote));
    EXPECT_NE(hDb, NULLHANDLE);
    EXPECT_NE(hNote, NULLHANDLE);
    // The note id is kept because handles end with their close, while the id still identifies the
    // document at the second open.
    NOTEID created = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &created);
    // The note is closed before the database it belongs to.
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    // The second time it is found, not made again.
    ASSERT_TRUE(m_Stats.OpenHomeDocument(&hDb, &hNote));
    NOTEID found = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &found);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    EXPECT_EQ(found, created);
    EXPECT_EQ(OnlyHome(), created);
}

// --- Versions --------------------------------------------------------------------------------------

struct VersionCase {
    const char* pszName;
    const char* pszStoredEngine; // nullptr: no field
    const char* pszStoredRuleSet;
    const char* pszEngine;
    const char* pszRuleSet;
    BOOL bAnnounce;
    // Whether the call is expected to write the document.
    bool bChanged;
};
void PrintTo(const VersionCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class UpdateVersionsTest : public SpamStatsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UpdateVersionsTest, StoresAndAnnouncesOnlyAChange) {
    const VersionCase& c = GetParam();
    NOTEID id = AddHome(kServer, 1, 1);
    {
        NOTEHANDLE hNote = Open(id);
        if (c.pszStoredEngine != nullptr)
            NSFItemSetText(hNote, "HM_EngineVersion", c.pszStoredEngine, MAXWORD);
        if (c.pszStoredRuleSet != nullptr)
            NSFItemSetText(hNote, "HM_RuleSetVersion", c.pszStoredRuleSet, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    }
    // Taken after the preparing save, so that any later difference comes from UpdateHomeVersions.
    const DWORD dwSequence = Sequence(id);
    CVH_UT_MsgString messages(VH_MSG_PROG_CM, FALSE, TRUE);
    ASSERT_EQ(messages.GetStatus(), -2) << "messages.drv not found in " TALVEX_BIN_DIR;
    const std::string line =
        std::string("Anti-spam engine version ") + c.pszEngine + ", rules version " + c.pszRuleSet;

    ASSERT_EQ(m_Stats.UpdateHomeVersions(&messages, c.pszEngine, c.pszRuleSet, c.bAnnounce), NOERROR);
    // A console line needs both a change and the announce flag: "unchanged" asks for one and gets
    // none, "new_engine_quiet" changes the document in silence.
    EXPECT_EQ(ConsoleCount(line), c.bChanged && c.bAnnounce ? 1u : 0u);
    if (!c.bChanged) {
        EXPECT_EQ(Sequence(id), dwSequence) << "nothing written";
        EXPECT_FALSE(HasTime(id, "HM_RuleSetLastUpdated"));
        return;
    }
    EXPECT_EQ(Text(id, "HM_EngineVersion"), c.pszEngine);
    EXPECT_EQ(Text(id, "HM_RuleSetVersion"), c.pszRuleSet);
    EXPECT_TRUE(HasTime(id, "HM_RuleSetLastUpdated"));
    // The prepared document has no such field; the update adds it with 0.
    EXPECT_EQ(Number(id, "HM_NumberSpamDetected"), 0) << "created when missing";
    TIMEDATE reset{};
    ASSERT_TRUE(HasTime(id, "HM_LastReset", &reset));
    EXPECT_EQ(TimeDateCompare(&reset, &m_Reset), 0) << "kept when present";
    // The same versions again: no second line, no write.
    const DWORD dwAfter = Sequence(id);
    // Announcing is always on here. In the quiet cases the count must still stay 0, because
    // nothing differs any more.
    ASSERT_EQ(m_Stats.UpdateHomeVersions(&messages, c.pszEngine, c.pszRuleSet, TRUE), NOERROR);
    EXPECT_EQ(ConsoleCount(line), c.bAnnounce ? 1u : 0u);
    EXPECT_EQ(Sequence(id), dwAfter);
}

// "case_counts" treats r-200 and R-200 as different versions, unlike the server name, whose case
// is ignored. A missing or empty stored field also counts as a change.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVersionsTest,
    ::testing::Values(VersionCase{"unchanged", "3.1", "R-200", "3.1", "R-200", TRUE, false},
                      VersionCase{"new_rule_set_announced", "3.1", "R-200", "3.1", "R-201", TRUE, true},
                      VersionCase{"new_engine_quiet", "3.1", "R-200", "3.2", "R-200", FALSE, true},
                      VersionCase{"case_counts", "3.1", "r-200", "3.1", "R-200", TRUE, true},
                      VersionCase{"fields_missing", nullptr, nullptr, "3.1", "R-200", TRUE, true},
                      VersionCase{"field_empty", "", "R-200", "3.1", "R-200", FALSE, true}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Without a message object the announce flag has no effect, but the versions are still stored.
TEST_F(SpamHomeTest, UpdateVersionsWithoutMessagesWritesNoLine) {
    NOTEID id = AddHome(kServer, 1, 1);
    ASSERT_EQ(m_Stats.UpdateHomeVersions(nullptr, "4.0", "R-1", TRUE), NOERROR);
    EXPECT_EQ(Text(id, "HM_EngineVersion"), "4.0");
    EXPECT_EQ(ConsoleCount("Anti-spam engine version"), 0u);
}

TEST_F(SpamHomeTest, UpdateVersionsReportsARefusedSave) {
    NOTEID id = AddHome(kServer, 1, 1);
    RefuseSaves();
    EXPECT_EQ(m_Stats.UpdateHomeVersions(nullptr, "4.0", "R-1", FALSE), kRefused);
    AllowSaves();
    // The refused value never reached the document; a field that is not there reads as empty text.
    EXPECT_EQ(Text(id, "HM_EngineVersion"), "");
}

struct GetVersionsCase {
    const char* pszName;
    const char* pszStoredEngine; // nullptr: no field
    const char* pszStoredRuleSet;
    STATUS expected;
    const char* pszEngine; // what the outputs hold afterwards ("old" when left alone)
    const char* pszRuleSet;
};
void PrintTo(const GetVersionsCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class GetVersionsTest : public SpamStatsTest, public ::testing::WithParamInterface<GetVersionsCase> {};

TEST_P(GetVersionsTest, ReadsTheStoredVersions) {
    const GetVersionsCase& c = GetParam();
    NOTEID id = AddHome(kServer, 1, 1);
    {
        NOTEHANDLE hNote = Open(id);
        if (c.pszStoredEngine != nullptr)
            NSFItemSetText(hNote, "HM_EngineVersion", c.pszStoredEngine, MAXWORD);
        if (c.pszStoredRuleSet != nullptr)
            NSFItemSetText(hNote, "HM_RuleSetVersion", c.pszStoredRuleSet, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    }
    // The starting text tells an output left alone from one that was set to empty.
    CVH_UT_String strEngine("old"), strRuleSet("old");
    EXPECT_EQ(m_Stats.GetHomeVersions(&strEngine, &strRuleSet), c.expected);
    EXPECT_EQ(nsftest::Native(strEngine), c.pszEngine);
    EXPECT_EQ(nsftest::Native(strRuleSet), c.pszRuleSet);
}

// A missing field is no error and leaves its output alone. An empty one clears its output and
// gives VHERR_SPAMSTATS_EMPTY_VERSION, yet the other field is still read, whichever of the two is
// empty.
INSTANTIATE_TEST_SUITE_P(Cases, GetVersionsTest,
                         ::testing::Values(GetVersionsCase{"both", "3.1", "R-200", NOERROR, "3.1", "R-200"},
                                           GetVersionsCase{"none", nullptr, nullptr, NOERROR, "old", "old"},
                                           GetVersionsCase{"empty_rule_set_engine_still_read", "3.1", "",
                                                           VHERR_SPAMSTATS_EMPTY_VERSION, "3.1", ""},
                                           GetVersionsCase{"empty_engine", "", "R-7",
                                                           VHERR_SPAMSTATS_EMPTY_VERSION, "", "R-7"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Each output is required; a caller cannot ask for just one version by passing null for the other.
TEST_F(SpamHomeTest, GetVersionsRefusesMissingOutputs) {
    CVH_UT_String strText;
    EXPECT_EQ(m_Stats.GetHomeVersions(nullptr, &strText), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(m_Stats.GetHomeVersions(&strText, nullptr), VHERR_MISSING_ARGUMENT);
}

} // namespace
