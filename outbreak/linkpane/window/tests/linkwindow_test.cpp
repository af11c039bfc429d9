// The link window offscreen, driven by QTest: hover and click on a link over two lines, TAB and
// SPACE, the scroll bar, and a screenshot with a highlighted link.
#include <gtest/gtest.h>
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/LpPersist.h"
#include "outbreak/linkpane/tests/RecordingImplementor.h"
#include "testsupport/gui.h"

#include <QTest>
#include <algorithm>
#include <map>

namespace {

// The same string is a key in source.objects and an entry in model.ClassIds(), so activating a
// link of that type reaches the matching recording object.
const std::u16string kMail = u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}";
const std::u16string kHours = u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}";

// How far a picture's pixels are, in grey, from its most common grey: the ink of its text.
long TextInk(const QImage& image) {
    // The map is ordered by grey, so on a tie the darker grey counts as the common one. The image
    // needs at least one pixel, because the maximum of an empty map cannot be dereferenced.
    std::map<int, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[qGray(image.pixel(x, y))];
    int common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                     return a.second < b.second;
                 })->first;
    // With 90 pixels of grey 240 and 10 of grey 40 the common grey is 240 and the ink is 200 * 10
    // = 2000. A flat picture gives 0, whatever its colour.
    long ink = 0;
    for (auto [grey, count] : counts)
        ink += static_cast<long>(std::abs(grey - common)) * count;
    return ink;
}

// Member order matters: the model is built from notice and source, and the window from the model.
// Members are destroyed in reverse, so the window goes before the model it shows.
class LinkWindowTest : public testing::Test {
  protected:
    RecordingNotice notice;
    RecordingSource source;
    RecordingImplementor mail, hours;
    LpControlModel model{notice, source};
    std::unique_ptr<LpLinkWindow> window;

    void SetUp() override {
        testsupport::gui::App();
        source.objects[kMail] = &mail;
        source.objects[kHours] = &hours;
        LpInitNewSettings(model.settings);
        // The two lists run in parallel: pair 0, <BN>, belongs to kMail and pair 1, <BH>, to
        // kHours.
        model.Pairs() = {{u"<BN>", u"<EN>"}, {u"<BH>", u"<EH>"}};
        model.ClassIds() = {kMail, kHours};
    }
    // TextChanged comes after the window is exposed, so the pieces are laid out for the size it is
    // shown at. A failed ASSERT here leaves this helper only; the test body goes on.
    void Show(const std::u16string& text, int w, int h) {
        model.SetText(text);
        window = std::make_unique<LpLinkWindow>(model);
        window->resize(w, h);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->TextChanged();
    }
    // One flag per piece, not per link: a link wrapped over two lines gives two flags.
    std::vector<bool> Lit() {
        std::vector<bool> lit;
        for (const LpPiece& p : window->Nav().Pieces())
            lit.push_back(p.highlighted);
        return lit;
    }
};

TEST_F(LinkWindowTest, WrappedLinkIsTwoPiecesForHoverAndClick) {
    Show(u"When <BN>five identical attachments arrive<EN> within an hour", 160, 120);
    const auto& pieces = window->Nav().Pieces();
    ASSERT_GE(pieces.size(), 2u);
    ASSERT_TRUE(pieces[0].continues);
    EXPECT_GT(pieces[1].top, pieces[0].top);
    // The pointer is over the second line's piece, yet the first must light up too, because the
    // highlight belongs to the whole link.
    QTest::mouseMove(window.get(), window->PieceCentre(1));
    EXPECT_TRUE(Lit()[0]);
    EXPECT_TRUE(Lit()[1]);
    // The text the implementor hands back replaces what stands between the tokens; the tokens
    // stay, so the result is still a link.
    mail.newText = u"a@b (c:25)";
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, window->PieceCentre(0));
    // The click hit only the first line's piece, but the implementor is given the link's full
    // text.
    EXPECT_EQ(mail.oldTexts, std::vector<std::u16string>{u"five identical attachments arrive"});
    EXPECT_EQ(model.Text(), u"When <BN>a@b (c:25)<EN> within an hour");
}

