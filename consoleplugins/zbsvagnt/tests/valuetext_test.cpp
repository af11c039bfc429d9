// Anti-spam value texts: number forms by name, lists both ways, compiled rules within their buffer.
#include "consoleplugins/zbsvagnt/ZbValueText.h"

#include <gtest/gtest.h>

namespace {

// Pins the exact text that the zbvalue functions return for numbers, lists and compiled rules. The
// cases share no state, so they pass or fail independently.
TEST(ZbValueText, NumbersByNamePrefix) {
    EXPECT_EQ(zbvalue::NumberText("US_ProxyPort", 8080), "8080");
    // Whole-number forms round to the nearest value instead of cutting: 8080.6 gives 8081.
    EXPECT_EQ(zbvalue::NumberText("US_ProxyPort", 8080.6), "8081");
    EXPECT_EQ(zbvalue::NumberText("AS_CustomMarkLevel", 5), "5.000");
    EXPECT_EQ(zbvalue::NumberText("us_Port", 2), "2.000") << "the prefix is case-sensitive";
}

TEST(ZbValueText, ListsBothWays) {
    EXPECT_EQ(zbvalue::ListText({"a;b", "c"}), "a|b|c");
    EXPECT_EQ(zbvalue::ListText({}), "");
    // The input holds a repeat, an empty entry and a trailing separator, and none of them yields
    // an entry.
    EXPECT_EQ(zbvalue::ListEntries("a|b|a||c|"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(zbvalue::ListEntries("|").empty());
}

TEST(ZbValueText, CompiledRuleStaysInItsBufferAndCutsOnlyTheDescription) {
    // The description ends in two-byte characters, so a cut there could separate a lead byte C3
    // from its A9.
    zbvalue::Rule rule{"1", "LONG", std::string(1000, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9", "body", true, 2};
    std::string compiled = zbvalue::CompileRule(rule);
    EXPECT_LE(compiled.size(), zbvalue::kRuleBuffer - 1);
    EXPECT_EQ(compiled.substr(0, 7), "1|LONG|");
    EXPECT_EQ(compiled.substr(compiled.size() - 11), "|body|2.000");
    // Seven bytes of head and eleven of tail make the 18 taken off.
    std::string description = compiled.substr(7, compiled.size() - 18);
    EXPECT_NE(static_cast<unsigned char>(description.back()), 0xC3) << "no half character";
    EXPECT_EQ(zbvalue::CompileRule({}), "0|undefined|undefined|undefined|0.000");
}

} // namespace
