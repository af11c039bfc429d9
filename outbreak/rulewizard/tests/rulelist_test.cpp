// The main list's rules: where enabling, disabling, copying, adding and moving put them, stamps no
// two rules share, the state files an edit lets go, names, and the save that refuses before it writes.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "fake_texts.h"
#include "outbreak/rulewizard/RwNames.h"
#include "outbreak/rulewizard/RwRuleList.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Rules named by the letters, priorities 1.. in order; a lower-case letter is a disabled rule.
RwRuleList List(const std::string& rules) {
    // The letters have to differ whatever their case, since rules are found again by their
    // upper-case letter. "Abc" gives A enabled with priority 1, B disabled with 2 and C disabled
    // with 3.
    RwRuleList list;
    for (char c : rules) {
        obrules::RuleItem rule;
        rule.displayName = std::u16string(1, static_cast<char16_t>(std::toupper(c)));
        rule.enabled = std::isupper(c) ? 1 : 0;
        size_t at = list.AddNew(rule);
        // Set once more after the add, so that the case of the letter decides the flag whatever
        // AddNew did with it.
        list.At(at).enabled = rule.enabled;
    }
    // AddNew placed them; give them their plain order again.
    for (size_t i = 0; i < list.Count(); ++i)
        list.At(i).priority = 0;
    // The place in the string plus one becomes the priority. Rules are looked up by name because
    // AddNew may have put them in another order than the string's.
    for (char c : rules)
        for (size_t i = 0; i < list.Count(); ++i)
            if (list.At(i).displayName[0] == std::toupper(c))
                list.At(i).priority = static_cast<unsigned>(rules.find(c) + 1);
    list.Sort();
    return list;
}

// "A1 b2": name, lower case when disabled, and priority, in list order.
std::string Order(const RwRuleList& list) {
    // Every entry ends in a blank, the last one too, so the expected texts need that closing
    // blank.
    std::string out;
    for (size_t i = 0; i < list.Count(); ++i) {
        char name = static_cast<char>(list.At(i).displayName[0]);
        out += std::string(1, list.At(i).enabled ? name : static_cast<char>(std::tolower(name))) +
               std::to_string(list.At(i).priority) + " ";
    }
    return out;
}

size_t IndexOf(const RwRuleList& list, char16_t name) {
    for (size_t i = 0; i < list.Count(); ++i)
        if (list.At(i).displayName[0] == name)
            return i;
    // A rule that is not there yields a value no valid index can equal, so the comparison with the
    // command's result fails.
    return SIZE_MAX;
}

TEST(RwRuleListTest, CommandsPlaceRulesByTradingPriorities) {
    // Each command returns the index its rule has afterwards, checked here by name. Disabling A in
    // "ABC" sends it behind the others as a3 while B and C move up; enabling C in "Abc" lifts it
    // over the disabled b to 2. A copy of B goes to the end with priority 3, which C has as well.
    struct Case {
        std::string rules;
        std::function<size_t(RwRuleList&)> command;
        std::string order;
        char16_t selected;
    } cases[] = {
        {"ABC", [](RwRuleList& l) { return l.Disable(0); }, "B1 C2 a3 ", u'A'},
        {"BCa", [](RwRuleList& l) { return l.Enable(2); }, "B1 C2 A3 ", u'A'},
        {"Abc", [](RwRuleList& l) { return l.Enable(2); }, "A1 C2 b3 ", u'C'},
        {"ABC", [](RwRuleList& l) { return l.AddCopy(1, u"D"); }, "A1 B2 C3 D3 ", u'D'},
        {"Abc",
         [](RwRuleList& l) {
             // A new rule goes behind the last enabled one and ahead of the disabled ones: N takes
             // 2, and b and c shift from 2 and 3 to 3 and 4.
             obrules::RuleItem n;
             n.displayName = u"N";
             return l.AddNew(n);
         },
         "A1 N2 b3 c4 ", u'N'},
        {"ABC",
         [](RwRuleList& l) {
             // MoveUp takes the index by reference and leaves it on the moved rule, here going
             // from 2 to 1.
             size_t i = 2;
             EXPECT_TRUE(l.MoveUp(i));
             return i;
         },
         "A1 C2 B3 ", u'C'},
        {"ABC",
         [](RwRuleList& l) {
             // Moves past either end return false and must change neither the order nor the index,
             // or the move down that follows would not end in B1 A2 C3.
             size_t i = 0, last = 2;
             EXPECT_FALSE(l.MoveUp(i));
             EXPECT_FALSE(l.MoveDown(last));
             EXPECT_TRUE(l.MoveDown(i));
             return i;
         },
         "B1 A2 C3 ", u'A'},
    };
    for (const Case& c : cases) {
        RwRuleList list = List(c.rules);
        size_t selected = c.command(list);
        EXPECT_EQ(Order(list), c.order) << c.rules;
        EXPECT_EQ(selected, IndexOf(list, c.selected)) << c.rules;
    }
}

