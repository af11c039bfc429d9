// A rule's firing, escalation, operator prompts and take-back against scripted modules and dialogs
// on an injected clock: what each step calls and logs.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "outbreak/service/ObRuleRuntime.h"

namespace {

// Good for ASCII only, which is all that the scripted names and texts hold.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Records every call as a line; PreDo, Do and Undo answer from their tables.
class ScriptedPorts : public ObRulePorts {
  public:
    // The clock in milliseconds. It moves only when a test moves it, so limits can be checked to
    // the millisecond.
    DWORD now = 1000;
    bool outside = false;
    // An action missing from a table gets the plain course: PreDo answers 1 and lets it run, Do
    // answers 0, and there is an Undo.
    std::map<size_t, DWORD> preDo, doResult;
    std::map<size_t, bool> hasUndo;
    // The scripted operator: Confirm returns this answer and hands over the rows in choose,
    // whatever was offered.
    ObConfirm answer = ObConfirm::Ok;
    std::vector<size_t> choose;
    std::vector<std::string> calls;
    std::vector<int> logged;

    DWORD Now() override { return now; }
    void Log(int id, bool error, const std::vector<std::u16string>& inserts) override {
        logged.push_back(error ? -id : id);
        std::string line = (error ? "E" : "I") + std::to_string(id);
        for (const auto& i : inserts)
            line += " " + Narrow(i);
        calls.push_back(line);
    }
    bool OutsideOfficeHours() override { return outside; }
    ObCallResult PreDo(size_t a) override {
        calls.push_back("PreDo " + std::to_string(a));
        return {false, preDo.count(a) ? preDo[a] : 1};
    }
    ObCallResult Do(size_t a, size_t stream) override {
        // The stream is recorded beside the action because it tells which file the action works
        // with; the two numbers are the same in every list expected below.
        calls.push_back("Do " + std::to_string(a) + " stream " + std::to_string(stream));
        return {false, doResult.count(a) ? doResult[a] : 0};
    }
    // Leaves no line, like the clock, HasUndo and the trigger result calls, so the expected lists
    // say nothing about when these are called.
    void SaveActionStream(size_t) override {}
    bool HasUndo(size_t a) override { return hasUndo.count(a) ? hasUndo[a] : true; }
    ObCallResult Undo(size_t a, DWORD r) override {
        calls.push_back("Undo " + std::to_string(a) + " " + std::to_string(r));
        return {};
    }
    void DropActionStream(size_t a) override { calls.push_back("Drop " + std::to_string(a)); }
    void UnlockTriggerResult() override {}
    ObCallResult ResetTrigger() override {
        calls.push_back("ResetData");
        return {};
    }
    void FreeTriggerResult() override {}
    void Notify(int title, const std::u16string& text, DWORD code) override {
        calls.push_back("Notify " + std::to_string(title) + " " + std::to_string(code) + " " + Narrow(text));
    }
    std::u16string Text(int id, const std::vector<std::u16string>& inserts) override {
        // A text is T, the last digit of its id and the inserts after slashes: an id ending in 4
        // with A and SRV gives "T4/A/SRV". Ids with the same last digit look alike.
        std::u16string t = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
        for (const auto& i : inserts)
            t += u"/" + i;
        return t;
    }
    std::u16string ComputerName() override { return u"SRV"; }
    std::u16string LocalTimeText() override { return u"Mon Dec 28 01:00:00 2026"; }
    ObConfirm Confirm(const std::vector<size_t>& offered, std::vector<size_t>* chosen) override {
        std::string line = "Confirm";
        for (size_t i : offered)
            line += " " + std::to_string(i);
        calls.push_back(line);
        *chosen = choose;
        return answer;
    }
    void ShowActionsInformation() override { calls.push_back("Information"); }

