// The service's dialogs from its English library, offscreen: what each shows, what each answer does,
// and a screenshot of each.
#include <gtest/gtest.h>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <thread>
#include "outbreak/service/windows/ObPromptDialogs.h"
#include "outbreak/service/windows/ObStatusDialog.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"

namespace {

const std::vector<std::u16string> kActions = {u"BlockAll", u"IncScan", u"DATUpdate"};

// Gives each test an application, scripted message boxes and the English language library.
// TearDown also runs when SetUp failed, hence its check of the handle.
class ObDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is made.
        testsupport::gui::App();
        talvexui::InstallMessageBoxes();
        language = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/OUTB0409.so").c_str(),
                                  nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(language, nullptr);
    }
    void TearDown() override {
        // The scripts capture locals of their test by reference, so none may stay installed once
        // the test is over.
        talvexui::SetMessageBoxScript(nullptr);
        if (language)
            FreeLibrary(language);
    }
    void Shot(QWidget* window, const std::string& name) {
        std::string path = testsupport::gui::Screenshot(window, name);
        // A fatal assertion here leaves only this helper; the calling test goes on.
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << name;
    }
    HMODULE language = nullptr;
};

// Without a list the result is empty, so a comparison fails instead of the test crashing.
QStringList Rows(QWidget* dialog) {
    QStringList rows;
    auto* list = talvexui::Control<QListWidget>(dialog, 1001);
    for (int i = 0; list && i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// The prompt leaves actions 1 and 2 of the three to confirm, so list rows and action numbers
// differ by one. That shows whether a selected row is translated or passed on as it is.
TEST_F(ObDialogsTest, ConfirmationRefusesAnEmptyChoiceThenReturnsTheSelectedActions) {
    ObConfirmPrompt prompt(u"Rule B", kActions, {1, 2});
    std::vector<size_t> chosen;
    std::unique_ptr<QDialog> dialog = MakeConfirmDialog(language, prompt, &chosen);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(talvexui::Control<QLabel>(dialog.get(), 1002)->text(), "Rule B");
    EXPECT_EQ(Rows(dialog.get()), (QStringList{"IncScan", "DATUpdate"}));
    Shot(dialog.get(), "outbreak_dialog_953");

    QStringList warnings;
    // Answers the warning at once and records it; a real message box would wait for a person.
    talvexui::SetMessageBoxScript([&](const QString& text, const QString& caption, unsigned) {
        warnings << caption + ": " + text;
        return IDOK;
    });
    auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
    // A click runs its handlers before it returns, so the warning can be checked on the next line.
    ok->click();
    EXPECT_EQ(warnings, QStringList{"Outbreak Service: Choose at least one action, or cancel."});
    // 0 is also the result of a dialog nobody has answered; the empty chosen list shows that the
    // refused press wrote nothing.
    EXPECT_EQ(dialog->result(), 0) << "the dialog stays";
    EXPECT_TRUE(chosen.empty());

    // Row 1 is "DATUpdate", action 2 in the full list.
    talvexui::Control<QListWidget>(dialog.get(), 1001)->item(1)->setSelected(true);
    ok->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(chosen, std::vector<size_t>{2});
}

// The worker blocks inside Confirm until the GUI thread has run the dialog, so this thread must
// keep its event loop going. The timer plays the operator and fires within the dialog's own loop.
TEST_F(ObDialogsTest, AWorkerWaitsForTheAnswerGivenOnTheGuiThread) {
    ObGuiDesk desk(language);
    ObConfirmPrompt prompt(u"Rule B", kActions, {0, 1, 2});
    // Answer the dialog once it shows: select the first row and press OK.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
                if (auto* list = talvexui::Control<QListWidget>(d, 1001)) {
                    // Rows 0 and 2 are selected. All three actions are open here, so rows and
                    // action numbers coincide and the answer is {0, 2}.
                    list->item(0)->setSelected(true);
                    list->item(2)->setSelected(true);
                    talvexui::Control<QPushButton>(d, 1)->click();
                }
            }
    });
    answer.start(10);
    ObConfirm result = ObConfirm::Cancel;
    std::vector<size_t> chosen;
    bool done = false;
    std::thread worker([&] {
        result = desk.Confirm(prompt, &chosen);
        // The flag is set on the GUI thread, the same one that reads it, and only after the result
        // has been stored.
        QMetaObject::invokeMethod(qApp, [&] { done = true; });
    });
    // Joining the worker right away would deadlock: it waits for this thread to show and finish
    // the prompt.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    EXPECT_EQ(result, ObConfirm::Ok);
    EXPECT_EQ(chosen, (std::vector<size_t>{0, 2}));
    // Called on the GUI thread, so it runs directly. With no action left it returns before a
    // dialog is loaded.
    EXPECT_EQ(desk.Confirm(ObConfirmPrompt(u"Rule B", kActions, {}), &chosen), ObConfirm::NothingLeft);
}

