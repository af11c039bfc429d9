// The export and import wizard offscreen over a scripted environment: the pages in order for each
// choice, question 20 for an existing file, the run with its texts, and a stop after question 24
// that lets the export end and never starts the import.
#include "settingsxfer/wizard/CEIMasterDialog.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "ui/session.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace eiwizard;
using talvexui::Control;

HMODULE Language() {
    // Loaded once on first use and kept for all tests, since each wizard takes its texts and
    // dialogs from it.
    static HMODULE module = langchooser::LoadResourceLibrary(std::string(TALVEX_BIN_DIR) + "/VHXW0409.so");
    return module;
}

// The environment and the message box script capture this object, so a test declares it before its
// wizard and it is destroyed after it.
struct Fixture {
    testsupport::TempDir dir{"eiwizpages"};
    // Filled by the library calls, which run outside the GUI thread; the tests read it once the
    // run has ended.
    std::vector<std::string> calls;
    std::vector<QString> asked;
    int exportResult = 0;
    // A clock moved by hand, so that five minutes pass without waiting.
    int64_t now = 0;
    // Called inside the export before it returns; a test can hold the export there for as long as
    // it needs.
    std::function<void()> duringExport;
    std::map<QString, int> answers; // text -> button; others IDYES

    RunEnvironment Env() {
        RunEnvironment env;
        env.dataDirectory = [this] { return std::optional<std::string>(dir.Path()); };
        env.loadLibrary = [this]() -> std::optional<ExpImpCalls> {
            ExpImpCalls c;
            c.exportSettings = [this](const EISettings& s) {
                // The target server and, for the import, the all-servers choice are part of the
                // entry, so a test also sees that the page fields reached the settings.
                calls.push_back("export " + s.exportFile + " " + s.exportTarget);
                if (duringExport) {
                    duringExport();
                }
                return exportResult;
            };
            c.importSettings = [this](const EISettings& s) {
                calls.push_back("import " + s.importFile + (s.importAllServers ? " all" : ""));
                return 0;
            };
            c.getErrorStr = [](char* b, int n) {
                const std::string e = "the file is locked";
                std::copy(e.begin(), e.end(), b);
                return std::min<int>(n, static_cast<int>(e.size()));
            };
            return c;
        };
        env.nowMs = [this] { return now; };
        return env;
    }
    void Script() {
        talvexui::InstallMessageBoxes();
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            asked.push_back(text);
            // Questions are matched by their whole English text. Plain messages pass through here
            // too and get IDYES, which lets a test look for them in asked.
            auto it = answers.find(text);
            return it == answers.end() ? IDYES : it->second;
        });
    }
};

QPushButton* Next(QWidget* w) {
    return Control<QPushButton>(w, configwizard::kNextButton);
}

void Shot(QWidget* w, const char* name) {
    // The screenshot is checked for being written and for not being blank; it is not compared with
    // a stored picture.
    const std::string path = testsupport::gui::Screenshot(w, name);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << name;
}

// The limit only keeps a broken run from hanging.
template <class Done> bool WaitFor(Done done) {
    // Events are handled while waiting, so the wizard can take in the end of the run and change
    // pages.
    return QTest::qWaitFor(done, 30000);
}

