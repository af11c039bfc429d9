// QuarDesk's window on a quarantine database: the listed records and their count, commands enabled
// by the selection, Enter opening the details, Del asking first, a filter typed as a word, and a
// screenshot of the main window and of each dialog.
#include "viewers/quarantine/app/main_window.h"
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "viewers/langchooser/langchooser.h"
#include "ui/profile.h"
#include "ui/session.h"
#include "winrt/shellhelp.h"
#include "winrt/winuser.h"
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

using namespace quardesk;

// Runs MainWindow inside the test process on a fresh three-record database, with both places where
// it would wait for a user replaced. Message boxes go to a script that records the text in asked_
// and replies with answer_; dialogs go to runDialog, which records the resource id in shown_,
// takes a screenshot and lets onDialog_ press the controls. A command therefore finishes before
// OnCommand or the key click returns, and the test can then look at the list, the recordset or the
// profile. Set answer_ and onDialog_ before the command that needs them.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        talvexui::InstallMessageBoxes();
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned type) {
            asked_.push_back(text.toStdString());
            // The low four bits of the type hold the set of buttons and the higher bits the icon
            // and other flags: MB_YESNO | MB_ICONQUESTION is 0x24, and 0x24 & 0xF gives 4, which
            // is MB_YESNO. Comparing the whole value would miss such boxes.
            return (type & 0xF) == MB_YESNO ? answer_ : IDOK;
        });
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        dao::CDaoDatabase db;
        db.Open(path_);
        viewertest::AddVirusRows(db, viewertest::ThreeRows());
        window_ = std::make_unique<MainWindow>(nullptr);
        // Also called for a dialog opened from within another, so one onDialog_ may have to serve
        // several and tells them apart by object name. The screenshot comes first and shows the
        // dialog as the window filled it, before the handler changes anything.
        window_->runDialog = [this](QDialog& dialog) {
            shown_.push_back(dialog.objectName().toStdString());
            const std::string shot =
                testsupport::gui::Screenshot(&dialog, "quardesk_dialog_" + shown_.back());
            EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot)))) << shown_.back();
            // Without a handler the dialog counts as cancelled, so a test that only wants to see
            // which dialogs open changes nothing.
            int result = onDialog_ ? onDialog_(dialog) : QDialog::Rejected;
            dialog.hide();
            return result;
        };
        ASSERT_TRUE(window_->Document().OnOpenDocument(path_, true));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The script captures this fixture, so it must not stay installed after the fixture is gone.
    void TearDown() override { talvexui::SetMessageBoxScript(nullptr); }
    QString Cell(int row, int column) {
        return window_->List()->model()->data(window_->List()->model()->index(row, column)).toString();
    }
    int Rows() { return window_->List()->model()->rowCount(); }
    // The actions carry their command id as object name, and a command may have several of them,
    // so a single disabled one makes the result false. An id without an action gives true, so a
    // true result means something only for ids that have also been seen disabled.
    bool Enabled(int id) {
        for (QAction* action : window_->findChildren<QAction*>(QString::number(id))) {
            if (!action->isEnabled()) {
                return false;
            }
        }
        return true;
    }

    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"quarwin"};
    std::string path_;
    std::unique_ptr<MainWindow> window_;
    std::vector<std::string> asked_, shown_;
    // The default refuses yes/no questions, so a test that wants records deleted has to set IDYES
    // itself.
    int answer_ = IDNO;
    std::function<int(QDialog&)> onDialog_;
};

TEST_F(WindowTest, ListsTheRecordsWithTheirCount) {
    ASSERT_EQ(Rows(), 3);
    auto* model = window_->List()->model();
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Attachment");
    EXPECT_EQ(model->headerData(6, Qt::Horizontal).toString(), "Recipient");
    EXPECT_EQ(Cell(0, 0), "Q1");
    // The database holds the action as a number and the list shows its word; the filter test below
    // pairs "Blocked" with 1.
    EXPECT_EQ(Cell(0, 3), "Blocked");
    EXPECT_EQ(Cell(1, 3), "Infected");
    EXPECT_EQ(Cell(0, 6), "Alice Adams");
    EXPECT_EQ(window_->CountPane()->text(), "No. Items : 3");
    EXPECT_EQ(window_->windowTitle(), "log.mdb - Talvex Quarantine Viewer");
    const std::string shot = testsupport::gui::Screenshot(window_.get(), "quardesk_main");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot)), 200));
}