// The prompt is closed by CloseAll, called from within the dialog's own event loop. The waiting
// worker must then be released with Cancel.
TEST_F(ObDialogsTest, AStoppingServiceEndsAnOpenPromptAsCancel) {
    ObGuiDesk desk(language);
    ObConfirmPrompt prompt(u"Rule B", kActions, {0, 1});
    // Starts as Ok, so that Cancel at the end can only have come from Confirm.
    ObConfirm result = ObConfirm::Ok;
    bool done = false;
    std::thread worker([&] {
        std::vector<size_t> chosen;
        result = desk.Confirm(prompt, &chosen);
        QMetaObject::invokeMethod(qApp, [&] { done = true; });
    });
    // Stop once the prompt shows; nobody answers it.
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) && w->isVisible()) {
                // Already on the GUI thread, so the dialogs are rejected within this call rather
                // than later.
                desk.CloseAll();
                stop.stop();
            }
    });
    stop.start(10);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    EXPECT_EQ(result, ObConfirm::Cancel);
    std::vector<size_t> chosen;
    // The flag set by CloseAll stays set. If a prompt did show here, exec would wait for an answer
    // that nobody gives.
    EXPECT_EQ(desk.Confirm(prompt, &chosen), ObConfirm::Cancel) << "no prompt shows after the stop";
}

// Unlike the confirmation, this list takes all names as they are, with no choice of remaining
// actions.
TEST_F(ObDialogsTest, ActionsDialogListsEveryAction) {
    std::unique_ptr<QDialog> dialog = MakeActionsDialog(language, u"Rule A", kActions);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(talvexui::Control<QLabel>(dialog.get(), 1002)->text(), "Rule A");
    EXPECT_EQ(Rows(dialog.get()), (QStringList{"BlockAll", "IncScan", "DATUpdate"}));
    Shot(dialog.get(), "outbreak_dialog_954");
}

TEST_F(ObDialogsTest, StatusDialogShowsTheTriggerAndAppliesTheChoice) {
    // The source below reads these by reference, so the test can change the rule's state while the
    // dialog is open.
    bool fired = true, automatic = true;
    std::vector<ObEventChange> applied;
    ObStatusSource source{u"Rule A",
                          [] { return std::u16string(u"3 mails carried the attachment invoice.zip"); },
                          [&](bool* f, bool* a) {
                              *f = fired;
                              *a = automatic;
                          },
                          [&](const ObEventChange& c) { applied.push_back(c); }};
    std::unique_ptr<ObStatusDialog> status = ObStatusDialog::Create(language, source);
    ASSERT_TRUE(status);
    QDialog* d = status->Window();
    EXPECT_EQ(talvexui::Control<QLabel>(d, 1007)->text(), "Rule A");
    EXPECT_EQ(talvexui::Control<QLabel>(d, 1001)->text(), "3 mails carried the attachment invoice.zip");
    // The first refresh selects 1002, and the escalation can be chosen because the rule has fired.
    EXPECT_TRUE(talvexui::Control<QRadioButton>(d, 1002)->isChecked());
    EXPECT_TRUE(talvexui::Control<QRadioButton>(d, 1004)->isEnabled());
    Shot(d, "outbreak_dialog_102");

    talvexui::Control<QRadioButton>(d, 1004)->setChecked(true);
    talvexui::Control<QPushButton>(d, 1012)->click();
    using E = ObRuleEvent;
    ASSERT_EQ(applied.size(), 1u);
    // For a rule that has fired and reacts by itself, escalating gives Undo and Do in the first
    // list and AutoEscalate in the second.
    EXPECT_EQ(applied[0], (ObEventChange{{E::Undo, E::Do}, {E::AutoEscalate}}));
    EXPECT_TRUE(talvexui::Control<QRadioButton>(d, 1002)->isChecked()) << "Apply refreshes";

    // The rule ended meanwhile: the escalation chosen before is not applied.
    talvexui::Control<QRadioButton>(d, 1004)->setChecked(true);
    // The dialog has not been refreshed since, so the escalation is still selected when Apply is
    // pressed. Apply asks for the state again, gets an empty change and sends nothing, so the
    // count stays at 1.
    fired = false;
    talvexui::Control<QPushButton>(d, 1012)->click();
    EXPECT_EQ(applied.size(), 1u);
    // The refresh at the end of Apply has taken in the new state and grayed both choices.
    EXPECT_FALSE(talvexui::Control<QRadioButton>(d, 1003)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QRadioButton>(d, 1004)->isEnabled());
}

