// The action picker's filter and checks and the action list's checks before an action joins a rule.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "fake_texts.h"
#include "outbreak/rulewizard/RwActionChecks.h"
#include "testsupport/win_instance.h"
#include "testsupport/wide_text.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

// Runs the filter and the checks without a window: FakeTexts keeps each message with its inserts
// and button type, and gives back the queued answers as the user's buttons. The filter test reads
// its actions from ini files through ObCatalog, the others build their items in memory. An answer
// is taken by whichever message comes next, so the order of calls and of queued answers must
// agree.
TEST(RwActionChecksTest, ThePickerOffersWhatFitsTheTrigger) {
    testsupport::WinInstance root;
    // The library only has to exist; a plug-in whose library is missing is not taken into the
    // catalogue.
    std::ofstream(root.Path("lib.so")) << "x";
    std::ofstream(root.Path("Outbreak.ini"))
        << "[Products]\nProductsIndex=P\nProductP=" << root.Path("p.ini") << "\n";
    // Type 1 goes with each trigger type tried except 0. Action 4 has no type and is offered
    // nowhere, not even for trigger type 0, where a plain comparison of equal types could let it
    // through.
    std::ofstream(root.Path("p.ini"))
        << "[PlugIns]\nPlugIn1=" << root.Path("lib.so")
        << "\n[PlugIn1]\nActionCount=4\n0409ActionName1=Any\n0409TriggerType1=1\n"
           "0409ActionName2=Two\n0409TriggerType2=2\n0409ActionName3=Three\n"
           "0409TriggerType3=3\n0409ActionName4=Untyped\n";
    FakeTexts texts;
    ObCatalog catalog(texts);
    ASSERT_EQ(catalog.Load(Wide(root.Path("Outbreak.ini"))), 1);
    struct Case {
        int triggerType;
        std::string offered;
    } cases[] = {{2, "Any Two "}, {3, "Any Three "}, {5, "Any "}, {0, ""}};
    for (const Case& c : cases) {
        obrules::TriggerItem trigger;
        trigger.type = c.triggerType;
        std::string offered;
        for (const obrules::ActionItem* a : FittingActions(catalog, trigger))
            offered += std::string(a->actionName.begin(), a->actionName.end()) + " ";
        EXPECT_EQ(offered, c.offered) << c.triggerType;
    }
}

// With delays on, hours run from 0 to 83 and minutes from 0 to 59, and 0:00 is refused with 151.
// Message 308 names the limit that was passed: 84:00 gives 83, 83:60 gives 59. With delays off,
// 0:00 is accepted. Severity 1 adds question 158, and a No leaves nothing picked.
TEST(RwActionChecksTest, PickerChecksTheDelayTheSelectionAndTheSeverity) {
    obrules::ActionItem block;
    block.actionName = u"BlockAll";
    block.severity = 1;
    obrules::ActionItem scan = block;
    scan.actionName = u"Scan";
    scan.severity = 5;
    struct Case {
        const obrules::ActionItem* selected;
        bool delays;
        int hours, minutes;
        std::deque<int> answers;
        std::vector<ShownMessage> shown;
        bool picked;
    } cases[] = {
        {&scan, true, 84, 0, {}, {{308, {u"83"}, MB_OK | MB_ICONWARNING}}, false},
        {&scan, true, 83, 60, {}, {{308, {u"59"}, MB_OK | MB_ICONWARNING}}, false},
        {&scan, true, 0, 0, {}, {{151, {}, MB_OK | MB_ICONWARNING}}, false},
        {&scan, false, 0, 0, {}, {}, true},
        {&scan, true, 83, 59, {}, {}, true},
        {nullptr, true, 1, 0, {}, {{150, {}, MB_OK | MB_ICONINFORMATION}}, false},
        {&block, true, 1, 0, {IDNO}, {{158, {u"BlockAll"}, MB_YESNO | MB_ICONWARNING}}, false},
        {&block, true, 1, 0, {IDYES}, {{158, {u"BlockAll"}, MB_YESNO | MB_ICONWARNING}}, true},
    };
    for (const Case& c : cases) {
        FakeTexts texts;
        texts.answers = c.answers;
        std::optional<obrules::ActionItem> picked =
            PickAction(texts, c.selected, c.delays, c.hours, c.minutes);
        EXPECT_EQ(texts.shown, c.shown) << c.hours << ":" << c.minutes;
        ASSERT_EQ(picked.has_value(), c.picked) << c.hours << ":" << c.minutes;
        // Only here is c.selected dereferenced: the case with a null selection expects no pick,
        // and the ASSERT above ends the test if one comes.
        if (picked) {
            EXPECT_EQ(picked->actionName, c.selected->actionName);
            EXPECT_EQ(picked->delayHours, c.hours);
            EXPECT_EQ(picked->delayMinutes, c.minutes);
        }
    }
}

// A duplicate is the action name together with its plug-in, written as in the list: "Update
// (Talvex)" is refused with 157, while "Update (Other)" does not stand in the way.
TEST(RwActionChecksTest, AnActionIsAddedOnceAndItsWarningAsked) {
    obrules::ActionItem a;
    a.actionName = u"Update";
    a.pluginName = u"Talvex";
    a.warnPrompt = u"Updating takes the server down for a while.";
    FakeTexts texts;
    EXPECT_FALSE(MayAddAction(texts, {u"Update (Talvex)"}, a));
    EXPECT_TRUE(MayAddAction(texts, {u"Update (Other)"}, a));
    a.warn = 1;
    // Queued only now, because the duplicate message above would have taken the first answer. The
    // warning text was set before, yet was not asked while warn was unset.
    texts.answers = {IDNO, IDYES};
    EXPECT_FALSE(MayAddAction(texts, {}, a));
    EXPECT_TRUE(MayAddAction(texts, {}, a));
    EXPECT_EQ(texts.shown, (std::vector<ShownMessage>{{157, {}, MB_OK | MB_ICONINFORMATION},
                                                      {0, {a.warnPrompt}, MB_YESNO | MB_ICONINFORMATION},
                                                      {0, {a.warnPrompt}, MB_YESNO | MB_ICONINFORMATION}}));
}

// The same rule grows from empty to mail to mail with office hours, so the mark <BO> in the stored
// data is what turns the answer. Reaction mode 1 is enough without any notification.
TEST(RwActionChecksTest, DelaysApplyWhenTheOperatorIsAskedOrOfficeHoursAreKept) {
    FakeTexts texts;
    RwTokens tokens;
    tokens.Load(texts);
    obrules::RuleItem rule;
    EXPECT_FALSE(DelaysApply(rule, tokens));
    obrules::NotifyItem mail;
    mail.notifyData = u"<BM>a@b<EM>";
    rule.AddNotify(mail);
    EXPECT_FALSE(DelaysApply(rule, tokens));
    obrules::NotifyItem hours;
    hours.notifyData = u"<BO>1-5,8-16<EO>";
    rule.AddNotify(hours);
    EXPECT_TRUE(DelaysApply(rule, tokens));
    obrules::RuleItem asking;
    asking.reactionMode = 1;
    EXPECT_TRUE(DelaysApply(asking, tokens));
}

} // namespace