    // Hands over the calls and empties the list, so each check sees only what happened since the
    // one before.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// One action per delay, named act0, act1 and so on; the single digit allows for ten. A delay is a
// pair of hours and minutes, and it is the wait that follows its own action before the next one is
// due.
ObRuleSettings Settings(bool automatic, std::vector<std::pair<int, int>> delays) {
    ObRuleSettings s;
    s.displayName = u"A";
    s.reactionMode = automatic;
    s.triggerName = u"IdAtt";
    for (size_t i = 0; i < delays.size(); ++i)
        s.actionNames.push_back(u"act" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    s.delays = delays;
    return s;
}

using Calls = std::vector<std::string>;

TEST(ObRuleRuntimeTest, AutomaticRulesEscalateAfterTheirDelayAndUndoFromTheLast) {
    ScriptedPorts ports;
    ObRuleRuntime rule(Settings(true, {{0, 0}, {0, 1}, {0, 0}}), ports, ObTiming{});
    // A Do result with which an automatic rule leaves out the action's Undo; the take-back below
    // shows it for act1.
    ports.doResult[1] = 0x80000001u;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I984 A", "PreDo 0", "I1011 act0 A", "Do 0 stream 0", "I987 act0 A"}));
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I985 A"})) << "a delay of 0 needs the clock to move";
    ports.now += 1;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(),
              (Calls{"I985 A", "I986 A", "PreDo 1", "I1011 act1 A", "Do 1 stream 1", "I987 act1 A"}));
    // act1 ran at 1001 and its delay is 0 h 1 min, so 61001 is exactly a minute later. The time
    // passed must be greater than the delay, so act2 runs at 61002.
    ports.now += 60000;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I985 A"})) << "0 h 1 min: not yet after exactly a minute";
    ports.now += 1;
    rule.OnDo(false);
    // The same six lines as for act1, now for act2.
    EXPECT_EQ(ports.Take().size(), 6u);
    ports.now += 1;
    rule.OnDo(false);
    // The last action has a delay too: the no-further-action message goes out once that has
    // passed, not together with the action.
    EXPECT_EQ(ports.Take(),
              (Calls{"I985 A", "Notify 1003 2100 T4/A/SRV/Mon Dec 28 01:00:00 2026", "I988 A"}));
    EXPECT_EQ(rule.State().allDone, 1u);
    rule.OnDo(true);
    EXPECT_EQ(ports.Take(), (Calls{"I985 A"})) << "all done: even a forced call does nothing";

    rule.OnUndo(false);
    // Taken back from the last action to the first, the reverse of the order in which they ran.
    EXPECT_EQ(ports.Take(), (Calls{"I989 A", "I991 act2", "Undo 2 0", "E1007 act2", "Drop 2", "I991 act1",
                                   "Drop 1", "I991 act0", "Undo 0 0", "E1007 act0", "Drop 0"}))
        << "0x80000001 skips Undo but still drops the file";
    EXPECT_EQ(rule.State().fired, 0u);
    EXPECT_EQ(rule.State().actionIndex, 0u);
    rule.OnUndo(true);
    EXPECT_TRUE(ports.Take().empty()) << "not fired: nothing to take back";
}

TEST(ObRuleRuntimeTest, APreDoThatRefusesIsNeverDueAndOnlyAForcedCallEscalates) {
    ScriptedPorts ports;
    ObRuleRuntime rule(Settings(true, {{0, 0}, {0, 0}}), ports, ObTiming{});
    // A PreDo answer of 0 refuses the action: Do is not called and error 1001 is logged in place
    // of 1011.
    ports.preDo[0] = 0;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I984 A", "PreDo 0", "E1001 act0"}));
    // Nearly three hours pass against a delay of 0, and still act1 is not due, because act0 never
    // ran.
    ports.now += 10000000;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I985 A"}));
    rule.OnDo(true);
    EXPECT_EQ(ports.Take(),
              (Calls{"I985 A", "I986 A", "PreDo 1", "I1011 act1 A", "Do 1 stream 1", "I987 act1 A"}));
    // act0 was refused, so its take-back logs error 1002 and calls neither Undo nor Drop. The
    // argument true adds the trigger's ResetData at the end, which the take-backs with false do
    // not have.
    rule.OnUndo(true);
    EXPECT_EQ(ports.Take(), (Calls{"I989 A", "I991 act1", "Undo 1 0", "E1007 act1", "Drop 1", "I991 act0",
                                   "E1002 act0", "ResetData"}));
}

TEST(ObRuleRuntimeTest, ARuleWithoutActionsSendsTheNoFurtherActionMessage) {
    ScriptedPorts ports;
    ObRuleSettings s = Settings(true, {});
    s.generateReport = false;
    ObRuleRuntime rule(s, ports, ObTiming{});
    // With no action to run, the first call goes straight to the final message and marks the rule
    // as all done, without waiting for the clock.
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"Notify 1003 2100 T4/A/SRV/Mon Dec 28 01:00:00 2026"}))
        << "information is logged only with GenerateReport on";
    EXPECT_EQ(rule.State().allDone, 1u);
}

