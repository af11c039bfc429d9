// The configuration sheet driven as a user would: its pages, an E-Mail recipient added, refused,
// tested against the running alerting service and applied, the refusals of the recipient dialog,
// and screenshots of every page and dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QListWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include "alerting/alertconfig/program/device_pages.h"
#include "alerting/alertconfig/program/program_host.h"
#include "alerting/alertconfig/program/sheet_context.h"
#include "alerting/alertconfig/src/config_keys.h"
#include "alerting/alertconfig/tests/registry_fixture.h"
#include "alerting/common/include/alvresload.h"
#include "alvsrvc/journal.h"
#include "notesrt/nsfdb.h"
#include "testsupport/gui.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "ui/property_sheet.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "ui/sheet_tabs.h"
#include "winrt/shellhelp.h"

namespace {

using alvtest::Narrow;
using talvexui::PropertySheet;

// Runs step on the next modal dialog above current once it is shown.
void OnNextDialog(QWidget* current, std::function<void(QWidget*)> step) {
    // Polls every 10 ms from the event loop. A modal dialog blocks the code that opens it, so the
    // step has to be armed before the click and runs inside the dialog's own loop.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, current, step] {
        QWidget* modal = QApplication::activeModalWidget();
        // The sheet, or the dialog that opens a nested one, may itself be the active modal widget;
        // passing it as current keeps the step from running on it. With null, the first modal
        // dialog qualifies.
        if (!modal || modal == current || !modal->isVisible())
            return;
        // The timer stops before the step runs, because the step may open further dialogs whose
        // event loops would otherwise fire it again.
        timer->stop();
        timer->deleteLater();
        step(modal);
    });
    timer->start(10);
}

// click() works synchronously: if the button opens a modal dialog, this returns only after that
// dialog has closed. A failed ASSERT leaves just this helper, not the calling test.
void Click(QWidget* dialog, int id) {
    QPushButton* button = talvexui::Control<QPushButton>(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// Replaces the whole text of the field. setText does not emit textEdited, so a page that listens
// for that signal needs it emitted separately.
void Type(QWidget* dialog, int id, const QString& text) {
    QLineEdit* field = talvexui::Control<QLineEdit>(dialog, id);
    ASSERT_NE(field, nullptr) << id;
    field->setText(text);
}

// Pages are found by title because their index can shift: the page titled 1040 is at 8 normally
// and at 9 when the Terminal Server page is present. An unknown title gives -1.
int PageOf(PropertySheet& sheet, const QString& title) {
    for (int i = 0; i < sheet.PageCount(); ++i)
        if (sheet.Page(i)->Title() == title)
            return i;
    return -1;
}

// A root with the alert event client, its service and this computer's configuration.
class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        talvexui::InstallMessageBoxes();
        alvtest::SetText(HKEY_LOCAL_MACHINE,
                         u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName",
                         u"WS1");
        // mail.box is created and closed again before the alerting service starts; the e-mail test
        // later expects a delivery with outcome "delivered".
        DBHANDLE box = NULLHANDLE;
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
        NSFDbClose(box);
        ASSERT_TRUE(win_.StartScm());
        ASSERT_TRUE(win_.InstallAlerting());
        // The installed list already holds one Network Message recipient. A recipient added by a
        // test is therefore saved as Recipient0 and moves this one to Recipient1, which several
        // tests check.
        ASSERT_TRUE(win_.InstallAlertingService(
            instance_.iniPath(), {" Priority Level:\"1\" Type:\"Network Message\" Recipient:\"\\\\ws1\" "}));
        ASSERT_EQ(libraries_.Bind(u"ALV4.7"), 0);
        libraries_.Events().SetAppID(9);
        std::u16string dir = alvcnfg::U(QStringLiteral(TALVEX_BIN_DIR "/alertconfig"));
        // The language library comes from the build directory, so expected texts can be loaded by
        // string number instead of being spelled out in the tests.
        resources_ = LoadLocalizedResourceDll(alvtest::W(dir), alvtest::W(u"AlvCfgRes.dll"));
        ASSERT_NE(resources_, nullptr);
        // Replaces real message boxes, which would wait for a user: each text is recorded in
        // messages_ in the order shown, and the answer is immediate.
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            messages_.push_back(text);
            return 6; // yes, and OK for the others
        });
    }
    void TearDown() override {
        // The script holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        talvexui::SetMessageBoxScript(nullptr);
        // TearDown also runs when an ASSERT in SetUp failed, and then the library may never have
        // been loaded.
        if (resources_)
            FreeLibrary(resources_);
    }
    QString Text(unsigned id) { return talvexui::LoadText(resources_, id); }
    // Runs the program's start over the host; drive gets the sheet once it shows.
    void Run(const std::u16string& line, std::function<void(PropertySheet&)> drive) {
        alvcnfg::ProgramHost host(resources_, libraries_);
        // drive runs while the sheet is open. Afterwards the sheet is cancelled if it is still
        // visible, so that RunConfiguration can return; a test that pressed OK has already closed
        // it. An ASSERT failing inside drive still reaches this step.
        host.onSheetShown = [&](PropertySheet& sheet) {
            drive(sheet);
            if (sheet.isVisible())
                sheet.reject();
        };
        alvcnfg::RunConfiguration(libraries_, host, line, u"WS1");
    }

    // Members are destroyed in reverse order, so win_, whose service was given this instance's ini
    // path, goes before instance_.
    testsupport::TempInstance instance_;
    testsupport::WinInstance win_;
    alvcnfg::PlatformLibraries libraries_;
    HMODULE resources_ = nullptr;
    std::vector<QString> messages_;
};

