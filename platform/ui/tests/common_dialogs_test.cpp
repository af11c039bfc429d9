// ChooseColorW, ChooseFontW and MessageBeep over the window layer, answered by scripts.
#include <gtest/gtest.h>
#include "testsupport/gui.h"
#include "ui/common_dialogs.h"

#include <cstring>

namespace {

// The custom colours are static because the returned structure only points at them and they must
// outlive this function. All choices made here share the one array.
CHOOSECOLORW ColorChoice(COLORREF start, DWORD flags) {
    static COLORREF custom[16] = {};
    CHOOSECOLORW c{};
    c.lStructSize = sizeof c;
    c.rgbResult = start;
    c.lpCustColors = custom;
    c.Flags = flags;
    return c;
}

// CF_LIMITSIZE is what makes the two sizes count; they are in points. The structure keeps the
// pointer to font, so the caller's record has to live as long as the choice is used.
CHOOSEFONTW FontChoice(LOGFONTW* font) {
    CHOOSEFONTW c{};
    c.lStructSize = sizeof c;
    c.lpLogFont = font;
    c.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_LIMITSIZE | CF_FORCEFONTEXIST;
    c.nSizeMin = 8;
    c.nSizeMax = 72;
    return c;
}

// Relies on InstallCommonDialogs not having been called in this process yet. The tests below call
// it and do not undo it, so this one has to run ahead of them.
TEST(CommonDialogsTest, WithoutTheWindowLayerTheDialogsAreCancelled) {
    CHOOSECOLORW color = ColorChoice(RGB(1, 2, 3), CC_RGBINIT);
    EXPECT_FALSE(ChooseColorW(&color));
    EXPECT_EQ(color.rgbResult, RGB(1, 2, 3));
    EXPECT_TRUE(MessageBeep(0));
}

TEST(CommonDialogsTest, ColourStartsWhereAskedAndReturnsTheChoice) {
    testsupport::gui::App();
    talvexui::InstallCommonDialogs();
    std::vector<QColor> starts;
    // The script answers in place of the user and notes the colour the dialog would have started
    // with. It refers to a local vector, so it must be replaced before the test returns.
    talvexui::SetColorDialogScript([&starts](const QColor& start) {
        starts.push_back(start);
        return std::optional<QColor>(QColor(10, 20, 30));
    });
    CHOOSECOLORW color = ColorChoice(RGB(200, 100, 50), CC_RGBINIT | CC_FULLOPEN);
    ASSERT_TRUE(ChooseColorW(&color));
    EXPECT_EQ(color.rgbResult, RGB(10, 20, 30));
    // Without CC_RGBINIT the given colour is ignored and the dialog starts at black, which is the
    // second entry expected in starts.
    CHOOSECOLORW plain = ColorChoice(RGB(200, 100, 50), 0);
    ASSERT_TRUE(ChooseColorW(&plain));
    EXPECT_EQ(starts, (std::vector<QColor>{QColor(200, 100, 50), QColor(Qt::black)}));
    CHOOSECOLORW wrongSize = ColorChoice(0, 0);
    wrongSize.lStructSize = 4;
    EXPECT_FALSE(ChooseColorW(&wrongSize));

    // An empty optional stands for Cancel: the call returns false and rgbResult keeps the value it
    // came with.
    talvexui::SetColorDialogScript([](const QColor&) { return std::optional<QColor>(); });
    CHOOSECOLORW cancelled = ColorChoice(RGB(7, 7, 7), CC_RGBINIT);
    EXPECT_FALSE(ChooseColorW(&cancelled));
    EXPECT_EQ(cancelled.rgbResult, RGB(7, 7, 7));
    talvexui::SetColorDialogScript(nullptr);
}

TEST(CommonDialogsTest, FontIsHeldToTheSizeLimitsAndCancelLeavesTheRecord) {
    testsupport::gui::App();
    talvexui::InstallCommonDialogs();
    int points = 0;
    // The script reads points by reference, so one script serves each case of the loop.
    talvexui::SetFontDialogScript([&points](const QFont&) {
        QFont font("DejaVu Serif");
        font.setPointSize(points);
        font.setItalic(true);
        font.setBold(true);
        return std::optional<QFont>(font);
    });
    // With limits of 8 and 72, a choice of 96 is lowered to 72, 4 is raised to 8 and 12 stays.
    struct Case {
        int chosen, kept;
    } cases[] = {{96, 72}, {4, 8}, {12, 12}};
    for (const Case& c : cases) {
        points = c.chosen;
        LOGFONTW font{};
        CHOOSEFONTW choice = FontChoice(&font);
        ASSERT_TRUE(ChooseFontW(&choice));
        // iPointSize counts tenths of a point, so 72 points are reported as 720.
        EXPECT_EQ(choice.iPointSize, c.kept * 10);
        // The height in the record depends on the screen's resolution, so the expected value is
        // computed from a font of the kept size and not written as a number.
        QFont expected;
        expected.setPointSize(c.kept);
        EXPECT_EQ(font.lfHeight, talvexui::LogFontOf(expected).lfHeight);
        EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Serif");
        EXPECT_EQ(font.lfWeight, FW_BOLD);
        EXPECT_EQ(font.lfItalic, 1);
    }
    LOGFONTW font{};
    // A height that the script's font would overwrite, so the last check shows that neither
    // failing call wrote to the record.
    font.lfHeight = -13;
    CHOOSEFONTW backwards = FontChoice(&font);
    // A smallest size above the largest is refused. The script that picks a font is still
    // installed, so the failure comes from the limits and not from a cancel.
    backwards.nSizeMin = 20;
    backwards.nSizeMax = 10;
    EXPECT_FALSE(ChooseFontW(&backwards));
    talvexui::SetFontDialogScript([](const QFont&) { return std::optional<QFont>(); });
    CHOOSEFONTW cancelled = FontChoice(&font);
    EXPECT_FALSE(ChooseFontW(&cancelled));
    EXPECT_EQ(font.lfHeight, -13);
    talvexui::SetFontDialogScript(nullptr);
}

// The face name field has 32 characters with the terminator, so 31 of the 40 are kept.
TEST(CommonDialogsTest, LongFaceIsCutToTheRecord) {
    QFont font(QString(40, 'f'));
    LOGFONTW lf = talvexui::LogFontOf(font);
    EXPECT_EQ(std::u16string(lf.lfFaceName), std::u16string(31, u'f'));
}

TEST(CommonDialogsTest, BeepsAreCounted) {
    testsupport::gui::App();
    talvexui::InstallCommonDialogs();
    // The count runs on for the whole process, so only the difference is compared.
    int before = talvexui::BeepCount();
    MessageBeep(0);
    MessageBeep(MB_BEEP_SIMPLE);
    EXPECT_EQ(talvexui::BeepCount(), before + 2);
}

} // namespace
