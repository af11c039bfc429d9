// LogDesk's window on a log database: level words with their icons, oldest first by time, the row
// count, Save As through the chosen format, About without KVGComn, and a screenshot.
#include "winrt/shellhelp.h"
#include "viewers/log/app/log_window.h"
#include "viewers/langchooser/langchooser.h"
#include "viewers/log/log_strings.h"
#include "viewers/log/tests/log_rows.h"
#include "testsupport/files.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "winrt/winuser.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QListWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <clocale>
#include <gtest/gtest.h>

namespace {

using namespace logdesk;

// Runs the window inside the test process on a fresh log of three rows. Message boxes and modal
// dialogs are answered by scripts, which note them in asked_ and shown_, so no test waits for a
// user.
class LogWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed locale keeps the expected time and level texts the same on every machine.
        std::setlocale(LC_ALL, "C");
        testsupport::gui::App();
        talvexui::InstallMessageBoxes();
        // Answering Yes to every box means that questions such as the one before Delete All are
        // confirmed.
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            asked_.push_back(text.toStdString());
            return IDYES;
        });
        path_ = dir_.Path() + "/OutbreakLog.mdb";
        daotest::CreateLogDatabase(path_);
        dao::CDaoDatabase db;
        db.Open(path_);
        logtest::AddLogRows(db, logtest::ThreeRows());
        // Closed before the window opens the same file.
        db.Close();
        window_ = std::make_unique<LogWindow>(nullptr);
        // Notes and photographs the dialog without running it; 1 is QDialog::Accepted. Tests that
        // work the controls put their own function here.
        window_->runDialog = [this](QDialog& d) {
            shown_.push_back(d.objectName().toStdString());
            testsupport::gui::Screenshot(&d, "logdesk_dialog_" + d.objectName().toStdString());
            return 1;
        };
        ASSERT_TRUE(window_->Document().OnOpenDocument(path_));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The script captures the fixture, so it must be gone before the fixture is.
    void TearDown() override { talvexui::SetMessageBoxScript(nullptr); }
    QString Cell(int row, int column) {
        return window_->List()->model()->data(window_->List()->model()->index(row, column)).toString();
    }
    bool Icon(int row) {
        return window_->List()
            ->model()
            ->data(window_->List()->model()->index(row, 0), Qt::DecorationRole)
            .isValid();
    }
    testsupport::WinInstance win_;
    testsupport::TempDir dir_;
    std::string path_;
    // Declared after win_ and dir_, so the window is destroyed, and its database let go, before
    // the directory and the instance are cleaned up.
    std::unique_ptr<LogWindow> window_;
    std::vector<std::string> asked_, shown_;
};

TEST_F(LogWindowTest, ShowsLevelWordsWithIconsOldestFirstAndTheCount) {
    ASSERT_EQ(window_->List()->model()->rowCount(), 3);
    // Column 3 is Time, after Level, Component and Machine.
    EXPECT_EQ(window_->SortColumn(), 3);
    // 104 has neither a level word nor an icon, so the bare number shows. It comes first because
    // its row is the oldest.
    EXPECT_EQ(Cell(0, 0), "104");
    EXPECT_FALSE(Icon(0));
    EXPECT_EQ(Cell(1, 0), "Error");
    EXPECT_TRUE(Icon(1));
    EXPECT_EQ(Cell(2, 0), "Warn");
    EXPECT_TRUE(Icon(2));
    EXPECT_EQ(Cell(1, 4), "Scan \"failed\"");
    EXPECT_EQ(window_->CountPane()->text(), "No. Items: 3");
    EXPECT_EQ(window_->windowTitle(), "OutbreakLog.mdb - Talvex Log Viewer");
    const std::string shot = testsupport::gui::Screenshot(window_.get(), "logdesk_window");
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
}

TEST_F(LogWindowTest, SaveAsWritesTheChosenFormatUnderTheProposedName) {
    std::string proposed;
    const std::string target = dir_.Path() + "/out.txt";
    // Stands in for the dialog: it keeps the proposed name and picks the format at index 1.
    window_->chooseExport = [&](const std::string& name) {
        proposed = name;
        return std::optional(std::pair<std::string, size_t>{target, 1});
    };
    window_->OnCommand(57604);
    EXPECT_EQ(proposed, "OutbreakLog"); // the name alone: the dialog sets no starting folder
    const std::string text = testsupport::ReadWholeFile(target);
    // Position 0 shows that the export follows the list's order, with the oldest row, level 104,
    // at the top.
    EXPECT_EQ(text.find("        Level : 104\r\n"), 0u) << text;
    EXPECT_NE(text.find("        Level : Warn\r\n"), std::string::npos);
}