TEST_F(SheetTest, TheSheetShowsEveryPageUnderTheComputersName) {
    std::vector<QString> titles;
    QString caption;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        caption = sheet.windowTitle();
        for (int i = 0; i < sheet.PageCount(); ++i) {
            titles.push_back(sheet.Page(i)->Title());
            ASSERT_TRUE(sheet.SetActivePage(i));
            // The name carries page index and template number: the summary page, first with
            // template 116, becomes alvcnfg_page_0_116.
            std::string path =
                testsupport::gui::Screenshot(&sheet, "alvcnfg_page_" + std::to_string(i) + "_" +
                                                         std::to_string(sheet.Page(i)->TemplateId()));
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE(testsupport::gui::NonBlank(sheet.grab().toImage())) << i;
        }
    });
    EXPECT_EQ(caption, Text(110) + " WS1");
    std::vector<QString> expected;
    // Title strings in page order for a computer without the terminal server flag, nine in all.
    for (unsigned id : {129, 146, 162, 177, 209, 225, 107, 109, 1040})
        expected.push_back(Text(id));
    EXPECT_EQ(titles, expected);
}

TEST_F(SheetTest, AnEMailRecipientIsRefusedTestedAndApplied) {
    std::u16string recipients = alvcnfg::kRecipientsKey;
    std::vector<QString> afterQuote, afterEmpty, afterTest;
    std::string stored;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(177))));
        // One dialog goes through all attempts in turn: a refused quote, a refused blank address,
        // a test, then OK. messages_ is not cleared between them, so each copy contains the
        // earlier messages too.
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            Type(dialog, 1077, "CN=Admin/O=Org1");
            // The stored text puts each value between double quotes, so a quote inside the subject
            // could not be told from the end of the value. OK answers with 1061 and the dialog
            // stays open.
            Type(dialog, 1115, "Alert \"test\"");
            Type(dialog, 1104, "AlvCnfg");
            testsupport::gui::Screenshot(dialog, "alvcnfg_dialog_104");
            Click(dialog, 1);
            afterQuote = messages_;
            Type(dialog, 1115, "Alert test");
            // An address of spaces only counts as empty and gives 232.
            Type(dialog, 1077, "  ");
            Click(dialog, 1);
            afterEmpty = messages_;
            Type(dialog, 1077, "CN=Admin/O=Org1");
            Click(dialog, 1005);
            afterTest = messages_;
            Click(dialog, 1);
        });
        Click(sheet.ActivePage(), 1001);
        EXPECT_TRUE(sheet.ApplyEnabled());
        sheet.ApplyButton()->click();
        // Read while the sheet is still open, so the value can only come from Apply and not from
        // closing the sheet.
        stored = Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, recipients, u"Recipient0"));
    });
    EXPECT_EQ(afterQuote, std::vector<QString>{Text(1061)});
    EXPECT_EQ(afterEmpty, (std::vector<QString>{Text(1061), Text(232)}));
    EXPECT_EQ(afterTest, (std::vector<QString>{Text(1061), Text(232), Text(1016)}));
    EXPECT_EQ(stored,
              " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" Subject:\"Alert test\" "
              "From:\"AlvCnfg\" ");
    // The recipient installed by SetUp is kept, moved from Recipient0 to Recipient1 by the new
    // one.
    EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, recipients, u"Recipient1")),
              " Priority Level:\"1\" Type:\"Network Message\" Recipient:\"\\\\ws1\" ");
    auto journal = alvsrvc::ReadJournal(win_.Root());
    // The test button ran before the recipient was stored, yet exactly one alert with one delivery
    // is in the journal: the test goes to the dialog's address and not to the installed \\ws1.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].Field("TRAPID"), "2001");
    ASSERT_EQ(journal[0].deliveries.size(), 1u) << "the tested recipient only";
    EXPECT_EQ(journal[0].deliveries[0].recipient, "CN=Admin/O=Org1");
    EXPECT_EQ(journal[0].deliveries[0].outcome, "delivered");
}

