// QuarDesk's window on 100,000 records: the count grows a slice at a time, each slice ended by the
// clock, and between slices the window takes the user's input on the rows already counted.
#include "viewers/quarantine/app/main_window.h"
#include "viewers/listview/tests/quarantine_rows.h"

#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "ui/session.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kRows = 100000;

void FillRows(const std::string& path) {
    daotest::CreateLogDatabase(path);
    dao::CDaoDatabase db;
    db.Open(path);
    viewertest::AddNumberedVirusRows(db, kRows, 0);
}

TEST(CountingTest, TheCountGrowsInSlicesWhileTheWindowTakesInput) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    testsupport::TempDir dir{"quarcount"};
    const std::string path = dir.Path() + "/log.mdb";
    FillRows(path);
    // Each reading of the clock is a millisecond later: a slice ends after about 50 rows.
    uint32_t now = 0;
    uint32_t step = 1;
    quardesk::MainWindow window(nullptr, [&] { return now += step; });
    std::vector<std::string> shown;
    window.runDialog = [&](QDialog& dialog) {
        shown.push_back(dialog.objectName().toStdString());
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(window.Document().OnOpenDocument(path, true));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::vector<int> counts{window.Logic().RowsCounted()};
    for (int slice = 0; slice < 3; ++slice) {
        window.CountSlice();
        counts.push_back(window.Logic().RowsCounted());
    }
    for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GT(counts[i], counts[i - 1]);
        EXPECT_LE(counts[i] - counts[i - 1], 60) << "a slice ran past its time";
    }
    EXPECT_TRUE(window.Logic().MoreToCount());
    EXPECT_EQ(window.CountPane()->text().toStdString(), "No. Items : " + std::to_string(counts.back()));

    // Between slices the list takes keys: down to the tenth row, Enter opens its details.
    window.List()->setFocus();
    window.List()->selectRow(0);
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(window.List(), Qt::Key_Down);
    EXPECT_EQ(window.SelectedRows(), std::vector<int>{9});
    QTest::keyClick(window.List(), Qt::Key_Return);
    EXPECT_EQ(shown, std::vector<std::string>{"503"});
    EXPECT_TRUE(window.Logic().MoreToCount());

    // A clock that stands still lets one slice count the rest.
    step = 0;
    window.CountSlice();
    EXPECT_FALSE(window.Logic().MoreToCount());
    EXPECT_EQ(window.Logic().RowsCounted(), kRows);
    EXPECT_EQ(window.CountPane()->text(), "No. Items : 100000");
}

} // namespace
