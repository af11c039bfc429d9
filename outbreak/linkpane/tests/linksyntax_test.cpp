// Links found in rule texts: which words open and close them, what is shown and each link's text.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpLinkSyntax.h"

namespace {

// Checks how LpParseText splits a text into words and links and how LpLinkText then takes the text
// of one link. A link names its pair by index, and each word names its link by index or has -1. A
// link can be found and still have no text to take, which LpLinkText reports as an empty optional.
const std::vector<LpPair> kPairs = {{u"<BN>", u"<EN>"}, {u"<BH>", u"<EH>"}};

struct Expected {
    int pair;
    const char16_t* text; // nullptr: the text cannot be taken
};

// Links are listed in the order of the text, and an empty list means that nothing opens. The text
// is taken right behind the start demarcator, so the space in " test link1" is kept. An empty link
// gives an empty string, which is not the same as nullptr.
struct Case {
    const char16_t* text;
    std::vector<Expected> links;
} const kCases[] = {
    {u"This is a <BN> test link1<EN> string to test the word wrap functionality of this ActiveX control. "
     u"Test "
     u"<BH>this link also<EH> and",
     {{0, u" test link1"}, {1, u"this link also"}}},
    {u"one<BN>two<EN> three", {}},               // a start inside a word opens nothing
    {u"a <BN>count<EN>, then", {{0, u"count"}}}, // the end in the opening word closes it
    {u"a <BH>open to the end", {{1, nullptr}}},
    {u"<BN>x<EN> <BN><EN> <BH>y<EH>", {{0, u"x"}, {0, u""}, {1, u"y"}}},
};

TEST(LinkSyntaxTest, LinksAndTheirTexts) {
    for (const Case& c : kCases) {
        std::u16string text = c.text;
        LpParse parse = LpParseText(text, kPairs);
        // The loop below indexes both lists, so a wrong count must end the test here.
        ASSERT_EQ(parse.links.size(), c.links.size()) << std::string(text.begin(), text.end());
        for (size_t i = 0; i < c.links.size(); ++i) {
            EXPECT_EQ(parse.links[i].pair, c.links[i].pair);
            auto linkText = LpLinkText(text, kPairs, parse.links[i]);
            if (c.links[i].text) {
                ASSERT_TRUE(linkText.has_value());
                EXPECT_EQ(*linkText, c.links[i].text);
            } else {
                EXPECT_FALSE(linkText.has_value());
            }
        }
    }
}

TEST(LinkSyntaxTest, ShownPartsOfWords) {
    std::u16string text = u"Send <BN>admin@x (m:25)<EN>, now";
    LpParse parse = LpParseText(text, kPairs);
    std::vector<std::pair<std::u16string, int>> shown;
    // shownBegin and shownEnd count from the start of the whole text, not of the word.
    for (const LpWord& w : parse.words)
        shown.emplace_back(text.substr(w.shownBegin, w.shownEnd - w.shownBegin), w.link);
    // The demarcators are cut off, and so is the comma, as the shown part of a word stops at the
    // end demarcator. The link covers two words, and both carry its index.
    std::vector<std::pair<std::u16string, int>> expected = {
        {u"Send", -1}, {u"admin@x", 0}, {u"(m:25)", 0}, {u"now", -1}};
    EXPECT_EQ(shown, expected);
}

TEST(LinkSyntaxTest, EmptyDemarcatorsNeverMatch) {
    // The empty start would otherwise open a link at the first word. Pair 1 opens at <B>, and its
    // empty end never closes it, so link 0 belongs to pair 1.
    std::vector<LpPair> pairs = {{u"", u"<E>"}, {u"<B>", u""}};
    std::u16string text = u"a <B>b c";
    LpParse parse = LpParseText(text, pairs);
    ASSERT_EQ(parse.links.size(), 1u);
    EXPECT_EQ(parse.links[0].pair, 1);
    EXPECT_FALSE(LpLinkText(text, pairs, parse.links[0]).has_value());
    EXPECT_EQ(parse.words.back().link, 0); // runs on to the end of the text
}

TEST(LinkSyntaxTest, TooLongLinkTextCannotBeTaken) {
    // One character over the limit: the link itself is still found, only its text is refused.
    std::u16string text = u"<BN>" + std::u16string(kLpMaxText + 1, u'x') + u"<EN>";
    LpParse parse = LpParseText(text, kPairs);
    ASSERT_EQ(parse.links.size(), 1u);
    EXPECT_FALSE(LpLinkText(text, kPairs, parse.links[0]).has_value());
}

} // namespace
