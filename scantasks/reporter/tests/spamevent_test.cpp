// Rule names of event 4650 and the counters of event 4651.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "scantasks/reporter/CVH_RP_SpamEvent.h"

namespace {

// Checks the text work behind the two spam events, without a database or the event library.
// JoinRuleNames builds a comma-separated list from a record's rules, CutRuleNames shortens such a
// list to whole names, and CounterOfAction turns an action letter into a counter's item and
// display name. Most tests run a table of cases, with inputs at the limits and empty ones among
// them.
std::vector<CVH_UT_String> Texts(std::initializer_list<const char*> texts) {
    std::vector<CVH_UT_String> out;
    for (const char* psz : texts)
        out.emplace_back(psz);
    return out;
}

TEST(RPSpamEvent, JoinTakesTheFirstFiveRulesWithoutCommasAtTheEnds) {
    // The result counts the names added, not the entries looked at: "R1", "", "R3" gives 2. Empty
    // entries still use up the limit of five, so R6 after five of them is not reached.
    struct Case {
        std::vector<CVH_UT_String> rules;
        WORD wExpected;
        const char* pszExpected;
    } cases[] = {
        {Texts({"R1", "R2", "R3", "R4", "R5", "R6", "R7"}), 5, "R1,R2,R3,R4,R5"},
        {Texts({"R1", "", "R3"}), 2, "R1,R3"},      // an empty entry adds no comma
        {Texts({"", "", "", "", "", "R6"}), 0, ""}, // only the first five entries count
        {{}, 0, ""},
    };
    for (const Case& c : cases) {
        CVH_UT_String strOut;
        EXPECT_EQ(JoinRuleNames(c.rules, &strOut), c.wExpected) << c.pszExpected;
        EXPECT_EQ(strOut, CVH_UT_String(c.pszExpected));
    }
}

TEST(RPSpamEvent, JoinAppendsToTextAlreadyThere) {
    CVH_UT_String strOut("R0");
    // The comma depends on the output already holding text, and the result of 1 leaves out the R0
    // that was there before.
    EXPECT_EQ(JoinRuleNames(Texts({"R1"}), &strOut), 1);
    EXPECT_EQ(strOut, CVH_UT_String("R0,R1"));
}

TEST(RPSpamEvent, ALongTextIsCutBeforeACommaAtOrBefore2047) {
    // The lengths sit around the limit: 1500 + 1 + 540 = 2041 fits, and another comma with 100
    // letters makes 2142, which is cut back to 2041. With 600 letters in the middle the first cut
    // leaves 2101, still too long, so a second one leaves 1500.
    const std::string strA(1500, 'a'), strB(540, 'b'), strC(100, 'c');
    struct Case {
        std::string strIn;
        std::string strExpected;
    } cases[] = {
        {strA + "," + strB, strA + "," + strB},              // 2041: fits
        {strA + "," + strB + "," + strC, strA + "," + strB}, // cut at the last comma
        {strA + "," + strC + "," + std::string(600, 'd'), strA + "," + strC},
        {strA + "," + std::string(600, 'b') + "," + strC, strA}, // cut twice
        {std::string(3000, 'x'), std::string(3000, 'x')},        // no comma: whole
        {std::string(2047, 'y'), std::string(2047, 'y')},
    };
    for (const Case& c : cases) {
        CVH_UT_String strNames(c.strIn.c_str());
        // A text without a comma stays whole even at 3000 characters, so callers cannot take 2047
        // as a firm upper bound.
        CutRuleNames(&strNames);
        EXPECT_EQ(strNames, CVH_UT_String(c.strExpected.c_str())) << c.strIn.size();
    }
}

TEST(RPSpamEvent, CountersByActionLetter) {
    struct Case {
        const char* pszLetter;
        const char* pszItem; // nullptr: none
        const char* pszName;
    } cases[] = {
        {"Q", "HM_QuarantinedItems", "Spam Quarantined"},
        {"M", "HM_MarkedItems", "Spam Marked"},
        {"D", "HM_DiscardedItems", "Spam Discarded"},
        {"X", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"q", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Letters are matched exactly, so "q" gives no counter, just like an unknown or empty
        // letter. Callers must test the result before using it.
        auto counter = CounterOfAction(CVH_UT_String(c.pszLetter));
        ASSERT_EQ(counter.has_value(), c.pszItem != nullptr) << c.pszLetter;
        if (counter) {
            EXPECT_STREQ(counter->pszItem, c.pszItem);
            EXPECT_STREQ(counter->pszName, c.pszName);
        }
    }
    // This counter is a constant of its own and belongs to none of the letters in the table.
    EXPECT_STREQ(RP_SCANNED_COUNTER.pszName, "Scanned E-mail");
}

} // namespace