TEST(ObRuleRuntimeTest, OperatorModeAsksAtMostOncePerGapAndRunsTheChosenActionsEachInItsOwnFile) {
    ScriptedPorts ports;
    ObRuleRuntime rule(Settings(false, {{0, 0}, {0, 0}, {0, 0}}), ports, ObTiming{});
    // Two of the three actions are chosen, leaving a gap, so that the stream of act2 shows as 2
    // and not as the next free number.
    ports.choose = {0, 2};
    ports.doResult[2] = 0x80000001u;
    rule.OnDo(true);
    EXPECT_EQ(ports.Take(), (Calls{})) << "an escalation request in operator mode is ignored";
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I1009 A", "I982 A", "Notify 1023 2101 T2/SRV/A", "Confirm 0 1 2",
                                   "PreDo 0", "I1011 act0 A", "Do 0 stream 0", "I987 act0 A", "PreDo 2",
                                   "I1011 act2 A", "Do 2 stream 2", "I987 act2 A"}));
    // The operator was asked at 1000. The gap is 300000 ms, so the call at 300999 logs only that
    // the rule still holds, and the one at 301000 asks again.
    ports.now += 299999;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I1010 A"}));
    ports.now += 1;
    // Actions 0 and 2 have been performed, so only 1 is offered now.
    ports.choose = {1};
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I1010 A", "I982 A", "Notify 1023 2101 T2/SRV/A", "Confirm 1", "PreDo 1",
                                   "I1011 act1 A", "Do 1 stream 1", "I987 act1 A"}));
    ports.now += 300000;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I1010 A", "I982 A", "Notify 1023 2101 T2/SRV/A", "I983 A", "Information",
                                   "Notify 1003 2100 T4/A/SRV/Mon Dec 28 01:00:00 2026", "I988 A"}))
        << "every action chosen: the information dialog and the no-further-action message";

    // Taken back by index from the highest, not by the order performed, which was 0, 2, 1. The
    // 2147483649 passed to Undo is 0x80000001 in decimal.
    rule.OnUndo(false);
    EXPECT_EQ(ports.Take(),
              (Calls{"I990 A", "I991 act2", "Undo 2 2147483649", "E1007 act2", "Drop 2", "I991 act1",
                     "Undo 1 0", "E1007 act1", "Drop 1", "I991 act0", "Undo 0 0", "E1007 act0", "Drop 0"}))
        << "in operator mode Undo is called whatever the result";
    // A single millisecond is far less than the gap, so being asked here shows that the take-back
    // also cleared the time of the last question.
    ports.now += 1;
    // Cancel wins over choose, which still holds action 1: nothing is performed.
    ports.answer = ObConfirm::Cancel;
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I1009 A", "I982 A", "Notify 1023 2101 T2/SRV/A", "Confirm 0 1 2"}))
        << "after a take-back the operator is asked at once";
}

TEST(ObRuleRuntimeTest, OutsideOfficeHoursAnOperatorRuleReactsByItself) {
    ScriptedPorts ports;
    // An operator rule that fires outside office hours logs 1000 and then takes the automatic
    // course, without a notification or a question.
    ports.outside = true;
    ObRuleRuntime rule(Settings(false, {{0, 0}}), ports, ObTiming{});
    rule.OnDo(false);
    EXPECT_EQ(ports.Take(),
              (Calls{"I1000 A", "I984 A", "PreDo 0", "I1011 act0 A", "Do 0 stream 0", "I987 act0 A"}));
    // Office hours begin before the take-back. It still logs 989 as an automatic rule does, not
    // the 990 of operator mode.
    ports.outside = false;
    rule.OnUndo(false);
    EXPECT_EQ(ports.Take(), (Calls{"I989 A", "I991 act0", "Undo 0 0", "E1007 act0", "Drop 0"}))
        << "the mode stays what it was when the rule fired";
}

TEST(ObRuleRuntimeTest, TheConditionNeedsEveryReadyTriggerToAnswerExactlyOne) {
    // No ready trigger means no condition; a plain check that all answers are 1 would hold for an
    // empty list.
    EXPECT_FALSE(ObRuleRuntime::ConditionHolds({}));
    EXPECT_TRUE(ObRuleRuntime::ConditionHolds({1}));
    // The answer must be 1 itself: a 2 beside it is not taken as true and spoils the whole
    // condition.
    EXPECT_FALSE(ObRuleRuntime::ConditionHolds({1, 2}));
    EXPECT_FALSE(ObRuleRuntime::ConditionHolds({0}));
}

} // namespace
