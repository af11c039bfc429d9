// A rule in words: the short form of the main list and the summary of the last wizard page, both
// without marks and without office hours.
#include <gtest/gtest.h>
#include "fake_texts.h"
#include "outbreak/rulewizard/ObCatalog.h"

namespace {

// Builds one rule in memory and compares both forms that DescribeRule gives of it. The wizard
// texts hold example values between marks, and the stored data holds the values that replace them.
// The fixture supplies short templates with brackets of different shapes, so that the expected
// text shows which part went through which template.
obrules::RuleItem Rule(bool withNotifications) {
    obrules::RuleItem rule;
    obrules::TriggerItem t;
    t.pluginName = u"P";
    t.pluginPath = u"/p/t.so";
    // The text says 5 and 10 while the stored data says 3 and 60; the description must show 3 and
    // 60.
    t.wizardText = u"<BN>5<EN> mails with one attachment in <BH>10<EH> minutes";
    t.triggerData = u"<BN>3<EN><BH>60<EH>";
    rule.AddTrigger(t);
    if (withNotifications) {
        obrules::NotifyItem n;
        n.pluginName = u"N";
        n.pluginPath = u"/p/n.so";
        n.wizardText = u"mail <BM>x@y<EM> during <BO>1-5,8-16<EO>";
        n.notifyData = u"<BM>admin@example.org<EM>";
        rule.AddNotify(n);
        // The item is reused and still carries the mail data, but this text has no marks for a
        // value to go into.
        n.wizardText = u"page the operator";
        rule.AddNotify(n);
    }
    obrules::ActionItem a;
    a.pluginName = u"R";
    a.pluginPath = u"/p/r.so";
    a.actionName = u"Block all";
    a.delayHours = 1;
    rule.AddAction(a);
    a.actionName = u"Scan";
    // Both parts are set anew, since the item still holds the one-hour delay of the first action.
    a.delayHours = 0;
    a.delayMinutes = 30;
    rule.AddAction(a);
    return rule;
}

class DescribeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        texts.texts.insert({{213, u"When %s, "},
                            {116, u"react: "},
                            {117, u"ask: "},
                            {121, u" and "},
                            {135, u"; then "},
                            {182, u"[%s]"},
                            {210, u"{%s}"},
                            {211, u"(%s)"},
                            {184, u"/"},
                            {188, u"self"},
                            {189, u"operator"},
                            {185, u"/"},
                            {186, u"[%s]"},
                            {194, u"#%s %s after %s:%s"}});
        // Reads the marks, which the fake texts already hold; without them no value could be found
        // or replaced.
        catalog.Tokens().Load(texts);
    }
    // Must stay before the catalogue, which is built from it, as members are initialized in the
    // order they are declared.
    FakeTexts texts;
    rulewiz::ObCatalog catalog{texts};
};

// The short form leaves delays and plug-ins out. The summary numbers the actions from 0, does not
// pad the delay (1:0, 0:30) and names the operator for reaction mode 1.
TEST_F(DescribeTest, ShortAndSummaryForms) {
    obrules::RuleItem rule = Rule(true);
    EXPECT_EQ(
        catalog.DescribeRule(rule, false),
        u"When 3 mails with one attachment in 60 minutes, react: mail admin@example.org during and page the "
        u"operator; then Block all, Scan");
    rule.reactionMode = 1;
    EXPECT_EQ(catalog.DescribeRule(rule, true),
              u"[3 mails with one attachment in 60 minutes]{P}(/p/t.so)/operator/"
              u"[mail admin@example.org during]{N}(/p/n.so)\r\n[page the operator]{N}(/p/n.so); then "
              u"#0 Block all after 1:0{R}(/p/r.so)\r\n#1 Scan after 0:30{R}(/p/r.so)");
}

// The separator before the actions stays even when nothing stands between it and the reaction
// lead.
TEST_F(DescribeTest, WithoutNotificationsTheActionsFollowTheReactionSentence) {
    EXPECT_EQ(catalog.DescribeRule(Rule(false), false),
              u"When 3 mails with one attachment in 60 minutes, react: ; then Block all, Scan");
}

} // namespace
