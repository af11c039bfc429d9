// The reaction page's sentence as a table of ticked items and modes, and the data each ticked
// notification stores from the link control's table.
#include <gtest/gtest.h>
#include "fake_texts.h"
#include "outbreak/rulewizard/RwReaction.h"

using namespace rulewiz;

namespace {

// Feeds ComposeReactionText and NotificationData from plain tables, so no dialog or link control
// is needed. The four items cover a text with a mail value, an alert, a text without marks and the
// office hours. ComposeReactionText changes the ticks it is given as well as returning the
// sentence, so both are compared.
class ReactionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        texts.texts.insert({{116, u"React: "}, {117, u"Ask: "}, {121, u" and "}, {313, u"alert"}});
        tokens.Load(texts);
    }
    // Takes one character for each of the four items, x for ticked; a shorter string would be read
    // past its end.
    std::vector<ReactionItem> Items(const std::string& ticks) const {
        std::vector<ReactionItem> items{{u"Mail", u"mail <BM>x@y<EM>"},
                                        {u"Alert", u"send an alert"},
                                        {u"Page", u"page someone"},
                                        {u"Hours", u"during <BO>1-5,8-16<EO>"}};
        for (size_t i = 0; i < items.size(); ++i)
            items[i].ticked = ticks[i] == 'x';
        return items;
    }
    FakeTexts texts;
    RwTokens tokens;
};

// At least one item besides the office hours must be ticked; otherwise the first is ticked and 149
// shown, unless the page is being set up for a new rule. In mode 1 the office hours are unticked
// with 127. A ticked text without marks, such as "page someone", adds nothing to the sentence but
// counts as a tick.
TEST_F(ReactionTest, TheSentenceFollowsTheTicksAndTheMode) {
    struct Case {
        std::string ticks;
        int mode;
        // The sentence shown before, from which values already entered are kept: me@z stays
        // instead of the default x@y.
        std::u16string previous;
        bool firstOfNew, initializing;
        std::u16string text;
        std::string ticksAfter;
        std::vector<unsigned> shown;
    } cases[] = {
        {"x..x", 0, u"", false, false, u"React: mail <BM>x@y<EM> and during <BO>1-5,8-16<EO>", "x..x", {}},
        {"x...", 0, u"React: mail <BM>me@z<EM>", false, false, u"React: mail <BM>me@z<EM>", "x...", {}},
        {"x..x", 1, u"", false, false, u"Ask: mail <BM>x@y<EM>", "x...", {127}},
        {"xx..", 0, u"", false, false, u"React: mail <BM>x@y<EM> and send an alert", "xx..", {}},
        {"..x.", 0, u"", false, false, u"React: ", "..x.", {}},
        {"....", 0, u"", false, false, u"React: mail <BM>x@y<EM>", "x...", {149}},
        {"...x", 0, u"", false, false, u"React: mail <BM>x@y<EM> and during <BO>1-5,8-16<EO>", "x..x", {149}},
        {"....", 0, u"", true, true, u"React: mail <BM>x@y<EM>", "x...", {}},
    };
    for (const Case& c : cases) {
        std::vector<ReactionItem> items = Items(c.ticks);
        // The texts are shared by all cases, so messages of the case before must go.
        texts.shown.clear();
        EXPECT_EQ(ComposeReactionText(tokens, texts, items, c.mode, c.previous, c.firstOfNew, c.initializing),
                  c.text)
            << c.ticks << " mode " << c.mode;
        std::string after;
        for (const ReactionItem& i : items)
            after += i.ticked ? 'x' : '.';
        EXPECT_EQ(after, c.ticksAfter) << c.ticks << " mode " << c.mode;
        EXPECT_EQ(texts.ShownIds(), c.shown) << c.ticks << " mode " << c.mode;
    }
}

TEST_F(ReactionTest, EachNotificationStoresItsLinkValue) {
    // The first office-hours slot has its flag unset and is passed over, so 1-5,8-16 is stored and
    // not 1-5.
    const std::vector<LinkSlot> slots{{kOfficeHoursClass, false, u"1-5"},
                                      {kOfficeHoursClass, true, u"1-5,8-16"},
                                      {kEmailClass, true, u"admin@example.org"}};
    struct Case {
        std::u16string wizard, function, data;
    } cases[] = {
        {u"mail <BM>x<EM>", u"Notify", u"<BM>admin@example.org<EM>"},
        {u"during <BO>1-5<EO>", u"Notify", u"<BO>1-5,8-16<EO>"},
        {u"other <BX>v<EX>", u"Notify", u""},
        {u"send an alert", u"KV_ALERT_DoNotify", u"NODATA"},
        {u"send an alert", u"Notify", u""},
    };
    // A mark without a slot of its class stores nothing, even with a value in the text. NODATA
    // follows from the notify function, not from the wording: the same text with Notify gives an
    // empty string.
    for (const Case& c : cases) {
        obrules::NotifyItem n;
        n.wizardText = c.wizard;
        n.notifyFunction = c.function;
        EXPECT_EQ(NotificationData(tokens, n, slots), c.data)
            << std::string(c.wizard.begin(), c.wizard.end());
    }
}

} // namespace
