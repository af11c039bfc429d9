// Property sheets: pages made on first showing, the change message enabling Apply, a page that
// refuses to be left or to apply keeping the sheet open, Cancel resetting, a page added while the
// sheet runs, and a one-page sheet without Apply; screenshots of both kinds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "testsupport/gui.h"
#include "ui/property_sheet.h"
#include "ui/sheet_tabs.h"
#include "winrt/libloader.h"

using namespace talvexui;

namespace {

// A page that records what the sheet asked of it and refuses while told to.
class Page : public PropertyPage {
  public:
    // The id picks the dialog template, and an empty title makes the sheet use that template's
    // caption. The log is shared between pages, which is how a test sees the order of calls across
    // them.
    Page(unsigned id, const QString& title, std::vector<std::string>* log)
        : PropertyPage(GetModuleHandleW(nullptr), id, title), m_log(log) {}
    // Both are read at the moment of the call, so a test can switch a refusal on and off while the
    // sheet is running.
    bool refuseLeave = false, refuseApply = false;

  protected:
    void OnInitDialog() override {
        Log("init");
        // Template 201 has its edit field under 1001; any other id is taken to have it under 1003.
        // textEdited is sent for typing but not for setText, so filling the field from code does
        // not count as a change.
        connect(Control<QLineEdit>(TemplateId() == 201 ? 1001 : 1003), &QLineEdit::textEdited, this,
                [this] { Changed(); });
    }
    void OnSetActive() override { Log("active"); }
    // The call is logged before the answer is given, so refused attempts appear in the log too.
    bool OnKillActive() override {
        Log("leave");
        return !refuseLeave;
    }
    bool OnApply() override {
        Log("apply");
        return !refuseApply;
    }
    void OnReset() override { Log("reset"); }

  private:
    void Log(const std::string& what) { m_log->push_back(std::to_string(TemplateId()) + " " + what); }
    // Not owned. The tests declare their log before the sheet, so the log is destroyed after it.
    std::vector<std::string>* m_log;
};

using Log = std::vector<std::string>;

TEST(PropertySheetTest, ApplyOkAndLeavingFollowThePages) {
    testsupport::gui::App();
    Log log;
    PropertySheet sheet("Alert Configuration WS1");
    auto* general = new Page(201, "", &log);
    auto* details = new Page(202, "Details", &log);
    ASSERT_TRUE(sheet.AddPage(general));
    ASSERT_TRUE(sheet.AddPage(details));
    // The refused page must not take a place in the sheet, so the count below stays at 2.
    EXPECT_FALSE(sheet.AddPage(new Page(299, "Missing", &log))) << "a page without template is left out";
    EXPECT_EQ(sheet.PageCount(), 2);
    EXPECT_EQ(sheet.Tabs()->Text(0), "General") << "the template's caption";

    // Run blocks until the sheet closes, so the steps are queued and carried out by its event
    // loop. What is left in the log afterwards is compared once Run has returned.
    QTimer::singleShot(0, &sheet, [&] {
        EXPECT_EQ(log, (Log{"201 init", "201 active"})) << "only the first page is made";
        EXPECT_FALSE(sheet.ApplyEnabled());
        QTest::keyClicks(general->Control<QLineEdit>(1001), "SRV2");
        EXPECT_TRUE(sheet.ApplyEnabled()) << "the change message enables Apply";
        general->refuseLeave = true;
        // The active page is asked first; its refusal makes the switch return false and leaves it
        // active.
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.ActivePage(), general);
        general->refuseLeave = false;
        EXPECT_TRUE(sheet.SetActivePage(1));
        // Drops the entries from making and switching pages, so the next comparison holds only
        // what Apply asked.
        log.clear();
        details->refuseApply = true;
        sheet.ApplyButton()->click();
        // Apply first asks the active page whether it can be left, then applies the pages in their
        // order, including the one that is not showing. The refusal comes from the second page,
        // after the first has already applied.
        EXPECT_EQ(log, (Log{"202 leave", "201 apply", "202 apply"}));
        EXPECT_TRUE(sheet.ApplyEnabled()) << "a refused apply keeps Apply enabled";
        details->refuseApply = false;
        log.clear();
        sheet.ApplyButton()->click();
        EXPECT_FALSE(sheet.ApplyEnabled());
        EXPECT_FALSE(testsupport::gui::Screenshot(&sheet, "property_sheet").empty());
        log.clear();
        // OK goes through the same calls as Apply, even though nothing has changed since the last
        // one, and then closes the sheet.
        sheet.OkButton()->click();
    });
    EXPECT_EQ(sheet.Run(), QDialog::Accepted);
    EXPECT_EQ(log, (Log{"202 leave", "201 apply", "202 apply"}));
    EXPECT_FALSE(sheet.Running());
}