// Walks every page by its controls, with both choices made, and checks at the end which calls the
// library received.
TEST(EIWizardPages, ExportThenImportRunsBothAndEndsOnTheFinishPage) {
    testsupport::gui::App();
    ASSERT_NE(Language(), nullptr);
    Fixture f;
    f.Script();
    const std::string file = f.dir.Path() + "/settings.ini";
    CEIMasterDialog wizard(Language());
    wizard.run.SetEnvironment(f.Env());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_EQ(wizard.windowTitle(), "Talvex Export / Import Wizard");
    EXPECT_FALSE(Next(&wizard)->isVisible()); // nothing chosen yet
    Control<QCheckBox>(&wizard, 1000)->setChecked(true);
    Control<QCheckBox>(&wizard, 1001)->setChecked(true);
    EXPECT_TRUE(Next(&wizard)->isVisible());
    Shot(&wizard, "eiwizard-choose");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.exportPage);
    Control<QLineEdit>(&wizard, 1002)->setText("Hub/Talvex");
    Control<QLineEdit>(&wizard, 1003)->setText(QString::fromStdString(file));
    Control<QLineEdit>(&wizard, 1004)->setText("Mail1/Talvex");
    Shot(&wizard, "eiwizard-export");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.importPage);
    // The file the export is to write does not exist yet: the import page refuses it.
    Control<QLineEdit>(&wizard, 1009)->setText(QString::fromStdString(file));
    // With all servers chosen the field for a single server is disabled, and the import below is
    // recorded with " all".
    Control<QCheckBox>(&wizard, 1012)->setChecked(true);
    EXPECT_FALSE(Control<QLineEdit>(&wizard, 1008)->isEnabled());
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    EXPECT_EQ(wizard.GetActivePage(), &wizard.importPage);
    EXPECT_EQ(f.asked.back(), "The settings file to import cannot be found.");
    // With the file in place the same Next click is accepted; the scripted export itself writes
    // nothing.
    std::ofstream(file) << "[x]\n";
    Control<QLineEdit>(&wizard, 1011)->setText("Hub/Talvex");
    Shot(&wizard, "eiwizard-import");
    f.answers["The settings file exists. Overwrite it?"] = IDYES;
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.log);
    // The log page comes with a file name already filled in.
    EXPECT_TRUE(Control<QLineEdit>(&wizard, 1013)->text().endsWith("/vhxexim.log"));
    Control<QCheckBox>(&wizard, 1014)->setChecked(true);
    Shot(&wizard, "eiwizard-log");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.ready);
    Shot(&wizard, "eiwizard-ready");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.run);
    // After a successful run the wizard moves to the finish page by itself, with no click on Next.
    ASSERT_TRUE(WaitFor([&] { return wizard.GetActivePage() == &wizard.finish; }));
    EXPECT_EQ(f.calls,
              (std::vector<std::string>{"export " + file + " Mail1/Talvex", "import " + file + " all"}));
    // Success sets no closing text, so the run page still shows its last step.
    EXPECT_EQ(wizard.run.Status(), "Importing the settings...");
    EXPECT_EQ(Next(&wizard)->text(), "&Finish");
    Shot(&wizard, "eiwizard-finish");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    // Finish on the last page gives 1; on the run page, after a failure, it gives kFinishResult.
    // main treats both as success.
    EXPECT_EQ(wizard.result(), 1);
    EXPECT_FALSE(wizard.isVisible());
    talvexui::SetMessageBoxScript(nullptr);
}

// Moves an export-only wizard to the run page; the file does not exist.
void ToRunPage(CEIMasterDialog& wizard, Fixture& f, bool withImport, std::optional<RunEnvironment> env = {}) {
    // A test may pass its own environment, for example one whose library does not load; otherwise
    // the fixture's is used. It has to be set before the run page is reached.
    wizard.run.SetEnvironment(env ? *env : f.Env());
    wizard.show();
    // An assertion that fails here ends only this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    Control<QCheckBox>(&wizard, 1000)->setChecked(true);
    Control<QCheckBox>(&wizard, 1001)->setChecked(withImport);
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    Control<QLineEdit>(&wizard, 1003)->setText(QString::fromStdString(f.dir.Path() + "/out.ini"));
    Control<QLineEdit>(&wizard, 1004)->setText("Mail1/Talvex");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton); // question 13 answered Yes
    // The import file is written before Next is clicked, because the import page refuses a file
    // that does not exist.
    if (withImport) {
        ASSERT_EQ(wizard.GetActivePage(), &wizard.importPage);
        std::ofstream(f.dir.Path() + "/in.ini") << "[x]\n";
        Control<QLineEdit>(&wizard, 1009)->setText(QString::fromStdString(f.dir.Path() + "/in.ini"));
        Control<QLineEdit>(&wizard, 1008)->setText("Mail1/Talvex");
        QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    }
    ASSERT_EQ(wizard.GetActivePage(), &wizard.log);
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    // The first click leaves the log page for the ready page; this one leaves the ready page and
    // starts the run.
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.run);
}

TEST(EIWizardPages, ExportOnlySkipsTheImportPageBothWays) {
    testsupport::gui::App();
    Fixture f;
    f.Script();
    f.answers["The export failed. Import anyway?"] = IDNO;
    CEIMasterDialog wizard(Language());
    wizard.run.SetEnvironment(f.Env());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    Control<QCheckBox>(&wizard, 1000)->setChecked(true);
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    const std::string existing = f.dir.Path() + "/out.ini";
    std::ofstream(existing) << "[kept]\n";
    Control<QLineEdit>(&wizard, 1003)->setText(QString::fromStdString(existing));
    Control<QLineEdit>(&wizard, 1004)->setText("Mail1/Talvex");
    // An existing file: question 20, No keeps the page with text 21 and the file as it was.
    f.answers["The settings file exists. Overwrite it?"] = IDNO;
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.exportPage);
    // Two entries are needed before the last two are read: the question comes first, then the
    // message that follows its No.
    ASSERT_GE(f.asked.size(), 2u);
    EXPECT_EQ(f.asked[f.asked.size() - 2], "The settings file exists. Overwrite it?");
    EXPECT_EQ(f.asked.back(), "The settings file cannot be created.");
    // Reading the file back shows that a refused overwrite has not emptied it.
    std::ifstream kept(existing);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "[kept]");
    // Without an entry the question gets the default Yes, and the same click now leaves the page.
    f.answers.erase("The settings file exists. Overwrite it?");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.log);
    QTest::mouseClick(Control<QPushButton>(&wizard, configwizard::kBackButton), Qt::LeftButton);
    EXPECT_EQ(wizard.GetActivePage(), &wizard.exportPage);
    // Going forward and back both passed over the import page, so its window was never created.
    EXPECT_FALSE(wizard.importPage.Created());
}