TEST_F(WindowTest, TheToolbarShowsItsResourcesPicturesInOrder) {
    auto* bar = window_->findChild<QToolBar*>("toolbar");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> ids;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) {
            ids.push_back("|");
            continue;
        }
        ids.push_back(action->objectName().toStdString());
        EXPECT_FALSE(action->icon().isNull()) << ids.back();
        EXPECT_FALSE(action->toolTip().isEmpty()) << ids.back();
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"57604", "|", "32772", "32771", "32775", "32799", "|", "32784",
                                             "32785", "32777", "|", "57664"}));
    // Two pictures differ: each button has its own part of the strip.
    EXPECT_NE(bar->actions()[2]->icon().pixmap(16, 15).toImage(),
              bar->actions()[3]->icon().pixmap(16, 15).toImage());
}

TEST_F(WindowTest, ItemCommandsFollowTheSelection) {
    for (int id : {32771, 32772, 32775, 32799}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    window_->List()->selectRow(1);
    for (int id : {32771, 32772, 32775, 32799}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    window_->List()->clearSelection();
    EXPECT_FALSE(Enabled(32771));
    window_->OnCommand(57642); // select all, as a scripted run posts it
    EXPECT_EQ(window_->SelectedRows(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(Enabled(32775));
}

TEST_F(WindowTest, EnterOpensTheDetailsOfTheSelectedRow) {
    window_->List()->selectRow(0);
    window_->List()->setFocus();
    QTest::keyClick(window_->List(), Qt::Key_Return);
    EXPECT_EQ(shown_, std::vector<std::string>{"503"});
}

TEST_F(WindowTest, CopyPutsTheRecordsFieldsOnTheClipboard) {
    // Emptied first, so that text left by an earlier test cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    onDialog_ = [](QDialog& dialog) {
        // The copying is done by a button of the details dialog, so the handler has to click it
        // while the dialog still exists.
        talvexui::Control<QPushButton>(&dialog, 1001)->click();
        return int(QDialog::Accepted);
    };
    window_->List()->selectRow(1);
    window_->OnCommand(59411);
    ASSERT_EQ(shown_, std::vector<std::string>{"503"});
    const QStringList lines = QGuiApplication::clipboard()->text().split("\r\n");
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "QNumber\tQ2");
    EXPECT_TRUE(lines.contains("Action\tInfected")) << lines.join("|").toStdString();
    EXPECT_TRUE(lines.contains("Attachment\tC:\\temp\\eicar.com")) << lines.join("|").toStdString();
    EXPECT_EQ(lines.back(), ""); // every line ends with CR LF
}

TEST_F(WindowTest, DelAsksBeforeDeleting) {
    window_->List()->selectRow(0);
    window_->List()->setFocus();
    QTest::keyClick(window_->List(), Qt::Key_Delete);
    ASSERT_EQ(asked_, std::vector<std::string>{LoadQuarString(kIdsAskDeleteItems)});
    EXPECT_EQ(Rows(), 3);
    // The first key press was refused and left three rows. With the answer turned to yes the same
    // key removes Q1, and Q2 moves up to row 0.
    answer_ = IDYES;
    window_->List()->selectRow(0);
    QTest::keyClick(window_->List(), Qt::Key_Delete);
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 0), "Q2");
    EXPECT_EQ(window_->CountPane()->text(), "No. Items : 2");
}

// The Filter Item dialog filled with a column, a match and a value, closed with its OK.
int FillFilterItem(QDialog& item, const char* column, const char* match, const char* value) {
    talvexui::Control<QComboBox>(&item, 2004)->setCurrentText(column);
    auto* matches = talvexui::Control<QComboBox>(&item, 2005);
    // findText returns -1 for an unknown label, which leaves the box without a choice; OK then
    // does not accept the item, as the Modify test shows.
    matches->setCurrentIndex(matches->findText(match));
    talvexui::Control<QLineEdit>(&item, 1006)->setText(value);
    // The dialog is not running a loop of its own, so the click is handled at once and result()
    // can be read right after it.
    talvexui::Control<QPushButton>(&item, IDOK)->click();
    return item.result();
}