TEST(PropertySheetTest, RefusedOkKeepsTheSheetAndCancelResetsMadePages) {
    testsupport::gui::App();
    Log log;
    PropertySheet sheet("Sheet");
    auto* general = new Page(201, "", &log);
    ASSERT_TRUE(sheet.AddPage(general));
    Page* added = nullptr;
    QTimer::singleShot(0, &sheet, [&] {
        // The page allows itself to be left but refuses to apply, so the refusal comes in the
        // second stage of OK.
        general->refuseApply = true;
        sheet.OkButton()->click();
        EXPECT_TRUE(sheet.isVisible()) << "a refused OK keeps the sheet open";
        // A page added while the sheet runs joins the visible sheet.
        added = new Page(202, "Late", &log);
        ASSERT_TRUE(sheet.AddPage(added));
        EXPECT_EQ(sheet.Tabs()->Count(), 2);
        // Activating the page also makes it, so by the time of Cancel both pages exist and both
        // are reset.
        EXPECT_TRUE(sheet.SetActivePage(added));
        log.clear();
        // Escape counts as Cancel: no page is asked to be left or to apply, they are only reset.
        QTest::keyClick(&sheet, Qt::Key_Escape);
    });
    EXPECT_EQ(sheet.Run(), QDialog::Rejected);
    EXPECT_EQ(log, (Log{"201 reset", "202 reset"}));
}

TEST(PropertySheetTest, OnePageSheetWithoutApply) {
    testsupport::gui::App();
    Log log;
    PropertySheet sheet("E-Mail", nullptr, PropertySheet::Buttons::OkCancel);
    ASSERT_TRUE(sheet.AddPage(new Page(202, "E-Mail", &log)));
    // Without the Apply button the accessor returns null, so callers have to check it for this
    // kind of sheet.
    EXPECT_EQ(sheet.ApplyButton(), nullptr);
    QTimer::singleShot(0, &sheet, [&] {
        EXPECT_FALSE(testsupport::gui::Screenshot(&sheet, "property_sheet_one_page").empty());
        QImage picture = sheet.grab().toImage();
        EXPECT_TRUE(testsupport::gui::NonBlank(picture));
        sheet.OkButton()->click();
    });
    EXPECT_EQ(sheet.Run(), QDialog::Accepted);
    // The log is not cleared in this test, so it shows the whole life of a page, from being made
    // to being applied by OK.
    EXPECT_EQ(log, (Log{"202 init", "202 active", "202 leave", "202 apply"}));
}

} // namespace

namespace {

// All ten pages use template 202 and differ only in title, so the page width is the same
// throughout and the wrapping comes from the captions alone.
TEST(PropertySheetTest, ManyTabsWrapIntoRowsAndTheChosenRowSitsAtThePage) {
    testsupport::gui::App();
    Log log;
    PropertySheet sheet("Alert Configuration - WS1");
    const char* titles[] = {"Summary", "Forward", "Network Message", "E-Mail",          "Printer",
                            "SNMP",    "Program", "Logging",         "Terminal Server", "Centralized Alert"};
    std::vector<Page*> pages;
    for (const char* title : titles) {
        pages.push_back(new Page(202, title, &log));
        ASSERT_TRUE(sheet.AddPage(pages.back()));
    }
    SheetTabs* tabs = sheet.Tabs();
    QTimer::singleShot(0, &sheet, [&] {
        ASSERT_GE(tabs->Rows(), 2) << "ten tabs do not fit one row of the page's width";
        for (int i = 0; i < tabs->Count(); ++i) {
            QRect r = tabs->TabRect(i);
            EXPECT_LE(r.right(), tabs->width()) << titles[i] << " is cut";
            // A tab at least as wide as its caption has room for the text without shortening it.
            EXPECT_GE(r.width(), tabs->fontMetrics().horizontalAdvance(titles[i])) << titles[i];
        }
        // Rows are stacked upwards from the page, so the active row starts one tab height above
        // the lower edge. Despite its name, this is the top coordinate of that row.
        int bottom = tabs->TabRect(0).top();
        EXPECT_EQ(bottom, tabs->height() - tabs->TabRect(0).height()) << "the first page's row is next to it";
        int last = tabs->Count() - 1;
        EXPECT_LT(tabs->TabRect(last).top(), bottom);
        // A click on a tab of another row makes it active and brings its row down.
        pages[0]->refuseLeave = true;
        // The refusal applies to mouse clicks as well as to SetActivePage, so the first page has
        // to stay active.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(last).center());
        EXPECT_EQ(sheet.ActivePage(), pages[0]) << "the page refused to be left";
        pages[0]->refuseLeave = false;
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(last).center());
        EXPECT_EQ(sheet.ActivePage(), pages[last]);
        // The rectangle is asked for again because choosing the tab has moved its row; one kept
        // from before the click would be out of date.
        EXPECT_EQ(tabs->TabRect(last).top(), tabs->height() - tabs->TabRect(last).height());
        sheet.activateWindow();
        // Qt gives keyboard shortcuts to the active window, so the test waits for activation
        // before sending keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        // The last page is active, so the step forward wraps from index 9 to 0, and the step back
        // below wraps from 0 to 9.
        QTest::keyClick(&sheet, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(sheet.ActivePage(), pages[0]) << "Ctrl+Tab goes round to the first page";
        // Qt reports Tab pressed with Shift as its own key, Backtab.
        QTest::keyClick(&sheet, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(sheet.ActivePage(), pages[last]);
        EXPECT_FALSE(testsupport::gui::Screenshot(&sheet, "property_sheet_rows").empty());
        // Ends the event loop; without it Run would not return.
        sheet.reject();
    });
    EXPECT_EQ(sheet.Run(), QDialog::Rejected);
}

} // namespace