TEST(EIWizardPages, AFailedExportAnsweredNoShowsTheLibrarysText) {
    testsupport::gui::App();
    Fixture f;
    f.Script();
    f.exportResult = 0x3301;
    f.answers["The export failed. Import anyway?"] = IDNO;
    CEIMasterDialog wizard(Language());
    ToRunPage(wizard, f, true);
    // The state alone is not enough: it is set by the run, while the button changes only when the
    // GUI thread handles the end of the run.
    ASSERT_TRUE(WaitFor([&] { return wizard.run.State() == kRunFailed && Next(&wizard)->isVisible(); }));
    // The single call is the export; No to the question kept the import from starting.
    EXPECT_EQ(f.calls.size(), 1u);
    // The text is the wizard's own beginning followed by the one from getErrorStr, not the text
    // for status 0x3301.
    EXPECT_EQ(wizard.run.Status(), "The run failed: the file is locked");
    EXPECT_EQ(Next(&wizard)->text(), "&Finish");
    EXPECT_FALSE(Control<QPushButton>(&wizard, configwizard::kCancelButton)->isVisible());
    Shot(&wizard, "eiwizard-run-failed");
    QTest::mouseClick(Next(&wizard), Qt::LeftButton);
    EXPECT_EQ(wizard.result(), configwizard::kFinishResult);
}

TEST(EIWizardPages, StopAfterFiveMinutesLetsTheExportEndAndSkipsTheImport) {
    testsupport::gui::App();
    Fixture f;
    f.Script();
    // Atomic because the export waits on another thread while this test goes on in the GUI thread.
    std::atomic<bool> inExport{false}, release{false};
    f.duringExport = [&] {
        inExport = true;
        while (!release) {
            std::this_thread::yield();
        }
    };
    CEIMasterDialog wizard(Language());
    ToRunPage(wizard, f, true);
    // The clock may move only once the export is known to be running, so that the stop meets a
    // call in progress.
    ASSERT_TRUE(WaitFor([&] { return inExport.load(); }));
    // The run began at 0, so this is one millisecond short of the limit and no question may appear
    // yet.
    f.now = 299999;
    wizard.run.CheckDuration();
    // Earlier messages may be in the list, so only the last one is looked at.
    EXPECT_TRUE(f.asked.empty() || f.asked.back() != "The run has taken more than five minutes. Stop it?");
    f.now = 300000;
    // Called directly, so the test does not depend on when the page would check by itself. The
    // question gets the default Yes, which requests the stop.
    wizard.run.CheckDuration();
    EXPECT_EQ(f.asked.back(), "The run has taken more than five minutes. Stop it?");
    // The window cannot be closed while the export runs.
    wizard.close();
    EXPECT_TRUE(wizard.isVisible());
    // The stop takes effect only after the export returns, so the wait below could not succeed
    // without this.
    release = true;
    ASSERT_TRUE(WaitFor([&] { return wizard.run.State() == kRunStopped && Next(&wizard)->isVisible(); }));
    // Only the export was called, although the import had been chosen too.
    EXPECT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(wizard.run.Status(), "The run was stopped by the user.");
}

TEST(EIWizardPages, WithoutTheLibraryTheRunShowsText29) {
    testsupport::gui::App();
    Fixture f;
    f.Script();
    CEIMasterDialog wizard(Language());
    RunEnvironment env = f.Env();
    // An empty result stands for a library that could not be loaded; the rest of the environment
    // stays as it was.
    env.loadLibrary = [] { return std::optional<ExpImpCalls>(); };
    ToRunPage(wizard, f, false, env);
    ASSERT_TRUE(WaitFor([&] { return wizard.run.State() == kRunFailed && Next(&wizard)->isVisible(); }));
    // The run fails before any library call, so neither export nor import is recorded.
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(wizard.run.Status(), "The export and import library cannot be loaded.");
}

} // namespace
