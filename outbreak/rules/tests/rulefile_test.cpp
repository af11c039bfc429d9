// Rules written to and read from the rule file with the wizard's key names: round trips of every
// kind of field, absent keys, leftover lists and sections, and lists far past 4095 characters.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "outbreak/rules/ObRuleFile.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/profile.h"
#include "winrt/resources.h"

using namespace obrules;
using testsupport::Wide;

namespace {

// Loads the built RuleWiz module as a data file and gives each test its own temporary directory.
// GoogleTest makes a new fixture object for each test, so no rule file carries over. Tests write
// through the rule functions or directly with Put, and can inspect the raw text with FileText.
class RuleFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wizard = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use wizard
        // unchecked.
        ASSERT_NE(wizard, nullptr);
    }
    void TearDown() override { FreeLibrary(wizard); }
    std::string FileText() const {
        std::ifstream in(dir / "ObRules.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::u16string Directory() const { return Wide(dir.Path()); }
    // Writes a key by its literal name, without RuleItem, so a test can make states that Write
    // does not produce.
    void Put(const std::string& section, const std::string& key, const std::string& value) {
        WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(value).c_str(),
                                   Wide(dir / "ObRules.ini").c_str());
    }

    testsupport::TempDir dir{"obrules"};
    HMODULE wizard = nullptr;
};

RuleItem SampleRule(const std::u16string& name) {
    RuleItem rule;
    rule.displayName = name;
    // Larger than the greatest int, so the round trip covers the conversion between signed and
    // unsigned in Read.
    rule.priority = 4000000000u;
    rule.reactionMode = 1;
    rule.generateReport = 0;
    TriggerItem trigger;
    trigger.Parse(
        u"Talvex,/p/VHQObTrg.so,Identical attachment, ,V,Pre,Init,Check,Un,New,Show,Reset,V,<BN>3<EN>,1");
    rule.AddTrigger(trigger);
    ActionItem action;
    action.Parse(u"Talvex,/p/vhxobact.so,V,Block,PreDo,Undo, ,0,1,");
    rule.AddAction(action);
    // The same object is parsed again: this record has all ten fields, and its blank undo field
    // replaces the earlier Undo with an empty text.
    action.Parse(u"Talvex,/p/vhxobact.so,V,Update,PreDo, ,data,83,59,Update now");
    rule.AddAction(action);
    NotifyItem notify;
    notify.Parse(u"Talvex,/p/notify.so,Office hours, ,V,ALERT_DoNotify,NODATA");
    rule.AddNotify(notify);
    // An item with no text at all must still be saved and counted as a record.
    rule.AddNotify(NotifyItem());
    return rule;
}

void ExpectSameRule(const RuleItem& read, const RuleItem& written) {
    EXPECT_EQ(read.displayName, written.displayName);
    EXPECT_EQ(read.fingerPrint, written.fingerPrint);
    EXPECT_EQ(read.priority, written.priority);
    EXPECT_EQ(read.reactionMode, written.reactionMode);
    EXPECT_EQ(read.generateReport, written.generateReport);
    EXPECT_EQ(read.enabled, written.enabled);
    // Equal counts must hold before the loops, since At is called on both rules with the same
    // index. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(read.Triggers().Count(), written.Triggers().Count());
    ASSERT_EQ(read.Actions().Count(), written.Actions().Count());
    ASSERT_EQ(read.Notifications().Count(), written.Notifications().Count());
    // Formatted records are compared because operator== accepts an empty text against a filled one
    // and would miss a lost field.
    for (size_t i = 0; i < read.Triggers().Count(); ++i)
        EXPECT_EQ(read.Triggers().At(i).Format(), written.Triggers().At(i).Format());
    for (size_t i = 0; i < read.Actions().Count(); ++i)
        EXPECT_EQ(read.Actions().At(i).Format(), written.Actions().At(i).Format());
    for (size_t i = 0; i < read.Notifications().Count(); ++i)
        EXPECT_EQ(read.Notifications().At(i).Format(), written.Notifications().At(i).Format());
}

TEST_F(RuleFileTest, RulesRoundTripAndADeletedLastSectionStaysUnread) {
    RuleItem rules[] = {SampleRule(u"A"), SampleRule(u"B"), SampleRule(u"C")};
    rules[1].enabled = 0;
    // Saved here with a slash at the end of the directory and read below without one; both must
    // reach the same file.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(SaveRule(rules[n], n, Directory() + u"/", wizard));
    ASSERT_TRUE(SaveRuleCount(Directory(), 3, wizard));
    std::string text = FileText();
    // Compares the middle rule's whole section as text, which fixes the key order, the blank for
    // an empty text and the ,| after an empty action name.
    EXPECT_NE(
        text.find("[Event1]\nDisplayName=B\nFingerPrint=" + testsupport::Ascii(rules[1].fingerPrint.c_str()) +
                  "\nPriority=4000000000\nReactionMode=1\nGenerateReport=0\nEnabled=0\nTriggers=1\n"
                  "TriggerList=Talvex,/p/VHQObTrg.so,Identical attachment, ,V,Pre,Init,Check,Un,New,Show,"
                  "Reset,V,<BN>3<EN>,1|\nActions=2\nActionList=Talvex,/p/vhxobact.so,V,Block,PreDo,Undo, ,"
                  "0,1,|Talvex,/p/vhxobact.so,V,Update,PreDo, ,data,83,59,Update now|\nNotify=2\n"
                  "NotifyList=Talvex,/p/notify.so,Office hours, ,V,ALERT_DoNotify,NODATA| , , , , , , |\n"),
        std::string::npos)
        << text;
    ASSERT_EQ(LoadRuleCount(Directory(), wizard), 3);
    for (int n = 0; n < 3; ++n) {
        RuleItem read;
        ASSERT_TRUE(LoadRule(read, n, Directory(), wizard));
        ExpectSameRule(read, rules[n]);
    }

    // The last rule deleted: two sections saved and the count, Event2 stays behind unread.
    for (int n = 0; n < 2; ++n)
        ASSERT_TRUE(SaveRule(rules[n], n, Directory(), wizard));
    ASSERT_TRUE(SaveRuleCount(Directory(), 2, wizard));
    // Only the count hides Event2, because saving rules never removes a section.
    EXPECT_NE(FileText().find("[Event2]\nDisplayName=C\n"), std::string::npos);
    EXPECT_EQ(LoadRuleCount(Directory(), wizard), 2);
}

