// Line breaking over a fake measurer of 10 pixels a character, lines 20 high, average width 5.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpLayout.h"

namespace {

// Stands in for real font metrics, so that each position in the tests can be worked out by hand.
// Lay runs LpLayOut with a new measurer, ExpectParts compares the drawn words, and the tests look
// at the link pieces themselves. A word takes 10 pixels a character and the gap between words is
// the average width of 5, as is the left margin. The last tests check the scroll range that
// follows from a layout and the line scrolling, which needs no layout.
class FakeMeasurer : public LpMeasurer {
  public:
    int measured = 0;
    int Width(const std::u16string& text) override {
        ++measured;
        return 10 * static_cast<int>(text.size());
    }
    int LineHeight() override { return 20; }
    int AverageCharWidth() override { return 5; }
};

const std::vector<LpPair> kPairs = {{u"<BN>", u"<EN>"}};

struct At {
    int x, y;
    std::u16string text;
    bool link;
    bool operator==(const LpDrawnPart& p) const {
        return x == p.x && y == p.y && text == p.text && link == p.link;
    }
};

// The 15 is the width of the scroll bar: at width 100 the right limit R falls from 90 to 75 when
// bar is set.
LpLayoutResult Lay(const std::u16string& text, int width, bool bar = false) {
    FakeMeasurer m;
    return LpLayOut(text, kPairs, m, {width, 0, bar, 15});
}

void ExpectParts(const LpLayoutResult& r, std::vector<At> expected) {
    // A wrong count ends only this helper, not the calling test, so tests that index pieces check
    // their number on their own.
    ASSERT_EQ(r.parts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(expected[i] == r.parts[i]) << i << ": " << r.parts[i].x << "," << r.parts[i].y << " "
                                               << std::string(r.parts[i].text.begin(), r.parts[i].text.end());
}

// Width 100: left margin 5, R = 90, W = 85.
TEST(LayoutTest, WordThatFitsTheNextLineMovesWhole) {
    // "aaaa" ends at 45 and the next word would run from 50 to 120, past 90. Its 70 pixels fit a
    // line of 85, so it moves unbroken and ends at 75.
    ExpectParts(Lay(u"aaaa bbbbbbb", 100), {{5, 0, u"aaaa", false}, {5, 20, u"bbbbbbb", false}});
}

TEST(LayoutTest, WordWiderThanTheLineIsBrokenByCharacters) {
    // 120 pixels exceed the 85 of a whole line, so moving would not help. Eight characters end at
    // 85, a ninth would end at 95; the other four end at 45 and "d" follows at 50.
    ExpectParts(Lay(u"cccccccccccc d", 100),
                {{5, 0, u"cccccccc", false}, {5, 20, u"cccc", false}, {50, 20, u"d", false}});
}

TEST(LayoutTest, ScrollBarNarrowsTheLine) {
    // R = 75 with the bar: "aaaa" ends at 45, "bbb" would end at 80.
    ExpectParts(Lay(u"aaaa bbb", 100, false), {{5, 0, u"aaaa", false}, {50, 0, u"bbb", false}});
    ExpectParts(Lay(u"aaaa bbb", 100, true), {{5, 0, u"aaaa", false}, {5, 20, u"bbb", false}});
}

TEST(LayoutTest, LinkOverTwoLinesIsTwoPieces) {
    LpLayoutResult r = Lay(u"ab <BN>cc dd ee<EN> f", 100);
    ExpectParts(r, {{5, 0, u"ab", false},
                    {30, 0, u"cc", true},
                    {55, 0, u"dd", true},
                    {5, 20, u"ee", true},
                    {30, 20, u"f", false}});
    ASSERT_EQ(r.pieces.size(), 2u);
    // "dd" ends at 75 but the piece reaches 80, as the gap after the word belongs to it. The last
    // piece stops with its word at 25.
    EXPECT_EQ((std::vector<int>{r.pieces[0].left, r.pieces[0].top, r.pieces[0].right, r.pieces[0].bottom}),
              (std::vector<int>{30, 0, 80, 20}));
    EXPECT_TRUE(r.pieces[0].continues);
    EXPECT_EQ((std::vector<int>{r.pieces[1].left, r.pieces[1].top, r.pieces[1].right, r.pieces[1].bottom}),
              (std::vector<int>{5, 20, 25, 40}));
    EXPECT_FALSE(r.pieces[1].continues);
    EXPECT_EQ(r.pieces[1].link, 0);
}

TEST(LayoutTest, LinkWhoseFirstWordMovesStartsOnTheNextLine) {
    // The word would run from 30 to 100, so it moves down, and no empty piece stays behind on the
    // first line.
    LpLayoutResult r = Lay(u"ab <BN>ccccccc<EN>", 100);
    ExpectParts(r, {{5, 0, u"ab", false}, {5, 20, u"ccccccc", true}});
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ((std::vector<int>{r.pieces[0].left, r.pieces[0].top, r.pieces[0].right, r.pieces[0].bottom}),
              (std::vector<int>{5, 20, 75, 40}));
    EXPECT_FALSE(r.pieces[0].continues);
}

TEST(LayoutTest, BrokenLinkWordContinuesItsPiece) {
    LpLayoutResult r = Lay(u"<BN>cccccccccccc<EN>", 100);
    ASSERT_EQ(r.pieces.size(), 2u);
    // The break falls inside the word, so no gap is added: eight characters from 5 end at 85.
    EXPECT_EQ(r.pieces[0].right, 85);
    EXPECT_TRUE(r.pieces[0].continues);
    EXPECT_EQ(r.pieces[1].top, 20);
    EXPECT_EQ(r.pieces[1].right, 45);
}

TEST(LayoutTest, LinkWithoutEndRunsToTheEnd) {
    LpLayoutResult r = Lay(u"a <BN>bb cc", 100);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].left, 20);
    EXPECT_EQ(r.pieces[0].right, 65);
}

