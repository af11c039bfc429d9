// Records of the rule file parsed and formatted: blank fields keep their positions, the action name
// has no minimum width, the repeated data-verify field wins, texts are cut to their place; item
// equality and the comparison of two rules' reactions.
#include <gtest/gtest.h>
#include <string>
#include "outbreak/rules/ObItems.h"
#include "outbreak/rules/ObRuleItem.h"

using namespace obrules;

namespace {

TEST(ObItemsTest, RecordsParseAndFormatAsTheFileHoldsThem) {
    TriggerItem trigger;
    // Fifteen fields with the third blank; fields 5 and 13 both name the verify function, so
    // Format writes the winning Verify2 in both places.
    trigger.Parse(
        u"Plug,/p/VHQObTrg.so, ,Wiz,Verify,Pre,Init,Check,Uninit,New,Show,Reset,Verify2,<BN>3<EN>,2");
    EXPECT_EQ(trigger.pluginPath, u"/p/VHQObTrg.so");
    EXPECT_EQ(trigger.triggerName, u"") << "a blank piece is an empty text that keeps its position";
    EXPECT_EQ(trigger.wizardText, u"Wiz");
    EXPECT_EQ(trigger.dataVerifyFunction, u"Verify2") << "field 13 wins over field 5";
    EXPECT_EQ(trigger.resetDataFunction, u"Reset");
    EXPECT_EQ(trigger.triggerData, u"<BN>3<EN>");
    EXPECT_EQ(trigger.type, 2);
    EXPECT_EQ(trigger.Format(),
              u"Plug,/p/VHQObTrg.so, ,Wiz,Verify2,Pre,Init,Check,Uninit,New,Show,Reset,Verify2,<BN>3<EN>,2|");

    TriggerItem two;
    // Only two fields are present, so the rest keep the values of a new item.
    two.Parse(u"Plug,lib.so");
    EXPECT_EQ(two.pluginName, u"Plug");
    EXPECT_EQ(two.pluginPath, u"lib.so");
    EXPECT_TRUE(two.triggerName.empty() && two.triggerData.empty());
    EXPECT_EQ(two.type, 0);

    ActionItem action;
    // The trailing comma leaves an empty tenth piece, which is skipped, so the name stays empty.
    // Format writes that name as nothing, not as the blank used for other empty texts.
    action.Parse(u"Plug,/p/vhxobact.so,Verify,Act,PreDo,Undo, ,7x,-2,");
    EXPECT_EQ(action.undoFunction, u"Undo");
    EXPECT_EQ(action.actionData, u"");
    EXPECT_EQ(action.delayHours, 7) << "a number ends at its first other character";
    EXPECT_EQ(action.delayMinutes, -2);
    EXPECT_EQ(action.actionName, u"");
    EXPECT_EQ(action.Format(), u"Plug,/p/vhxobact.so,Verify,Act,PreDo,Undo, ,7,-2,|")
        << "an empty name ends in ,|";
    ActionItem named;
    named.Parse(u"P,L,V,A,D,U,data,0,5,BlockAll,extra,fields");
    EXPECT_EQ(named.actionName, u"BlockAll") << "pieces past the tenth are ignored";
    EXPECT_EQ(named.Format(), u"P,L,V,A,D,U,data,0,5,BlockAll|");

    // Seven empty texts, each written as one blank so that no position is lost when the record is
    // split again.
    EXPECT_EQ(NotifyItem().Format(), u" , , , , , , |");
    NotifyItem notify;
    // Dropping the empty fourth piece moves Wiz into the fourth field and leaves exactly seven.
    notify.Parse(u"P,L,Office hours,,Wiz,V,ALERT_DoNotify,<BO>MON8-16;<EO>");
    EXPECT_EQ(notify.wizardText, u"Wiz") << "an empty piece is skipped, unlike a blank one";
    EXPECT_EQ(notify.notifyData, u"<BO>MON8-16;<EO>");

    TriggerItem cut;
    // The path and the wizard text have different limits, 259 and 511 characters.
    cut.Parse(u"P," + std::u16string(300, u'a') + u",N," + std::u16string(600, u'w'));
    EXPECT_EQ(cut.pluginPath.size(), 259u);
    EXPECT_EQ(cut.wizardText.size(), 511u);
    TriggerItem unchanged = cut;
    unchanged.Parse(u"");
    EXPECT_EQ(unchanged.pluginPath, cut.pluginPath) << "an empty record changes nothing";
}

TEST(ObItemsTest, ItemsCompareEqualWhereOneSideIsEmptyAndReactionsComparePairByPair) {
    TriggerItem a, b;
    a.Parse(u"P,L,Name,Wiz,V");
    b.Parse(u"P,L, ,Wiz,V");
    EXPECT_TRUE(a == b) << "empty on one side";
    b.wizardText = u"Other";
    EXPECT_FALSE(a == b);
    // The record of a had only five fields, so its type is the default 0, which accepts 0 and 1
    // but not 2.
    EXPECT_TRUE(a.Accepts(1));
    EXPECT_TRUE(a.Accepts(0));
    EXPECT_FALSE(a.Accepts(2));

    ActionItem x, y;
    x.Parse(u"P,L,V,A,D,U, ,0,5,Name");
    y = x;
    EXPECT_TRUE(x == y);
    // A zero is not treated like an empty text: 0 hours and 1 hour differ.
    y.delayHours = 1;
    EXPECT_FALSE(x == y) << "delay hours differ";

    RuleItem one, other;
    one.AddTrigger(a);
    other.AddTrigger(a);
    one.AddAction(x);
    EXPECT_EQ(one.CompareReactions(other), 1) << "action counts differ";
    other.AddAction(x);
    other.displayName = u"another name";
    other.AddNotify(NotifyItem());
    EXPECT_EQ(one.CompareReactions(other), 0) << "names and notifications are not compared";
    // At returns a reference into the list, so this changes the stored item and not x.
    other.Actions().At(0).delayHours = 3;
    EXPECT_EQ(one.CompareReactions(other), 1);
}

TEST(ObItemsTest, AssignKeepsTheStampACopyGetsItsOwnAndListsHoldAtMost256) {
    RuleItem source;
    source.fingerPrint = u"source";
    source.displayName = u"A";
    source.reactionMode = 1;
    source.AddTrigger(TriggerItem());
    RuleItem target;
    target.fingerPrint = u"target";
    // An action that source lacks, to show that Assign clears the lists and does not append.
    target.AddAction(ActionItem());
    target.Assign(source);
    EXPECT_EQ(target.fingerPrint, u"target");
    EXPECT_EQ(target.displayName, u"A");
    EXPECT_EQ(target.reactionMode, 1);
    EXPECT_EQ(target.Triggers().Count(), 1u);
    EXPECT_EQ(target.Actions().Count(), 0u) << "the lists are refilled";
    RuleItem copy(source);
    // A stamp is hexadecimal, so a newly made one can never read "source".
    EXPECT_NE(copy.fingerPrint, u"source");
    EXPECT_FALSE(copy.fingerPrint.empty());
    EXPECT_EQ(copy.displayName, u"A");

    RuleItem full;
    // Each Add returns the new count, so the 256th gives 256 and the next call is refused.
    for (int i = 1; i <= 256; ++i)
        ASSERT_EQ(full.AddNotify(NotifyItem()), i);
    EXPECT_EQ(full.AddNotify(NotifyItem()), -1);
    NotifyItem out;
    out.notifyName = u"kept";
    // Indexes run from 0 to 255; a failed Get leaves out as it was, while the last valid one
    // overwrites "kept" with the empty name.
    EXPECT_FALSE(full.Notifications().Get(256, out));
    EXPECT_EQ(out.notifyName, u"kept");
    EXPECT_TRUE(full.Notifications().Get(255, out));
    EXPECT_EQ(out.notifyName, u"");
}

} // namespace