// Each refusal keeps the dialog open with its message; Cancel afterwards leaves the list as it was.
TEST_F(SheetTest, TheRecipientDialogRefusesWhatTheStoreCannotTake) {
    struct Case {
        unsigned page; // the page's title string
        const char* address;
        std::vector<unsigned> messages;
        const char* screenshot;
    } cases[] = {
        {162, "\\\\WS1", {236}, "alvcnfg_dialog_106"},
        {162, "", {232}, nullptr},
        {146, "bad name", {1058}, "alvcnfg_dialog_107"},
        {109, "LPT1", {1058}, "alvcnfg_dialog_133"},
        {209, "\\\\PRN1\\La ser", {246, 1057}, "alvcnfg_dialog_109"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        messages_.clear();
        std::vector<QString> shown;
        bool open = false;
        Run(u"AlvCnfg", [&](PropertySheet& sheet) {
            ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(c.page))));
            OnNextDialog(&sheet, [&](QWidget* dialog) {
                // The printer dialog keeps its address in control 1088, the other dialogs in these
                // cases in 1006.
                Type(dialog, c.page == 209 ? 1088 : 1006, c.address);
                if (c.screenshot) {
                    EXPECT_FALSE(testsupport::gui::Screenshot(dialog, c.screenshot).empty());
                }
                Click(dialog, 1);
                // Messages and visibility are taken before the dialog is cancelled; afterwards it
                // would be hidden whether or not OK had been refused.
                shown = messages_;
                open = dialog->isVisible();
                static_cast<QDialog*>(dialog)->reject();
            });
            Click(sheet.ActivePage(), 1001);
            // A refused and then cancelled recipient is no change, so there must be nothing to
            // apply.
            EXPECT_FALSE(sheet.ApplyEnabled());
        });
        std::vector<QString> expected;
        for (unsigned id : c.messages)
            expected.push_back(Text(id).replace("%s", "WS1"));
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(open);
        // A stored recipient would have pushed the installed one to Recipient1, so that value
        // being absent shows that nothing was added.
        EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, alvcnfg::kRecipientsKey, u"Recipient1")),
                  "<missing>");
    }
}

TEST_F(SheetTest, WithTheServiceStoppedTheTestSaysSoAndSendsNothing) {
    ASSERT_TRUE(win_.StopAlertingService());
    std::vector<QString> shown;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(177))));
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            Type(dialog, 1077, "CN=Admin/O=Org1");
            Click(dialog, 1005);
            // Copied at once, so that only the message of the test button is compared and nothing
            // from the dialogs opened below.
            shown = messages_;
            // The mail server and priority dialogs of the recipient, as they open.
            OnNextDialog(dialog, [](QWidget* mail) {
                EXPECT_FALSE(testsupport::gui::Screenshot(mail, "alvcnfg_dialog_111").empty());
                static_cast<QDialog*>(mail)->reject();
            });
            // The mail server dialog opens here and is closed by the step armed above before
            // click() returns. Only then is the step for the priority dialog armed, so the two
            // cannot be mixed up.
            Click(dialog, 1009);
            OnNextDialog(dialog, [](QWidget* priority) {
                EXPECT_FALSE(testsupport::gui::Screenshot(priority, "alvcnfg_dialog_115").empty());
                static_cast<QDialog*>(priority)->reject();
            });
            Click(dialog, 1025);
            static_cast<QDialog*>(dialog)->reject();
        });
        Click(sheet.ActivePage(), 1001);
    });
    EXPECT_EQ(shown, std::vector<QString>{Text(1028)});
    EXPECT_TRUE(alvsrvc::ReadJournal(win_.Root()).empty());
}