TEST(LayoutTest, NotOneCharacterFitsStillGoesOn) {
    // Width 20: R = 10, nothing of 10 pixels fits after the margin of 5.
    LpLayoutResult r = Lay(u"xyz", 20);
    // A character from 5 would end at 15, past 10. One is placed on each line all the same, since
    // otherwise the layout would never get through the text.
    ExpectParts(r, {{5, 0, u"x", false}, {5, 20, u"y", false}, {5, 40, u"z", false}});
}

TEST(LayoutTest, ScrollBarOnlyWhenTallerThanTheWindow) {
    LpLayoutResult r = Lay(u"aaaa bbbbbbb ccccccc", 100); // three lines: TH = 40
    // This is the top of the third line, not its bottom at 60. A window of 40 therefore gets -1,
    // meaning no bar, while 1 pixel less gives a range of 1.
    EXPECT_EQ(r.textHeight, 40);
    EXPECT_EQ(LpScrollMaximum(r, 40), -1);
    EXPECT_EQ(LpScrollMaximum(r, 39), 1);
    EXPECT_EQ(LpScrollMaximum(r, 10), 2);
}

TEST(LayoutTest, LineScrollingStopsAtTheEnds) {
    int position = 0, offset = 0;
    // The third call finds the position at its maximum of 2 and changes nothing, so the offset
    // stays at 2 * -16 = -32.
    LpLineScroll(true, 2, 16, position, offset);
    LpLineScroll(true, 2, 16, position, offset);
    LpLineScroll(true, 2, 16, position, offset);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(offset, -32);
    LpLineScroll(false, 2, 16, position, offset);
    EXPECT_EQ(offset, -16);
    LpLineScroll(false, 2, 16, position, offset);
    LpLineScroll(false, 2, 16, position, offset);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(offset, 0);
    offset = -5; // a stale offset at the top comes back to 0
    LpLineScroll(false, 2, 16, position, offset);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(LpLineStep(16, 96), 16);
    // A negative height is not used as it stands: 12 * 96 / 72 = 16.
    EXPECT_EQ(LpLineStep(-12, 96), 16);
}

} // namespace