TEST_F(LogWindowTest, DeleteFilteredWithoutAFilterKeepsTheRowsAndAboutFallsBack) {
    // With no filter set, Delete Filtered gives a notice and leaves the three rows, although the
    // script would answer Yes.
    window_->OnCommand(32779);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], LoadLogString(kIdsNoFilter));
    EXPECT_EQ(window_->List()->model()->rowCount(), 3);
    // No KVGComn beside the test program: the program's own box.
    window_->OnCommand(57664);
    EXPECT_EQ(shown_, (std::vector<std::string>{"100"}));
    // Here the scripted Yes confirms the question, and the list is empty afterwards.
    window_->OnCommand(32780);
    EXPECT_EQ(asked_.back(), LoadLogString(kIdsAskDeleteAll));
    EXPECT_EQ(window_->List()->model()->rowCount(), 0);
}

TEST_F(LogWindowTest, AFilterTypedAsALevelWordIsStoredAsItsCode) {
    // This function is entered twice, one call inside the other: clicking 1009 in dialog 500 opens
    // dialog 501, which comes back here through the same runDialog. Hence 500 is noted before 501.
    window_->runDialog = [this](QDialog& d) {
        shown_.push_back(d.objectName().toStdString());
        if (d.objectName() == "501") {
            talvexui::Control<QComboBox>(&d, 2004)->setCurrentText("Level");
            auto* matches = talvexui::Control<QComboBox>(&d, 2005);
            // The operator is chosen by its text, so the test does not depend on its place in the
            // box.
            matches->setCurrentIndex(matches->findText("equal to"));
            talvexui::Control<QLineEdit>(&d, 1006)->setText("warn");
            testsupport::gui::Screenshot(&d, "logdesk_dialog_501");
            // The click on OK sets the dialog's result, which is passed on as if exec had returned
            // it.
            talvexui::Control<QPushButton>(&d, IDOK)->click();
            return d.result();
        }
        talvexui::Control<QPushButton>(&d, 1009)->click();
        testsupport::gui::Screenshot(&d, "logdesk_dialog_500");
        return int(QDialog::Accepted);
    };
    window_->OnCommand(32772);
    EXPECT_EQ(shown_, (std::vector<std::string>{"500", "501"}));
    // The typed "warn" is matched without regard to case and stored as code 102, because the
    // column holds numbers and not words.
    EXPECT_EQ(window_->Document().LogRecordset()->m_strFilter, "[Level] = 102");
    ASSERT_EQ(window_->List()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), "Warn");
}

TEST_F(LogWindowTest, DetailsShowTheSelectedRowWithItsLevelWordAndColumnsHideColumns) {
    QStringList lines;
    window_->runDialog = [&](QDialog& d) {
        shown_.push_back(d.objectName().toStdString());
        // Both dialogs pass through this function, and the control that is found tells which one
        // it is: the tree belongs to the details, the check list to the columns.
        if (auto* details = talvexui::Control<QTreeWidget>(&d, 1000)) {
            for (int i = 0; i < details->topLevelItemCount(); ++i) {
                lines.append(details->topLevelItem(i)->text(0) + "=" + details->topLevelItem(i)->text(1));
            }
        }
        if (auto* checks = talvexui::Control<QListWidget>(&d, 1008)) {
            // Item 2 is the Machine column, which is checked at the end as hidden while its
            // neighbour stays.
            checks->item(2)->setCheckState(Qt::Unchecked);
        }
        const std::string shot = testsupport::gui::Screenshot(&d, "logdesk_dialog_" + shown_.back());
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot)))) << shown_.back();
        return int(QDialog::Accepted);
    };
    // Row 1 in time order is the "Error" record.
    window_->List()->selectRow(1);
    window_->OnCommand(59411);
    window_->OnCommand(32773);
    EXPECT_EQ(shown_, (std::vector<std::string>{"503", "502"}));
    // The day is padded to two places, which gives two spaces before the 2.
    EXPECT_EQ(
        lines.join(";").toStdString(),
        "Level=Error;Component=Scanner;Machine=SRV1;Time=Wed Dec  2 10:00:00 2026;Title=Scan \"failed\";"
        "Description=a, b \"c\"");
    EXPECT_TRUE(window_->List()->isColumnHidden(2));
    EXPECT_FALSE(window_->List()->isColumnHidden(1));
}