TEST_F(RuleFileTest, AbsentKeysTakeTheirDefaultsAndListsWithCountZeroAreNotRead) {
    Put("Events", "EventCount", "1");
    Put("Event0", "DisplayName", "Old");
    Put("Event0", "Triggers", "0");
    Put("Event0", "TriggerList", "P,L,Name|");
    // The key claims seven records but the list holds one, and the list decides.
    Put("Event0", "Actions", "7");
    Put("Event0", "ActionList", "P,L,V,A,D,U, ,0,0,One|");
    RuleItem rule;
    ASSERT_TRUE(LoadRule(rule, 0, Directory(), wizard));
    EXPECT_EQ(rule.displayName, u"Old");
    EXPECT_EQ(rule.fingerPrint, u"");
    EXPECT_EQ(rule.enabled, 1);
    EXPECT_EQ(rule.generateReport, 1);
    EXPECT_EQ(rule.priority, 0u);
    EXPECT_EQ(rule.reactionMode, 0);
    EXPECT_EQ(rule.Triggers().Count(), 0u) << "a leftover list with count 0";
    EXPECT_EQ(rule.Actions().Count(), 1u) << "the records found count, not the count key";

    RuleItem missing;
    missing.displayName = u"x";
    // Section Event5 does not exist; the load still succeeds and replaces the old name with the
    // empty default.
    ASSERT_TRUE(LoadRule(missing, 5, Directory(), wizard));
    EXPECT_EQ(missing.displayName, u"");
    EXPECT_EQ(LoadRuleCount(Wide(dir / "nowhere"), wizard), 0);
    EXPECT_FALSE(LoadRule(missing, 0, Directory(), nullptr))
        << "no wizard beside the test program: no key names";
    EXPECT_EQ(LoadRuleCount(Directory(), nullptr), 0);
}

TEST_F(RuleFileTest, ListsPast4095CharactersAreReadWholeUpTo256Records) {
    RuleItem rule;
    for (int i = 0; i < 300; ++i) {
        ActionItem action;
        std::string n = std::to_string(i);
        action.Parse(
            Wide("Talvex,/p/vhxobact.so,Verify,Act" + n + ",PreDo,Undo,data" + n + ",1,2,Name " + n));
        // The list limit is 256: i = 255 returns 256, and i = 256 returns -1.
        ASSERT_EQ(rule.AddAction(action), i < 256 ? i + 1 : -1);
    }
    ASSERT_TRUE(SaveRule(rule, 0, Directory(), wizard));
    // 300 records in the file, as another writer would leave them.
    std::u16string list;
    // The records take 59 to 61 characters, 18190 in all, so ReadText has to double its buffer
    // from 4096 up to 32768.
    for (int i = 0; i < 300; ++i)
        list += Wide("Talvex,/p/vhxobact.so,Verify,Act" + std::to_string(i) + ",PreDo,Undo,data,1,2,Name|");
    ASSERT_GT(list.size(), 4095u * 4);
    Put("Event1", "Actions", "300");
    // Written directly, since a RuleItem cannot hold more than 256 actions.
    WritePrivateProfileStringW(u"Event1", u"ActionList", list.c_str(), Wide(dir / "ObRules.ini").c_str());

    RuleItem read;
    ASSERT_TRUE(LoadRule(read, 0, Directory(), wizard));
    ExpectSameRule(read, rule);
    RuleItem many;
    ASSERT_TRUE(LoadRule(many, 1, Directory(), wizard));
    ASSERT_EQ(many.Actions().Count(), 256u);
    // The first 256 records are kept in file order, so the last one is number 255.
    EXPECT_EQ(many.Actions().At(255).actionFunction, u"Act255");
    EXPECT_EQ(many.Actions().At(255).actionName, u"Name");
}

} // namespace

namespace {

TEST_F(RuleFileTest, AListWhoseFirstRecordBeginsWithAnEmptyTextKeepsItsFields) {
    // The profile reader drops a value's leading blank, the writer's mark of that empty text.
    RuleItem rule = SampleRule(u"A");
    // Format now begins with a blank and a comma. The profile reader returns the value from the
    // comma on, and SplitPieces would skip the empty first piece, so the path would land in
    // pluginName if ReadList did not put the blank back.
    rule.Triggers().At(0).pluginName.clear();
    rule.Actions().At(0).pluginName.clear();
    rule.Notifications().At(0).pluginName.clear();
    ASSERT_TRUE(SaveRule(rule, 0, Directory(), wizard));
    RuleItem read;
    ASSERT_TRUE(LoadRule(read, 0, Directory(), wizard));
    ExpectSameRule(read, rule);
    EXPECT_EQ(read.Triggers().At(0).pluginPath, u"/p/VHQObTrg.so");
}

} // namespace