// With the terminal-server suite flag the sheet has the Terminal Server page; its test lists the
// sessions and a cancelled choice sends nothing.
TEST_F(SheetTest, TheTerminalServerPageComesWithTheSuiteFlag) {
    // Set before the sheet is built, since the flag decides whether the page exists.
    setenv("TALVEX_TERMINAL_SERVER", "1", 1);
    std::vector<QString> titles, shown;
    QStringList sessions;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        for (int i = 0; i < sheet.PageCount(); ++i)
            titles.push_back(sheet.Page(i)->Title());
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(114))));
        EXPECT_FALSE(testsupport::gui::Screenshot(&sheet, "alvcnfg_page_158").empty());
        // The page's check box is switched on before its test button is pressed.
        talvexui::Control<QCheckBox>(sheet.ActivePage(), 1079)->click();
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            QListWidget* list = talvexui::Control<QListWidget>(dialog, 1083);
            for (int i = 0; i < list->count(); ++i)
                sessions << list->item(i)->text();
            EXPECT_FALSE(testsupport::gui::Screenshot(dialog, "alvcnfg_dialog_160").empty());
            static_cast<QDialog*>(dialog)->reject();
        });
        Click(sheet.ActivePage(), 1005);
        shown = messages_;
    });
    // Cleared before the ASSERTs below: one that failed would end the test early and leave the
    // flag to later tests, which expect nine pages.
    unsetenv("TALVEX_TERMINAL_SERVER");
    ASSERT_EQ(titles.size(), 10u);
    EXPECT_EQ(titles[8], Text(114));
    EXPECT_EQ(titles[9], Text(1040));
    ASSERT_FALSE(sessions.empty());
    // A list entry starts with the session number and a tab, so the first one is session 0.
    EXPECT_TRUE(sessions[0].startsWith("0\t")) << sessions[0].toStdString();
    // Cancelling the choice is answered with 1017, and the empty journal confirms that no alert
    // went out.
    EXPECT_EQ(shown, std::vector<QString>{Text(1017)});
    EXPECT_TRUE(alvsrvc::ReadJournal(win_.Root()).empty());
}

// When the session list cannot be had, the test asks for the session's number (dialog 159): the
// arrows and the field go together within 0 to 500, and the number typed is the alert's session.
TEST_F(SheetTest, WithoutTheSessionListTheTestAsksForTheSessionsNumber) {
    setenv("TALVEX_TERMINAL_SERVER", "1", 1);
    std::vector<QString> shown;
    QString afterArrows, afterTop;
    bool listed = true;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(114))));
        auto* page = dynamic_cast<alvcnfg::TerminalServerPage*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        // The page's enumeration function is replaced by one that fails, which forces the way
        // round the session list.
        page->enumerateSessions = [](PWTS_SESSION_INFOW*, DWORD*) {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return FALSE;
        };
        talvexui::Control<QCheckBox>(page, 1079)->click();
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            // Control 1083 is the session list of the other dialog; its absence shows that the
            // number dialog opened.
            listed = talvexui::Control<QListWidget>(dialog, 1083) != nullptr;
            QLineEdit* field = talvexui::Control<QLineEdit>(dialog, 1080);
            auto* arrows = talvexui::Control<QScrollBar>(dialog, 1082);
            if (field == nullptr || arrows == nullptr) {
                // The dialog must be closed even when its controls are not found, or its event
                // loop would keep the test waiting.
                static_cast<QDialog*>(dialog)->reject();
                return;
            }
            // 600 lies above the range, so the scroll bar stops at its maximum and the field must
            // read 500.
            arrows->setValue(600);
            afterTop = field->text();
            field->clear();
            // Typing 7 and then stepping once must give 8. Had the scroll bar not followed the
            // typed text, the step would have started from the earlier 500.
            QTest::keyClicks(field, "7");
            arrows->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            afterArrows = field->text();
            EXPECT_FALSE(testsupport::gui::Screenshot(dialog, "alvcnfg_dialog_159").empty());
            static_cast<QDialog*>(dialog)->accept();
        });
        Click(page, 1005);
        shown = messages_;
    });
    unsetenv("TALVEX_TERMINAL_SERVER");
    EXPECT_FALSE(listed) << "the number dialog, not the list";
    EXPECT_EQ(afterTop, "500");
    EXPECT_EQ(afterArrows, "8");
    EXPECT_EQ(shown, std::vector<QString>{Text(1033)});
    auto journal = alvsrvc::ReadJournal(win_.Root());
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].Field("TSCLIENTID"), "8");
}

