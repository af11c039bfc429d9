// HoursActor: corner, day and hour toggles, keys, labels and the status line, and whole edits
// through the link window with the real dialog driven by QTest.
#include <gtest/gtest.h>
#include "outbreak/implementors/hoursactor/HaHoursDialog.h"
#include "outbreak/implementors/hoursactor/HaImplementor.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/LpPersist.h"
#include "outbreak/linkpane/tests/RecordingImplementor.h"
#include "testsupport/gui.h"

#include <QTest>
#include <QTimer>

namespace {

// Cells of 10 by 10: cell (d, h) spans x 100+10h.., y 20+10d..; 5 pixels are left at the right and bottom.
HaHoursGrid Grid() {
    // (345 - 100) / 24 and (95 - 20) / 7 both give 10, with 5 left over.
    HaHoursGrid g;
    g.SetSize(345, 95);
    return g;
}

TEST(HoursGridTest, CornerDayAndHourToggles) {
    HaHoursGrid g = Grid();
    g.Click(115, 25); // Monday 1
    // Monday's stored state is still off, since a cell click does not touch it, so this click
    // turns the day on.
    g.Click(50, 25);  // Monday's label: the whole day, also the hour already selected
    EXPECT_EQ(ObWriteOfficeHours(g.Cells()), "MON0-23;TUEWEDTHUFRISATSUN");
    // The stored state goes back to off and clears all 24 hours.
    g.Click(50, 25);
    EXPECT_FALSE(g.AnySelected());
    // (125 - 100) / 10 = 2, in the header row.
    g.Click(125, 10); // hour 2 of every day
    EXPECT_EQ(ObWriteOfficeHours(g.Cells()), "MON2-2;TUE2-2;WED2-2;THU2-2;FRI2-2;SAT2-2;SUN2-2;");
    // The corner's own state starts off, so the first click selects everything, whatever the hour
    // 2 label did.
    g.Click(50, 10); // corner: all on
    EXPECT_EQ(ObWriteOfficeHours(g.Cells()), "MON0-23;TUE0-23;WED0-23;THU0-23;FRI0-23;SAT0-23;SUN0-23;");
    g.Click(50, 10);
    EXPECT_FALSE(g.AnySelected());
    // (342 - 100) / 10 = 24 and, on the next line, (93 - 20) / 10 = 7: both one past the last
    // index, so neither may select anything.
    g.Click(342, 10); // right of the last column
    g.Click(50, 93);  // below the last row
    EXPECT_FALSE(g.AnySelected());
}

TEST(HoursGridTest, KeysShowThenMoveAndFlip) {
    HaHoursGrid g = Grid();
    // The first key only brings up the focus, so this Space must not flip Monday 0.
    g.Key(HaKey::Space);
    EXPECT_TRUE(g.focusShown);
    EXPECT_FALSE(g.AnySelected());
    // At the first cell both moves have to stay put.
    g.Key(HaKey::Left);
    g.Key(HaKey::Up);
    EXPECT_EQ(g.focusHour, 0);
    EXPECT_EQ(g.focusDay, 0);
    // More presses than there are columns, and below more than there are rows: the focus stops at
    // hour 23 and Sunday, the one cell the last Space flips.
    for (int i = 0; i < 30; ++i)
        g.Key(HaKey::Right);
    for (int i = 0; i < 9; ++i)
        g.Key(HaKey::Down);
    g.Key(HaKey::Space);
    EXPECT_EQ(ObWriteOfficeHours(g.Cells()), "MONTUEWEDTHUFRISATSUN23-23;");
}

// Covers all 24 hours, so that both turns of the 12-hour labels are seen: 0 shows as 12, and 13 as
// 1.
TEST(HoursGridTest, LabelsAndStatusLine) {
    std::string twelve, twentyFour;
    for (int h = 0; h < 24; ++h) {
        twelve += HaHourLabel(h, false) + " ";
        twentyFour += HaHourLabel(h, true) + " ";
    }
    EXPECT_EQ(twelve, "12 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 5 6 7 8 9 10 11 ");
    EXPECT_EQ(twentyFour, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 ");
    EXPECT_EQ(HaStatusLine("Monday", 13, {false, "AM", "PM", false}), "Monday - 1 PM");
    EXPECT_EQ(HaStatusLine("Monday", 0, {false, "AM", "PM", false}), "Monday - 12 AM");
    EXPECT_EQ(HaStatusLine("Monday", 13, {true, "AM", "PM", false}), "Monday - 13 ");
    EXPECT_EQ(HaStatusLine("月曜日", 13, {false, "午前", "午後", true}), "午後 1 - 月曜日");
}

TEST(HoursGridTest, TextToShow) {
    EXPECT_EQ(HaTextToShow(true, u"MON1-2;TUEWEDTHUFRISATSUN", u"other"), u"MON1-2;TUEWEDTHUFRISATSUN");
    EXPECT_EQ(HaTextToShow(false, u"", u"hours"), u"");
    EXPECT_EQ(HaTextToShow(false, u"", nullptr), u"");
    EXPECT_EQ(HaTextToShow(false, u"", u"MON1-2;TUEWEDTHUFRISATSUN"), u"MON1-2;TUEWEDTHUFRISATSUN");
    // The placeholder is the word of the user interface language.
    EXPECT_EQ(HaTextToShow(false, u"", u"Stunden", u"Stunden"), u"");
    // In a German interface the English word is no placeholder and passes through as text.
    EXPECT_EQ(HaTextToShow(false, u"", u"hours", u"Stunden"), u"hours");
}

TEST(HoursDialogTest, JapaneseDialogNamesItsDaysAndHoursInJapanese) {
    testsupport::gui::App();
    ObOfficeHours cells{};
    HaHoursDialog dialog(cells, {false, "午前", "午後", true}, nullptr, ImLanguage::Japanese);
    EXPECT_EQ(dialog.windowTitle(), "オフィスアワーの設定");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Cell sizes are taken after the dialog is shown, when the layout has given the grid its size.
    HaHoursGrid& g = dialog.Grid();
    // Over Sunday 13.
    QTest::mouseMove(dialog.GridWidget(), QPoint(100 + 13 * g.ColumnWidth() + g.ColumnWidth() / 2,
                                                 20 + 6 * g.RowHeight() + g.RowHeight() / 2));
    EXPECT_EQ(dialog.Status()->text(), "午後 1 - 日曜日");
    std::vector<int> warnings;
    // Stands in for the message box, which would block the test until someone closed it.
    dialog.warn = [&](int text, int) { warnings.push_back(text); };
    dialog.accept();
    EXPECT_EQ(warnings, std::vector<int>{120});
    // Six bytes are two characters here, as each takes three in UTF-8.
    EXPECT_EQ(std::string(HaText(ImLanguage::Japanese).noneSet).substr(0, 6), "勤務");
    std::string path = testsupport::gui::Screenshot(&dialog, "hoursactor_dialog_japanese");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
    HaHoursDialog french(cells, {true, "", "", false}, nullptr, ImLanguage::French);
    EXPECT_EQ(french.windowTitle(), "Horaires de bureau");
    path = testsupport::gui::Screenshot(&french, "hoursactor_dialog_french");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
}

// A link model with one link, whose word is the English placeholder, so the first edit starts from
// an empty grid. The notice and the source are declared before the model because it is built from
// them.
class HoursEditTest : public testing::Test {
  protected:
    SilentNotice notice;
    NewObjectSource<HaImplementor> source;
    LpControlModel model{notice, source};
    ImplementorDataTable table{};
    void SetUp() override {
        testsupport::gui::App();
        LpInitNewSettings(model.settings);
        model.Pairs() = {{u"<BO>", u"<EO>"}};
        model.ClassIds() = {u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}"};
        model.SetText(u"only outside <BO>hours<EO> of the office");
        model.controlData.vt = kLpTableVarType;
        // The result of an edit is read from this table's first entry.
        model.controlData.byref = &table;
    }
    // Releases the string that an edit left in the entry.
    void TearDown() override { VariantClear(&table.entries[0].value); }
};

// Clicks at the centre of a grid point given by its cell or label.
void ClickGrid(HaHoursDialog* dialog, int x, int y) {
    QTest::mouseClick(dialog->GridWidget(), Qt::LeftButton, {}, QPoint(x, y));
}

// Two activations of the same link: the first is refused once, then sets weekdays 8 to 16; the
// second has to open with those hours.
TEST_F(HoursEditTest, WeekdaysEightToSixteenThroughTheDialog) {
    LpLinkWindow window(model);
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::string> seen;
    std::vector<int> warnings;
    int round = 0;
    // Runs from the event loop and tries again every 10 ms until the dialog is the active modal
    // widget. Nothing is recorded before that, so seen gets one entry per activation.
    std::function<void()> drive = [&] {
        auto* dialog = dynamic_cast<HaHoursDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, drive);
            return;
        }
        dialog->warn = [&](int text, int) { warnings.push_back(text); };
        HaHoursGrid& g = dialog->Grid();
        seen.push_back(ObWriteOfficeHours(g.Cells()));
        if (round == 0) {
            dialog->accept(); // nothing selected: refused
            // The sizes come from the live dialog, so the clicks hit the cell centres whatever
            // size the layout chose.
            int cw = g.ColumnWidth(), rh = g.RowHeight();
            for (int d = 0; d < 5; ++d)
                ClickGrid(dialog, 50, 20 + d * rh + rh / 2); // the day labels select whole days
            // Fifteen of the 24 hours are cleared again, which leaves the nine from 8 to 16 on
            // each weekday.
            for (int d = 0; d < 5; ++d)
                for (int h : {0, 1, 2, 3, 4, 5, 6, 7, 17, 18, 19, 20, 21, 22, 23})
                    ClickGrid(dialog, 100 + h * cw + cw / 2, 20 + d * rh + rh / 2); // and cells clear
            std::string path = testsupport::gui::Screenshot(dialog, "hoursactor_dialog");
            EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
        }
        // By now hours are selected in either round, so this accept closes the dialog.
        dialog->accept();
    };
    // Has to be queued before the click, which does not return until the modal dialog is closed.
    QTimer::singleShot(0, drive);
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.PieceCentre(0));
    // Exactly one refusal, from the accept on the empty grid.
    EXPECT_EQ(warnings, std::vector<int>{120});
    // The link's text stays as it was; the hours go to the table entry alone.
    EXPECT_EQ(model.Text(), u"only outside <BO>hours<EO> of the office");
    ASSERT_EQ(table.entries[0].value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(table.entries[0].value.bstrVal),
              u"MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN");

    // The second activation shows the hours confirmed first, whatever text it is handed.
    round = 1;
    // Frees the first result, so the entry is empty when the second edit starts.
    VariantClear(&table.entries[0].value);
    QTimer::singleShot(0, drive);
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.PieceCentre(0));
    // The first entry is the empty grid of round 0, the second what the dialog opened with this
    // time.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN");
}

} // namespace