TEST_F(LinkWindowTest, TabWalksLinksAndSpaceActivates) {
    Show(u"<BN>one<EN> and <BH>two<EH> and <BN>three<EN>", 400, 60);
    ASSERT_EQ(window->Nav().Pieces().size(), 3u);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A new layout clears the highlight the first focus gave; focus comes again.
    window->clearFocus();
    // Gaining focus lights the first link, which gives the TAB walk below a known start at index
    // 0.
    window->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(Lit(), (std::vector<bool>{true, false, false}));
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(Lit(), (std::vector<bool>{false, false, true}));
    QTest::keyClick(window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, false}));
    hours.rc = 0; // cancelled: the piece stays highlighted
    // SPACE goes to the lit link, the <BH> one, so the hours object is asked and not mail.
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(hours.oldTexts, std::vector<std::u16string>{u"two"});
    EXPECT_EQ(Lit(), (std::vector<bool>{false, true, false}));
    // From index 1 the first TAB reaches index 2, and the second finds no further link and clears
    // the highlight.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QTest::keyClick(window.get(), Qt::Key_Tab); // past the last link: let go
    EXPECT_EQ(Lit(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(window->Nav().dialogCode, 0);
}

TEST_F(LinkWindowTest, ScrollBarOnlyWhenTallerAndStopsAtTheEnds) {
    Show(u"short <BN>text<EN>", 300, 100);
    // A bar that was never made and one that is hidden both count as no scroll bar.
    EXPECT_TRUE(window->ScrollBar() == nullptr || window->ScrollBar()->isHidden());
    std::u16string tall;
    // Each word is six characters with its space, 720 in all. The spaces let the text wrap to far
    // more height than the window has.
    for (int i = 0; i < 120; ++i)
        tall += u"word" + std::u16string(1, char16_t(u'a' + i % 26)) + u" ";
    model.SetText(tall);
    window->TextChanged();
    ASSERT_NE(window->ScrollBar(), nullptr);
    EXPECT_FALSE(window->ScrollBar()->isHidden());
    QScrollBar* bar = window->ScrollBar();
    // This makes maximum() + 3 single steps, for example 13 for a maximum of 10, so the last ones
    // push against the end and must change nothing.
    for (int i = 0; i <= bar->maximum() + 2; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(bar->value(), bar->maximum());
    // One bar unit is 16 pixels and the text moves up, hence the minus: a bar at 5 gives an offset
    // of -80.
    EXPECT_EQ(window->ScrollOffset(), -16 * bar->maximum());
    for (int i = 0; i <= bar->maximum() + 2; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(window->ScrollOffset(), 0);
}

TEST_F(LinkWindowTest, ScreenshotWithAHighlightedLink) {
    Show(u"If <BN>5<EN> identical attachments arrive within <BN>10 minutes<EN>, mail "
         u"<BN>admin@org1.example (mail.org1:25)<EN> during <BH>office hours<EH>.",
         300, 120);
    // The link "5" is a single character and cannot wrap, so piece 1 is the start of "10 minutes".
    const LpPiece piece = window->Nav().Pieces()[1];
    // QRect built from two points includes both corners: left 10 and right 50 make it 41 pixels
    // wide.
    QRect rect(QPoint(piece.left, piece.top), QPoint(piece.right, piece.bottom));
    // Measured before the hover as the yardstick: with an unlit ink of 1000 the lit piece must
    // have more than 900. The fill adds nothing by itself, since ink is counted from the commonest
    // grey in the rectangle.
    long unlit = TextInk(window->grab().toImage().copy(rect));
    QTest::mouseMove(window.get(), window->PieceCentre(1));
    ASSERT_TRUE(Lit()[1]);
    std::string path = testsupport::gui::Screenshot(window.get(), "linkpane_highlighted");
    ASSERT_FALSE(path.empty());
    QImage image(QString::fromStdString(path));
    EXPECT_TRUE(testsupport::gui::NonBlank(image));
    // The lit piece's text stands out from its fill as much as it did from the window.
    EXPECT_GT(TextInk(image.copy(rect)), unlit * 9 / 10);
}

} // namespace