TEST_F(LogWindowTest, GermanFromTheLanguageLibrary) {
    // The library is chosen by LANG, which is removed again right after the choice so that later
    // tests do not see it.
    setenv("LANG", "de_DE.UTF-8", 1);
    HMODULE german = nullptr;
    ASSERT_TRUE(
        langchooser::ChooseLanguageLibrary(&german, std::string(TALVEX_BIN_DIR) + "/LogDesk", "LOGV"));
    unsetenv("LANG");
    // Has to come before the window is built, since its constructor already loads strings.
    SetLogResourceModule(german);
    {
        // The inner block destroys this window before the library that its texts come from is
        // freed.
        LogWindow window(german);
        ASSERT_TRUE(window.Document().OnOpenDocument(path_));
        EXPECT_EQ(window.menuBar()->actions()[0]->text(), "&Datei");
        auto* model = window.List()->model();
        // Sorted by the time column under its German heading.
        EXPECT_EQ(window.SortColumn(), 3);
        EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Zeit");
        EXPECT_EQ(model->data(model->index(0, 0)).toString(), "104");
        EXPECT_EQ(model->data(model->index(2, 0)).toString(), "Warnung");
        std::string typed = "warnung";
        // StoreValue replaces the typed word in place: "warnung" for column 0 becomes "102", the
        // code that the English "warn" also gives.
        EXPECT_TRUE(window.Document().LogRecordset()->StoreValue(0, typed));
        EXPECT_EQ(typed, "102");
        EXPECT_EQ(window.CountPane()->text(), "Anzahl: 3");
        // Every toolbar button carries a word of the language, none its bare command id.
        for (QAction* action : window.findChild<QToolBar*>("toolbar")->actions()) {
            if (!action->isSeparator()) {
                // A leading digit would mean that BuildToolbar found neither a tip nor a menu text
                // and fell back to the id.
                EXPECT_FALSE(action->text().at(0).isDigit()) << action->text().toStdString();
            }
        }
        const std::string shot = testsupport::gui::Screenshot(&window, "logdesk_main_german");
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot)), 200));
    }
    // The strings go back to the program's own resources first, so nothing refers to the library
    // once it is freed.
    SetLogResourceModule(nullptr);
    FreeLibrary(german);
}

TEST_F(LogWindowTest, HelpTopicsOpensTheLanguagesHelpFile) {
    window_->helpPath = "/opt/talvex/ResEN/LOGV0409.chm";
    // The list of help calls is shared by the whole process, so the test compares with its length
    // beforehand instead of expecting one entry.
    const size_t before = WinRtHelpCalls().size();
    window_->OnCommand(57667);
    const auto calls = WinRtHelpCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().function, "HtmlHelp");
    EXPECT_EQ(calls.back().file, "/opt/talvex/ResEN/LOGV0409.chm");
    EXPECT_EQ(calls.back().command, static_cast<UINT>(HH_DISPLAY_TOC));
}

TEST_F(LogWindowTest, TheOpenedLogIsARecentFileThatOpensAgain) {
    // The fixture's window has put the log into the profile, and this second window reads it from
    // there in its constructor.
    LogWindow again(nullptr);
    // The recent entries share the id 57616 with their placeholder.
    const auto entries = talvexui::CommandActions(again.menuBar(), 57616);
    ASSERT_EQ(entries.size(), 2); // the placeholder, hidden, and the log
    QAction* entry = entries[0]->isVisible() ? entries[0] : entries[1]; // the placeholder is hidden
    EXPECT_EQ(entry->text().toStdString(), "&1 " + path_);
    // Listing a file does not open it; the document stays empty until the entry is triggered.
    EXPECT_TRUE(again.Document().PathName().empty());
    entry->trigger();
    EXPECT_EQ(again.Document().PathName(), path_);
    EXPECT_EQ(again.List()->model()->rowCount(), 3);
}

TEST_F(LogWindowTest, TheSplashNamesTheProgram) {
    // The same dialog that main shows at the start, loaded from the program's own resources
    // because the module is null.
    auto splash = talvexui::LoadDialog(nullptr, 133);
    ASSERT_NE(splash, nullptr);
    auto* title = splash->findChild<QLabel*>("1001");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Talvex Log Viewer");
    const std::string shot = testsupport::gui::Screenshot(splash.get(), "logdesk_dialog_133");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
}

} // namespace