// /SERVER SRV2: the sheet is SRV2's, and an applied edit lands in SRV2's registry only.
TEST_F(SheetTest, AnotherComputersConfigurationIsEditedInItsRegistry) {
    std::filesystem::create_directories(win_.Path("computers/SRV2"));
    HKEY srv2 = nullptr;
    ASSERT_EQ(RegConnectRegistryW(alvtest::W(u"SRV2"), HKEY_LOCAL_MACHINE, &srv2), ERROR_SUCCESS);
    alvtest::SetText(srv2, alvcnfg::kCurrentVersionKey, u"szInstallDir", u"D:\\Alv");
    // Snapshot of WS1's configuration, compared at the end to show that editing SRV2 leaves it
    // untouched.
    auto local = alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey);
    QString caption;
    Run(u"AlvCnfg /SERVER \"SRV2\"", [&](PropertySheet& sheet) {
        caption = sheet.windowTitle();
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(146))));
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            Type(dialog, 1006, "HUB");
            Click(dialog, 1);
        });
        Click(sheet.ActivePage(), 1001);
        // OK saves and closes in one step, so Run finds the sheet hidden and does not cancel it.
        sheet.OkButton()->click();
    });
    EXPECT_EQ(caption, Text(110) + " SRV2");
    // The typed HUB is stored as \\HUB. It becomes Recipient0 because SRV2 had no recipients
    // before.
    EXPECT_EQ(Narrow(alvtest::GetText(srv2, alvcnfg::kRecipientsKey, u"Recipient0")),
              " Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\HUB\" ");
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey), local);
    RegCloseKey(srv2);
}

// The Program page's checks as the page is left: 75 and 80 are told and the page goes; 74 asks,
// and no keeps the page.  On SRV2 a local path becomes the target's.
TEST_F(SheetTest, TheProgramPageChecksTheCommandLine) {
    struct Case {
        const char16_t* line;
        const char* typed;
        // The answer given to each message box, 6 for yes and 7 for no. In the message column 0
        // means that no box is expected.
        int answer;
        unsigned message;
        bool left;
        const char* shown; // the field afterwards
    } cases[] = {
        {u"AlvCnfg", "   ", 6, 75, true, "   "},
        {u"AlvCnfg /SERVER SRV2", "\\\\OTHER\\share\\a.exe", 6, 80, true, "\\\\OTHER\\share\\a.exe"},
        {u"AlvCnfg", "C:\\Missing\\none.exe /x", 7, 74, false, "C:\\Missing\\none.exe /x"},
        {u"AlvCnfg", "C:\\Missing\\none.exe /x", 6, 74, true, "C:\\Missing\\none.exe /x"},
        {u"AlvCnfg /SERVER SRV2", "C:\\Tools\\notify.exe /x", 6, 0, true,
         "\\\\SRV2\\C$\\Tools\\notify.exe /x"},
    };
    std::filesystem::create_directories(win_.Path("computers/SRV2"));
    HKEY srv2 = nullptr;
    ASSERT_EQ(RegConnectRegistryW(alvtest::W(u"SRV2"), HKEY_LOCAL_MACHINE, &srv2), ERROR_SUCCESS);
    alvtest::SetText(srv2, alvcnfg::kCurrentVersionKey, u"szInstallDir", u"D:\\Alv");
    RegCloseKey(srv2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        int answer = c.answer;
        // Takes the place of the fixture's script so that each case can give its own answer; texts
        // still go to messages_.
        talvexui::SetMessageBoxScript([&](const QString& text, const QString&, unsigned) {
            messages_.push_back(text);
            return answer;
        });
        messages_.clear();
        bool left = false;
        QString shown;
        Run(c.line, [&](PropertySheet& sheet) {
            ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(107))));
            QWidget* page = sheet.ActivePage();
            talvexui::Control<QCheckBox>(page, 1050)->click();
            QLineEdit* line = talvexui::Control<QLineEdit>(page, 1051);
            line->setText(c.typed);
            // setText does not emit textEdited, so the signal is sent by hand to make the page see
            // the text as typed by a user.
            emit line->textEdited(line->text());
            if (std::string(c.typed).rfind("C:\\Tools", 0) == 0) {
                EXPECT_FALSE(testsupport::gui::Screenshot(&sheet, "alvcnfg_page_132_srv2").empty());
            }
            // Changing to page 0 triggers the check of the page being left. The result is false
            // when the page holds on, as after answering no to 74.
            left = sheet.SetActivePage(0);
            // Read after the page change, since the check may rewrite the field: on SRV2,
            // C:\Tools\notify.exe /x becomes \\SRV2\C$\Tools\notify.exe /x, with drive C: turned
            // into the share C$ and the argument kept.
            shown = line->text();
        });
        std::vector<QString> expected;
        if (c.message)
            expected.push_back(Text(c.message));
        EXPECT_EQ(messages_, expected);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(shown.toStdString(), c.shown);
    }
}