TEST_F(WindowTest, AFilterTypedAsAWordMarksItsColumn) {
    // Clicking 1009 in dialog 500 opens dialog 501 through the same hook, so this handler is
    // entered a second time before the first call returns. By the next line the item is already in
    // the list, with the typed "blocked" shown as "Blocked".
    onDialog_ = [](QDialog& dialog) {
        if (dialog.objectName() == "501") {
            return FillFilterItem(dialog, "Action", "equal to", "blocked");
        }
        talvexui::Control<QPushButton>(&dialog, 1009)->click();
        EXPECT_EQ(talvexui::Control<QListWidget>(&dialog, 1008)->item(0)->text(), "Action equal to Blocked");
        return int(QDialog::Accepted);
    };
    window_->OnCommand(32777);
    ASSERT_EQ(shown_, (std::vector<std::string>{"500", "501"}));
    // The typed word has become the stored number, so the filter compares Action with 1 and leaves
    // one of the three rows.
    EXPECT_EQ(window_->Document().GetRecordset()->m_strFilter, "[Action] = 1");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "Q1");
    EXPECT_TRUE(window_->List()->model()->headerData(3, Qt::Horizontal, Qt::DecorationRole).isValid());
    EXPECT_FALSE(window_->List()->model()->headerData(2, Qt::Horizontal, Qt::DecorationRole).isValid());
    // Delete Filtered removes only the blocked record.
    answer_ = IDYES;
    window_->OnCommand(32800);
    // With the filter still on, the list would show none of the remaining records; without it 3 -
    // 1 = 2 rows are left.
    window_->Document().GetRecordset()->RemoveColumnFilters("Action");
    window_->OnCommand(32774);
    EXPECT_EQ(Rows(), 2);
}

TEST_F(WindowTest, ModifyShowsTheWordAndAnItemWithoutAMatchIsNotTaken) {
    ASSERT_TRUE(
        window_->Document().GetRecordset()->AddFilter(listview::FilterInfo("=", "1", "Action", "equal to")));
    // Starts as true so that the test also fails if the second handler never reaches dialog 501.
    bool withoutMatchTaken = true;
    onDialog_ = [&](QDialog& dialog) {
        if (dialog.objectName() == "501") {
            EXPECT_FALSE(talvexui::Control<QComboBox>(&dialog, 2004)->isEnabled());
            EXPECT_EQ(talvexui::Control<QLineEdit>(&dialog, 1006)->text(), "Blocked");
            auto* matches = talvexui::Control<QComboBox>(&dialog, 2005);
            EXPECT_EQ(matches->currentText(), "equal to");
            // The seven labels in alphabetical order.
            QStringList labels;
            for (int i = 0; i < matches->count(); ++i) {
                labels << matches->itemText(i);
            }
            EXPECT_EQ(labels, (QStringList{"equal to", "greater than", "greater than or equal to", "is not",
                                           "less than", "less than or equal to", "like"}));
            // The column box is disabled for the user, but setting its text from code to the
            // column it already shows does no harm.
            return FillFilterItem(dialog, "Action", "is not", "Blocked");
        }
        auto* list = talvexui::Control<QListWidget>(&dialog, 1008);
        // Modify works on the current entry, so one has to be chosen before 1011 is clicked.
        list->setCurrentRow(0);
        talvexui::Control<QPushButton>(&dialog, 1011)->click();
        EXPECT_EQ(list->item(0)->text(), "Action is not Blocked");
        return int(QDialog::Accepted);
    };
    window_->OnCommand(32777);
    EXPECT_EQ(window_->Document().GetRecordset()->m_strFilter, "[Action] <> 1");
    EXPECT_EQ(Rows(), 2);

    onDialog_ = [&](QDialog& dialog) {
        if (dialog.objectName() == "501") {
            // Only the value is filled in. The item is not accepted, so the list keeps its single
            // entry and the filter string stays as the first half left it.
            talvexui::Control<QLineEdit>(&dialog, 1006)->setText("x");
            talvexui::Control<QPushButton>(&dialog, IDOK)->click(); // no match chosen
            withoutMatchTaken = dialog.result() == QDialog::Accepted;
            return dialog.result();
        }
        talvexui::Control<QPushButton>(&dialog, 1009)->click();
        EXPECT_EQ(talvexui::Control<QListWidget>(&dialog, 1008)->count(), 1);
        return int(QDialog::Rejected);
    };
    window_->OnCommand(32777);
    EXPECT_FALSE(withoutMatchTaken);
    EXPECT_EQ(window_->Document().GetRecordset()->m_strFilter, "[Action] <> 1");
}

