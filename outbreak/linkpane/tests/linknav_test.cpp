// Hover, TAB and Shift+TAB over link pieces, and the rectangles they invert.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpLinkNav.h"

namespace {

LpPiece P(int left, int top, bool continues, int link) {
    return {left, top, left + 30, top + 20, continues, false, link};
}

class LinkNavTest : public testing::Test {
  protected:
    std::vector<int> inverted; // left of each inverted rectangle
    LpLinkNav nav{[this](const LpPiece& p) { inverted.push_back(p.left); }};

    // Link 0 one line, link 1 over two lines, link 2 one line.
    void SetUp() override {
        nav.Reset({P(0, 0, false, 0), P(40, 0, true, 1), P(0, 20, false, 1), P(40, 20, false, 2)});
    }
    std::vector<bool> Lit() {
        std::vector<bool> lit;
        for (const LpPiece& p : nav.Pieces())
            lit.push_back(p.highlighted);
        return lit;
    }
};

TEST_F(LinkNavTest, HitTestIncludesEdgesAndTakesTheFirst) {
    EXPECT_EQ(nav.Hit(30, 20), 0);
    EXPECT_EQ(nav.Hit(40, 20), 1); // on the edges of pieces 1 and 3: the first in list order
    EXPECT_EQ(nav.Hit(35, 10), -1);
}

TEST_F(LinkNavTest, HoverOverEitherPieceHighlightsTheWholeLink) {
    nav.Hover(2);
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, true, false}));
    nav.Hover(1);
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, true, false}));
    nav.Hover(0);
    EXPECT_EQ(Lit(), (std::vector<bool>{true, false, false, false}));
    // Every change of a rectangle inverted it once.
    EXPECT_EQ(inverted, (std::vector<int>{40, 0, 40, 0, 0}));
}

TEST_F(LinkNavTest, TabWalksForwardAndLetsGoAfterTheLast) {
    nav.dialogCode = kLpWantTabAndChars;
    nav.Highlight(0);
    EXPECT_TRUE(nav.Tab(false));
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(nav.Tab(false));
    EXPECT_EQ(Lit(), (std::vector<bool>{false, false, false, true}));
    EXPECT_FALSE(nav.Tab(false));
    EXPECT_EQ(Lit(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(nav.dialogCode, 0);
    EXPECT_FALSE(nav.Tab(false));
}

TEST_F(LinkNavTest, ShiftTabWalksBackAndLetsGoBeforeTheFirst) {
    nav.dialogCode = kLpWantTabAndChars;
    nav.Highlight(3);
    EXPECT_TRUE(nav.Tab(true));
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(nav.Tab(true));
    EXPECT_EQ(Lit(), (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(nav.Tab(true));
    EXPECT_EQ(Lit(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(nav.dialogCode, 0);
}

} // namespace
