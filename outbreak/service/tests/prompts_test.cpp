// What the operator's dialogs offer and what each answer does to the rule.
#include <gtest/gtest.h>
#include "outbreak/service/ObPrompts.h"

namespace {

const std::vector<std::u16string> kActions = {u"BlockAll", u"IncScan", u"DATUpdate"};

TEST(ObConfirmPromptTest, OffersOnlyTheUnconfirmedActionsAndMapsRowsBack) {
    ObConfirmPrompt prompt(u"Rule A", kActions, {0, 2, 7});
    EXPECT_EQ(prompt.RuleName(), u"Rule A");
    EXPECT_EQ(prompt.Rows(), (std::vector<std::u16string>{u"BlockAll", u"DATUpdate"}))
        << "index 7 names no action";
    struct Case {
        std::vector<size_t> rows;
        bool accepted;
        std::vector<size_t> chosen;
    } cases[] = {
        {{}, false, {}},           // nothing selected: the warning, the dialog stays
        {{5}, false, {}},          // a row past the list selects nothing
        {{1}, true, {2}},          // row 1 is action 2
        {{1, 0, 1}, true, {0, 2}}, // repeated rows count once, in action order
    };
    for (const Case& c : cases) {
        std::vector<size_t> chosen = {99};
        EXPECT_EQ(prompt.Accept(c.rows, &chosen), c.accepted);
        EXPECT_EQ(chosen, c.accepted ? c.chosen : std::vector<size_t>{99})
            << "a refused OK leaves the choice alone";
    }
    EXPECT_TRUE(ObConfirmPrompt(u"Rule A", kActions, {}).NothingLeft());
    EXPECT_FALSE(prompt.NothingLeft());
}

TEST(ObStatusDialogTest, ChoicesFollowTheRuleStateAtApply) {
    using E = ObRuleEvent;
    using C = ObStatusChoice;
    EXPECT_FALSE(StatusViewOf(false, true).takeBackEnabled);
    EXPECT_FALSE(StatusViewOf(true, false).escalateEnabled);
    ObStatusView firing = StatusViewOf(true, true);
    EXPECT_TRUE(firing.nothingEnabled && firing.takeBackEnabled && firing.escalateEnabled &&
                firing.applyEnabled);
    struct Case {
        C choice;
        bool fired, automatic;
        ObEventChange change;
    } cases[] = {
        {C::EscalateNow, true, true, {{E::Undo, E::Do}, {E::AutoEscalate}}},
        {C::TakeBack, true, false, {{E::Do, E::AutoEscalate}, {E::UndoByOperator}}},
        {C::Nothing, true, true, {}},
        // The rule ended while the dialog was open: it is not fired again by an escalation.
        {C::EscalateNow, false, true, {}},
        {C::TakeBack, false, true, {}},
        // Operator mode has no timed escalation to force.
        {C::EscalateNow, true, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusApply(c.choice, c.fired, c.automatic), c.change)
            << int(c.choice) << " fired " << c.fired << " automatic " << c.automatic;
}

} // namespace