// Answers the visible dialog: its first row selected and OK pressed.
void AnswerFirstRow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            if (auto* list = talvexui::Control<QListWidget>(d, 1001)) {
                list->item(0)->setSelected(true);
                talvexui::Control<QPushButton>(d, 1)->click();
            }
}

// Loads each dialog from the German library, then runs the confirmation to its end and checks the
// German warning. A missing dialog would otherwise show only as Cancel, which looks like an
// operator's answer.
TEST_F(ObDialogsTest, GermanPromptsAskTheOperatorWithTheirOwnDialogs) {
    HMODULE german = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/OUTB0407.so").c_str(),
                                    nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(german, nullptr);
    struct Case {
        unsigned id;
        const char* caption;
    } cases[] = {{102, "Status der Outbreak-Regel"},
                 {953, "Outbreak-Aktionen bestätigen"},
                 {954, "Outbreak-Aktionen"},
                 {959, "Outbreak-Dienst"}};
    for (const Case& c : cases) {
        // Loaded directly by id, so the captions are checked without filling in a rule.
        std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(german, c.id);
        ASSERT_TRUE(dialog) << c.id;
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.caption));
        Shot(dialog.get(), "outbreak_de_dialog_" + std::to_string(c.id));
    }

    ObConfirmPrompt prompt(u"Regel B", kActions, {1, 2});
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &AnswerFirstRow);
    answer.start(10);
    std::vector<size_t> chosen;
    // Blocks in exec on this thread; the timer answers from inside that loop. Ok can come only
    // from a dialog that was loaded and accepted.
    EXPECT_EQ(RunConfirmDialog(german, prompt, &chosen), ObConfirm::Ok) << "asked, not answered Cancel";
    // The first row stands for action 1, as action 0 is not among those left.
    EXPECT_EQ(chosen, std::vector<size_t>{1});
    answer.stop();

    QStringList warnings;
    talvexui::SetMessageBoxScript([&](const QString& text, const QString& caption, unsigned) {
        warnings << caption + ": " + text;
        return IDOK;
    });
    // A new dialog has nothing selected, so the press below leads to the warning. It works without
    // showing the dialog.
    std::unique_ptr<QDialog> confirm = MakeConfirmDialog(german, prompt, &chosen);
    ASSERT_TRUE(confirm);
    talvexui::Control<QPushButton>(confirm.get(), 1)->click();
    EXPECT_EQ(warnings, QStringList{QString::fromUtf8(
                            "Outbreak-Dienst: Wählen Sie mindestens eine Aktion, oder brechen Sie ab.")});
    FreeLibrary(german);
}

TEST_F(ObDialogsTest, ServiceInformationDialog) {
    // Loaded directly, because ObTrayWindow::ShowInformation would block until the dialog is
    // closed.
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(language, 959);
    ASSERT_TRUE(dialog);
    Shot(dialog.get(), "outbreak_dialog_959");
}

} // namespace