TEST(RwRuleListTest, RulesMadeWithinOneTickGetStampsOfTheirOwn) {
    // The clock stands still, so distinct stamps can come only from the list counting on: the two
    // new rules get ...10 and ...11, the copy ...12.
    RwRuleList list([] { return std::u16string(u"5f3a0c10"); });
    obrules::RuleItem rule;
    list.AddNew(rule);
    list.AddNew(rule);
    list.AddCopy(0, u"copy");
    testsupport::TempDir dir("rwstate");
    // Two files belong to the first rule's stamp and one to the second's. The last has the first
    // stamp but no underscore behind it. Each stream is a temporary, closed before the next line
    // runs.
    for (const char* name : {"5f3a0c10_1.dat", "5f3a0c10_counts.dat", "5f3a0c11_1.dat", "5f3a0c10.dat"})
        std::ofstream(dir / name) << "x";
    // The edited rule keeps its place but gets a fresh stamp, ...13, past those in use, and the
    // files under its former stamp go.
    size_t at = list.Replace(0, list.At(0), Wide(dir.Path()));
    std::vector<std::string> stamps;
    for (size_t i = 0; i < list.Count(); ++i)
        stamps.push_back(Narrow(list.At(i).fingerPrint));
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(stamps, (std::vector<std::string>{"5f3a0c13", "5f3a0c11", "5f3a0c12"}));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        left.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"5f3a0c10.dat", "5f3a0c11_1.dat"}))
        << "only the edited rule's state files go";
}

TEST(RwNamesTest, ListAndWizardChecksAndDefaultNames) {
    const std::vector<std::u16string> names{u"Rule 1", u"Rule 2", u"Rule 3", u"Mail flood"};
    // The caller trims the name before this check. The names include the rule's own, so leaving it
    // as it is counts as taken here, unlike in the wizard's check below.
    EXPECT_EQ(ListNameProblem(TrimBlanks(u"  Mail flood "), names), kNameTaken) << "its own name too";
    EXPECT_EQ(ListNameProblem(TrimBlanks(u"mail flood"), names), 0u) << "the list compares exactly";
    EXPECT_EQ(ListNameProblem(TrimBlanks(u"   "), names), kNameEmpty);

    // The wizard's check trims by itself and ignores case. For an existing rule the unchanged name
    // passes, but the same name in other capitals is taken.
    struct Case {
        bool isNew;
        std::u16string entered;
        unsigned problem;
        std::u16string name;
    } cases[] = {
        {false, u"Mail flood", 0, u"Mail flood"}, // unchanged: no check
        {false, u"MAIL FLOOD", kNameTaken, u"Mail flood"}, {false, u"  Worm  ", 0, u"Worm"},
        {true, u" ", kNameEmpty, u"Mail flood"},           {true, u"rule 2", kNameTaken, u"Mail flood"},
    };
    for (const Case& c : cases) {
        // Starts empty to show that the call fills it either way: with the trimmed entry when
        // accepted, with the current name when refused.
        std::u16string name;
        EXPECT_EQ(SheetNameProblem(c.isNew, u"Mail flood", c.entered, names, name), c.problem)
            << Narrow(c.entered);
        EXPECT_EQ(name, c.name) << Narrow(c.entered);
    }

    // Counting goes on from the number passed in, so 3 leads to "Rule 4" first.
    int counter = 3;
    EXPECT_EQ(DefaultRuleName(u"Rule %s", counter, names), u"Rule 4");
    std::vector<std::u16string> more = names;
    more.push_back(u"rule 4");
    more.push_back(u"Rule 5");
    // Set back because the call changes the counter. "rule 4" blocks 4 despite its small letter
    // and "Rule 5" blocks 5, so the result is 6, and the counter stays on the number used.
    counter = 3;
    EXPECT_EQ(DefaultRuleName(u"Rule %s", counter, more), u"Rule 6");
    EXPECT_EQ(counter, 6);
}

class RwSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loaded as a data file, for its resources only; none of its code runs. A failed load is
        // fatal to the test, so no body runs without the module.
        wizard = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(wizard, nullptr);
    }
    void TearDown() override { FreeLibrary(wizard); }
    // A rule with one trigger and one action, complete enough to be saved, so a refusal comes from
    // what a case changes.
    static obrules::RuleItem Rule(const std::u16string& name, const std::u16string& action) {
        obrules::RuleItem rule;
        rule.displayName = name;
        obrules::TriggerItem t;
        t.triggerName = u"Attachments";
        t.triggerData = u"<BN>3<EN>";
        rule.AddTrigger(t);
        obrules::ActionItem a;
        a.actionName = action;
        rule.AddAction(a);
        return rule;
    }
    bool Written() const { return std::filesystem::exists(dir / "ObRules.ini"); }

    testsupport::TempDir dir{"rwsave"};
    HMODULE wizard = nullptr;
    FakeTexts texts;
};

TEST_F(RwSaveTest, RulesAreRefusedBeforeAnythingIsWritten) {
    // The second rule is at fault in each case: the same action as the first, a comma in an action
    // name, or a bar in the notification data. The message names both rules for the clash, and the
    // rule with the offending text for the others.
    struct Case {
        std::u16string secondAction;
        std::function<void(obrules::RuleItem&)> change;
        ShownMessage shown;
    } cases[] = {
        {u"Block all", nullptr, {304, {u"one", u"two"}, MB_OK | MB_ICONERROR}},
        {u"Block, then scan",
         nullptr,
         {kTextBreaksRecord, {u"two", u"Block, then scan"}, MB_OK | MB_ICONERROR}},
        {u"Scan",
         [](obrules::RuleItem& r) {
             obrules::NotifyItem n;
             n.notifyData = u"<BM>a@b|c@d<EM>";
             r.AddNotify(n);
         },
         {kTextBreaksRecord, {u"two", u"<BM>a@b|c@d<EM>"}, MB_OK | MB_ICONERROR}},
    };
    for (const Case& c : cases) {
        RwRuleList list;
        list.AddNew(Rule(u"one", u"Block all"));
        size_t second = list.AddNew(Rule(u"two", c.secondAction));
        // An empty std::function throws when called, so cases without a change skip it.
        if (c.change)
            c.change(list.At(second));
        // The fixture's texts serve all cases, so messages of the case before must go first.
        texts.shown.clear();
        EXPECT_EQ(list.Save(Wide(dir.Path()), wizard, texts), 0);
        EXPECT_EQ(texts.shown, std::vector<ShownMessage>{c.shown});
        // The first rule alone would be fine, yet it is not written either: one bad rule stops the
        // whole save. The directory is shared by the cases, so a file left by one would fail the
        // later ones too.
        EXPECT_FALSE(Written());
    }
}

TEST_F(RwSaveTest, SavedRulesReadBackInTheirOrder) {
    RwRuleList list;
    list.AddNew(Rule(u"one", u"Block all"));
    list.AddNew(Rule(u"two", u"Scan"));
    // Puts "one" behind "two", so the file has to carry an order other than that of adding.
    list.Disable(0);
    ASSERT_EQ(list.Save(Wide(dir.Path()), wizard, texts), 1);
    EXPECT_TRUE(texts.shown.empty());
    RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(dir.Path()), wizard));
    // Fatal on a wrong count, since the lines below index both rules.
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back.At(0).displayName, u"two");
    EXPECT_EQ(back.At(1).displayName, u"one");
    EXPECT_EQ(back.At(1).enabled, 0);
    // The stamp must survive the round trip, because a rule's state files are found by it.
    EXPECT_EQ(back.At(1).fingerPrint, list.At(1).fingerPrint);
    EXPECT_EQ(back.At(0).Actions().At(0).actionName, u"Scan");
}

} // namespace