// The Centralized Alert test saves the page's values, appends to Centalrt.txt and copies test.alr.
TEST_F(SheetTest, TheCentralizedAlertTestFillsTheFolder) {
    std::string folder = win_.Path("central");
    std::filesystem::create_directories(folder);
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(1040))));
        QWidget* page = sheet.ActivePage();
        talvexui::Control<QCheckBox>(page, 1091)->click();
        Type(page, 1093, QString::fromStdString(folder));
        // Only the test button is pressed, never Apply, and Run then cancels the sheet. The folder
        // found in szCentAlertDir below was therefore saved by the test itself.
        Click(page, 1005);
    });
    EXPECT_EQ(messages_, std::vector<QString>{Text(1016)});
    EXPECT_TRUE(std::filesystem::exists(folder + "/Centalrt.txt"));
    std::ifstream copied(folder + "/test.alr");
    std::string sample((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    // The copied sample carries message number 2001, the same number the e-mail test finds as
    // TRAPID.
    EXPECT_NE(sample.find("uMessageID=2001"), std::string::npos);
    EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, alvcnfg::kCurrentVersionKey, u"szCentAlertDir")),
              folder);
}

// /EDITMESSAGE opens the event client's message editor instead of the sheet and ends with it.
TEST_F(SheetTest, TheMessageEditorInsteadOfTheSheet) {
    bool sheetShown = false;
    QString editor;
    // There is no sheet in this mode, so no current window has to be excluded and the first modal
    // dialog is the editor.
    QWidget* none = nullptr;
    OnNextDialog(none, [&](QWidget* dialog) {
        editor = dialog->windowTitle();
        EXPECT_FALSE(testsupport::gui::Screenshot(dialog, "alvcnfg_message_editor").empty());
        static_cast<QDialog*>(dialog)->reject();
    });
    // The sheet callback only records that it ran; RunConfiguration has to return once the editor
    // is closed.
    Run(u"AlvCnfg /EDITMESSAGE", [&](PropertySheet&) { sheetShown = true; });
    EXPECT_FALSE(sheetShown);
    EXPECT_FALSE(editor.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Browsing fills the address field: a known computer as \\NAME, a shared printer as \\COMPUTER\share.
TEST_F(SheetTest, BrowsingFillsTheAddress) {
    std::filesystem::create_directories(win_.Path("computers/SRV2"));
    QString computer;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(146))));
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            // The inner step is armed with the recipient dialog as current, because that dialog is
            // the active modal window when the browser opens on top of it.
            OnNextDialog(dialog, [&](QWidget* browser) {
                EXPECT_FALSE(testsupport::gui::Screenshot(browser, "alvcnfg_browse_computer").empty());
                // OK is pressed without choosing anything, so the address comes from the entry the
                // browser has selected by itself.
                Click(browser, 1);
            });
            Click(dialog, 1007);
            computer = talvexui::Control<QLineEdit>(dialog, 1006)->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        Click(sheet.ActivePage(), 1001);
    });
    EXPECT_EQ(computer.toStdString(), "\\\\SRV2");
}