TEST_F(WindowTest, AMemoColumnCannotBeFiltered) {
    QHeaderView* header = window_->List()->horizontalHeader();
    const int location = 4;
    ASSERT_EQ(window_->List()->model()->headerData(location, Qt::Horizontal).toString(), "Location");
    // Stands in for a right click 5 pixels inside the Location header, which tells the window the
    // column that command 32786 is to filter.
    emit header->customContextMenuRequested(QPoint(header->sectionViewportPosition(location) + 5, 5));
    // The request opens a popup menu; it is closed so that it does not stay open while the command
    // runs.
    for (QMenu* menu : window_->findChildren<QMenu*>()) {
        menu->close();
    }
    window_->OnCommand(32786);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(asked_, std::vector<std::string>{"Unable to set a filter on column Location"});
}

TEST_F(WindowTest, EachDialogShowsSomething) {
    window_->OnCommand(32786); // the column filter
    window_->OnCommand(32788); // columns
    window_->OnCommand(57664); // about
    EXPECT_EQ(shown_, (std::vector<std::string>{"500", "502", "100"}));
    // No command in this test opens dialog 133, so it is loaded straight from the program's own
    // resources.
    auto splash = talvexui::LoadDialog(nullptr, 133);
    ASSERT_NE(splash, nullptr);
    const std::string shot = testsupport::gui::Screenshot(splash.get(), "quardesk_dialog_133");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
}

TEST_F(WindowTest, HelpTopicsOpensTheHelpFile) {
    // The name holds a wildcard and matches no real file; the window must pass it on unchanged.
    window_->helpPath = "QDSK*.hlp";
    window_->OnCommand(57667);
    const auto calls = WinRtHelpCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, "HtmlHelp");
    EXPECT_EQ(calls.back().file, "QDSK*.hlp");
}

TEST_F(WindowTest, GermanFromTheLanguageLibrary) {
    setenv("LANG", "de_DE.UTF-8", 1);
    HMODULE german = nullptr;
    ASSERT_TRUE(
        langchooser::ChooseLanguageLibrary(&german, std::string(TALVEX_BIN_DIR) + "/QuarDesk", "QDSK"));
    unsetenv("LANG");
    // The strings come from this module and the window's menus from the handle given to its
    // constructor, so both have to be set to German before the window is built.
    SetQuarResourceModule(german);
    {
        // The inner block destroys the window before the module is reset and the library freed,
        // since its resources come from that library.
        MainWindow window(german);
        ASSERT_TRUE(window.Document().OnOpenDocument(path_, true));
        EXPECT_EQ(window.menuBar()->actions()[0]->text(), "&Datei");
        auto* model = window.List()->model();
        EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Maßnahme");
        EXPECT_EQ(model->data(model->index(0, 3)).toString(), "Blockiert");
        // The column is still found at index 3 although its heading is now "Maßnahme".
        EXPECT_EQ(window.Document().ActionColumn(), 3);
        EXPECT_EQ(window.CountPane()->text(), "Anzahl : 3");
        const std::string shot = testsupport::gui::Screenshot(&window, "quardesk_main_german");
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot)), 200));
    }
    SetQuarResourceModule(nullptr);
    FreeLibrary(german);
}

TEST_F(WindowTest, ColumnWidthsAndRecentFilesStayInTheProfile) {
    EXPECT_EQ(talvexui::Profile("QuarDesk").RecentFiles(), std::vector<std::string>{path_});
    window_->List()->setColumnHidden(4, true);
    window_->List()->setColumnWidth(1, 222);
    // Destroying the window completes the saving of the widths, so the profile is read only after
    // this.
    window_.reset();
    talvexui::Profile profile("QuarDesk");
    // A hidden column is stored as width 0, under its field name. The default of -1 keeps a
    // missing entry apart from a hidden column.
    EXPECT_EQ(profile.GetInt("Column", "Location", -1), 0);
    EXPECT_EQ(profile.GetInt("Column", "VirusName", -1), 222);
    MainWindow again(nullptr);
    ASSERT_TRUE(again.Document().OnOpenDocument(path_, true));
    EXPECT_TRUE(again.List()->isColumnHidden(4));
    EXPECT_FALSE(again.List()->isColumnHidden(1));
    EXPECT_EQ(again.List()->columnWidth(1), 222);
    EXPECT_EQ(talvexui::CommandActions(again.menuBar(), 57616).size(), 2); // the placeholder and the file
}

} // namespace