// The summary groups by kind (another writer's kind under 226), a Program recipient stands for
// itself and Modify goes to its page; Remove on a list page and Apply drop that recipient only.
TEST_F(SheetTest, TheSummaryAndRemove) {
    std::u16string key = alvcnfg::kRecipientsKey;
    // Together with the installed Network Message recipient this makes three: a kind with its own
    // page, a kind the program has no page for, and one shown on a list page.
    alvtest::SetText(HKEY_LOCAL_MACHINE, key, u"Recipient1", u" Priority Level:\"1\" Type:\"Program\" ");
    alvtest::SetText(HKEY_LOCAL_MACHINE, key, u"Recipient2",
                     u" Priority Level:\"1\" Type:\"Pager\" Recipient:\"555\" ");
    QStringList groups;
    int programChildren = -1;
    unsigned activeAfterModify = 0;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        QTreeWidget* tree = talvexui::Control<QTreeWidget>(sheet.ActivePage(), 1084);
        QTreeWidgetItem* program = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            groups << tree->topLevelItem(i)->text(0);
            if (tree->topLevelItem(i)->text(0) == Text(107))
                program = tree->topLevelItem(i);
        }
        ASSERT_NE(program, nullptr);
        programChildren = program->childCount();
        // The node is its own recipient, so making it current is enough for Modify to act on it.
        tree->setCurrentItem(program);
        Click(sheet.ActivePage(), 1003);
        activeAfterModify = sheet.ActivePage()->TemplateId();
        // This change leaves the Program page and so sets off its command line check; the scripted
        // answer lets the change go on.
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(162))));
        // Nothing was selected by hand: the page makes its last row current when it is shown, and
        // here that is the only row.
        Click(sheet.ActivePage(), 1002);
        sheet.ApplyButton()->click();
    });
    EXPECT_EQ(groups, (QStringList{Text(226), Text(107), Text(162)}));
    EXPECT_EQ(programChildren, 0);
    EXPECT_EQ(activeAfterModify, 132u);
    // Leaving the Program page with its recipient on and no command line tells 75.
    EXPECT_EQ(messages_, (std::vector<QString>{Text(75), Text(242)}));
    // Saving renumbers the remaining recipients without a gap and in the opposite order: Pager
    // goes from 2 to 0, Program stays at 1, and the value Recipient2 disappears.
    EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, key, u"Recipient0")),
              " Priority Level:\"1\" Type:\"Pager\" Recipient:\"555\" ");
    EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, key, u"Recipient1")),
              " Priority Level:\"1\" Type:\"Program\" ");
    EXPECT_EQ(Narrow(alvtest::GetText(HKEY_LOCAL_MACHINE, key, u"Recipient2")), "<missing>");
}

// A list that was not read whole is not saved: Apply tells 1060, stays enabled and deletes nothing.
TEST_F(SheetTest, AnIncompleteListIsNotApplied) {
    std::u16string key = alvcnfg::kRecipientsKey;
    // A binary value of three bytes under a recipient name cannot be read as recipient text, which
    // makes the loaded list incomplete.
    ASSERT_TRUE(alvtest::SetBytes(HKEY_LOCAL_MACHINE, key, u"Recipient1", REG_BINARY, {1, 2, 3}));
    alvtest::SetText(HKEY_LOCAL_MACHINE, key, u"Recipient2",
                     u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\C\" ");
    auto before = alvtest::Tree(HKEY_LOCAL_MACHINE, key);
    bool stillEnabled = false;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(146))));
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            Type(dialog, 1006, "HUB");
            // The added recipient is accepted in the dialog and gives Apply something to do; the
            // refusal comes only when the list is saved.
            Click(dialog, 1);
        });
        Click(sheet.ActivePage(), 1001);
        sheet.ApplyButton()->click();
        stillEnabled = sheet.ApplyEnabled();
    });
    EXPECT_EQ(messages_, std::vector<QString>{Text(1060)});
    EXPECT_TRUE(stillEnabled);
    // The binary value and the recipient after it must both still be there, since writing back the
    // partial list would have lost data.
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, key), before);
}

} // namespace

namespace {

// F1, or the right-click item, on a control; the help calls it made and the item's text.
struct HelpAsked {
    // Only the calls caused by this one request; the recorded history covers the whole process.
    std::vector<WinRtHelpCall> calls;
    QString item;
};
HelpAsked AskHelp(QWidget* window, int control, bool rightClick) {
    HelpAsked asked;
    QWidget* widget = window->findChild<QWidget*>(QString::number(control));
    if (widget == nullptr) {
        // ADD_FAILURE is used because a failing ASSERT cannot return from a function that yields a
        // value.
        ADD_FAILURE() << "no control " << control;
        return asked;
    }
    // The number of calls so far marks where this request's own calls begin in the growing
    // history.
    const size_t before = WinRtHelpCalls().size();
    if (rightClick) {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(widget, &click);
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            // The help menu is recognised by its single action with data 256; other menus below
            // the window are not triggered.
            if (menu->actions().size() == 1 && menu->actions()[0]->data().toInt() == 256) {
                asked.item = menu->actions()[0]->text();
                menu->actions()[0]->trigger();
            }
            menu->close();
            // Menus are deleted so that the next request on the same window does not find and
            // trigger them again.
            delete menu;
        }
    } else {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
    std::vector<WinRtHelpCall> all = WinRtHelpCalls();
    asked.calls.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return asked;
}

// The template number sits above the 16 bits of the control number, with the top bit set: template
// 104 and control 1077 give 0x80680435.
uint64_t Topic(unsigned templateId, int control) {
    return 0x80000000u + templateId * 65536u + static_cast<unsigned>(control);
}

} // namespace

// Every page asks for its control's topic in alv.chm (the bare name: no localised copy is
// installed here), as a popup on F1 and through the right-click item of string 1126; so does the
// recipient dialog, a one-page sheet of its own.
TEST_F(SheetTest, PagesAndDialogsAskForTheirControlsHelpTopics) {
    struct Case {
        unsigned page; // the page's title string
        unsigned templateId;
        int control;
        bool rightClick;
    } cases[] = {
        {129, 116, 1084, false}, {129, 116, 1003, true}, {177, 105, 1001, false},  {177, 105, 1084, true},
        {225, 110, 1030, false}, {107, 132, 1050, true}, {1040, 165, 1091, false},
    };
    std::vector<HelpAsked> asked;
    HelpAsked inDialog, onTabs;
    Run(u"AlvCnfg", [&](PropertySheet& sheet) {
        for (const Case& c : cases) {
            ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(c.page)))) << c.page;
            asked.push_back(AskHelp(sheet.ActivePage(), c.control, c.rightClick));
        }
        // The sheet's own tabs have no topic.
        const size_t before = WinRtHelpCalls().size();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        // The tabs belong to the sheet and not to a page, so F1 on them must add no call to the
        // history.
        QApplication::sendEvent(sheet.Tabs(), &press);
        EXPECT_EQ(WinRtHelpCalls().size(), before);
        ASSERT_TRUE(sheet.SetActivePage(PageOf(sheet, Text(177))));
        OnNextDialog(&sheet, [&](QWidget* dialog) {
            // The recipient dialog has template 104, so the topic must be built from that number
            // and not from 105, the list page beneath it.
            inDialog = AskHelp(dialog, 1077, true);
            qobject_cast<QDialog*>(dialog)->reject();
        });
        Click(sheet.ActivePage(), 1001);
    });
    // The sizes must agree before the loop pairs each result with its case by index.
    ASSERT_EQ(asked.size(), std::size(cases));
    for (size_t i = 0; i < asked.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.templateId) + ":" + std::to_string(c.control));
        ASSERT_EQ(asked[i].calls.size(), 1u);
        EXPECT_EQ(asked[i].calls[0].function, "HtmlHelp");
        EXPECT_EQ(asked[i].calls[0].file, "alv.chm::/context.txt");
        // The command differs by the way help was asked for, while file and topic are built the
        // same for both.
        EXPECT_EQ(asked[i].calls[0].command, c.rightClick ? HH_TP_HELP_CONTEXTMENU : HH_TP_HELP_WM_HELP);
        EXPECT_EQ(asked[i].calls[0].data, Topic(c.templateId, c.control));
        EXPECT_EQ(asked[i].item, c.rightClick ? Text(1126) : QString());
    }
    ASSERT_EQ(inDialog.calls.size(), 1u);
    EXPECT_EQ(inDialog.calls[0].data, Topic(104, 1077));
    EXPECT_EQ(inDialog.item, Text(1126));
}
