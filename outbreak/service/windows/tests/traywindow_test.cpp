// The service's hidden window offscreen: its icon in the notification area and back after the shell
// restarted, the menu a press opens, and the status dialogs over a product manager's running rule
// (the real attachment trigger): its text, its choices, the take-back it sends the worker, and the
// menu and dialogs after a reload.
#include <gtest/gtest.h>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include "KVGShMem.h"
#include "outbreak/service/ObRuleDirectory.h"
#include "outbreak/service/ObServiceAbout.h"
#include "outbreak/service/tests/test_rules.h"
#include "outbreak/service/testfixture/ObServiceRoot.h"
#include "outbreak/service/windows/ObTrayWindow.h"
#include "testsupport/gui.h"
#include "testsupport/wait.h"
#include "testsupport/wide_text.h"
#include "testsupport/win_instance.h"
#include "ui/notification_area.h"
#include "winrt/resources.h"
#include "winrt/synchapi.h"

namespace {

using talvexui::NotificationArea;

// Waits while the GUI thread's events run: the menu's rebuild and the icon's check come through them.
bool PumpUntil(const std::function<bool()>& condition) {
    // The wait blocks the GUI thread itself, so events are run before the condition is tested;
    // without that, queued calls and timers would never get their turn and the condition could not
    // become true.
    return testsupport::WaitUntil([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// Comparing the whole list also catches a leftover entry, such as the placeholder staying beside
// real rules.
QStringList Entries(QMenu* menu) {
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << QString("%1 %2%3").arg(a->objectName(), a->text(), a->isEnabled() ? "" : " (grayed)");
    return entries;
}

// The dialog's controls carry their number as object name, so id 1003 is looked up as "1003". The
// id has to exist in the dialog, because the result is used directly.
bool Enabled(ObStatusDialog* status, int id) {
    return status->Window()->findChild<QWidget*>(QString::number(id))->isEnabled();
}

// Loads a module from the binary directory for its resources only. The name is taken as given,
// with no extension added, and the caller has to free the handle.
HMODULE LoadLanguage(const char* file) {
    return LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/" + file).c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE);
}

class ObTrayWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        language = LoadLanguage("OUTB0409.so");
        ASSERT_NE(language, nullptr);
    }
    void TearDown() override {
        if (language)
            FreeLibrary(language);
    }
    // Without a rule directory the menu has only its placeholder entry. The stop callback just
    // counts, so a test can see the command arrive without ending anything; it captures the
    // fixture, which must therefore outlive the window.
    ObTrayServices Services(ObRuleDirectory* rules = nullptr) {
        ObTrayServices s;
        s.language = language;
        s.rules = rules;
        s.iconCheck = 20;
        s.directory = u"/srv/outbreak/";
        s.stop = [this] { ++stops; };
        return s;
    }
    HMODULE language = nullptr;
    int stops = 0;
};

TEST_F(ObTrayWindowTest, TheIconOpensTheMenuAndComesBackAfterTheShellRestarted) {
    // The notification area is one shared instance, so an icon left behind would be seen by later
    // tests. The inner scope destroys the window before the last check looks for leftovers.
    NotificationArea& area = NotificationArea::Instance();
    {
        ObTrayWindow tray(Services());
        EXPECT_EQ(tray.Window()->windowTitle(), "OBFE");
        EXPECT_FALSE(tray.Window()->isVisible()) << "the window itself stays hidden";
        EXPECT_EQ(area.Tips(), QStringList{"Outbreak Service"});
        std::string strip = testsupport::gui::Screenshot(area.Window(), "outbreak_notification_icon");
        ASSERT_FALSE(strip.empty());

        // The middle press comes first, while the menu is still closed; after a right press its
        // visibility would prove nothing.
        ASSERT_TRUE(area.Press(&tray, 12771, Qt::MiddleButton));
        EXPECT_FALSE(tray.Menu().Popup()->isVisible()) << "only a left or right press opens the menu";
        ASSERT_TRUE(area.Press(&tray, 12771, Qt::RightButton));
        // The menu may open only once events run, so its visibility is waited for rather than read
        // straight after the press.
        ASSERT_TRUE(PumpUntil([&] { return tray.Menu().Popup()->isVisible(); }));
        EXPECT_EQ(Entries(tray.Menu().Rules()), QStringList{"40013 (no rules) (grayed)"});
        tray.Menu().Popup()->hide();

        tray.OnCommand(40005);
        EXPECT_EQ(stops, 1) << "the menu's stop reaches the service";

        area.Restart(); // the desktop shell restarted
        // Checked before any events are pumped, as the periodic check could otherwise have put the
        // icon back already.
        EXPECT_TRUE(area.Tips().isEmpty());
        EXPECT_TRUE(PumpUntil([&] { return area.Tips() == QStringList{"Outbreak Service"}; }))
            << "the periodic check adds the icon again";
    }
    EXPECT_TRUE(area.Tips().isEmpty()) << "the icon goes with the window";
}

// Joins the non-empty labels with "|", so a test can search for a text without knowing which label
// holds it.
std::string Texts(QWidget* window) {
    std::string texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts += label->text().toStdString() + "|";
    return texts;
}

TEST_F(ObTrayWindowTest, AboutShowsOneBoxWithTheProductVersionOfTheProgram) {
    // The about library is found by its name in the current directory, as beside the service.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(TALVEX_BIN_DIR);
    ObTrayServices services = Services();
    // The first call has to answer true, meaning that the box was shown; the refused second call
    // is made from the timer below.
    services.about = [this] { EXPECT_TRUE(ShowServiceAbout(nullptr, language)); };
    ObTrayWindow tray(services);
    std::string texts, shot;
    // Starts as true so that the test fails if the timer finds no box and leaves early; false can
    // only come from the second call.
    bool second = true;
    // Queued before the command, because OnCommand does not return while the box is open. The
    // lambda runs inside the box's own event loop, reads and photographs it, then accepts it.
    // Without that accept the loop would not end and the test would hang.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr)
            return;
        texts = Texts(box);
        second = ShowServiceAbout(nullptr, language);
        shot = testsupport::gui::Screenshot(box, "outbreak_about");
        static_cast<QDialog*>(box)->accept();
    });
    tray.OnCommand(40001);
    // The current directory belongs to the whole process, so it is restored as soon as the command
    // returns, ahead of the checks.
    std::filesystem::current_path(before);
    EXPECT_NE(texts.find("Talvex Outbreak Service"), std::string::npos) << texts;
    EXPECT_NE(texts.find("4.7.0.3"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Copyright (C) Talvex. All rights reserved."), std::string::npos) << texts;
    EXPECT_FALSE(second) << "one box at a time";
    EXPECT_FALSE(shot.empty());
}

// A product manager on a root serving rule A over the attachment trigger (three identical
// attachments within ten hours) and the test module's reaction.
class ObTrayRulesTest : public ObTrayWindowTest {
  protected:
    void SetUp() override {
        ObTrayWindowTest::SetUp();
        product = std::filesystem::path(root.Path("product"));
        keys = LoadLanguage("RuleWiz");
        ASSERT_NE(keys, nullptr);
        ASSERT_NE(PP_Initialize(), 0);
        ASSERT_NE(Svc_Initialize(), 0);
        host.log = log.Fn();
        host.bootId = 7;
        // Small poll and feed times let the worker notice submissions and reloads well within the
        // tests' waits.
        host.timing.pollMinimum = 1;
        host.timing.pollDefault = 20;
        host.timing.feedWait = 20;
        // A manual-reset event, initially not signalled: once set it stays set, so whoever waits
        // on it sees the stop, however late.
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        // The order matters. The directory lets go of the manager first, then the stop event is
        // set and the manager shut down and destroyed, and only then may the window go. The
        // manager is null when a test failed before Serve.
        rules.Detach();
        if (manager) {
            SetEvent(stop);
            manager->Shutdown();
            manager.reset();
        }
        tray.reset(); // after the last word of the rules, which is posted to it
        // Closed only after the manager is gone, since it was started with this handle. The two
        // libraries are then released in the reverse order of their initialization.
        CloseHandle(stop);
        Svc_Uninitialize();
        PP_Uninitialize();
        if (keys)
            FreeLibrary(keys);
        ObTrayWindowTest::TearDown();
    }
    // Serves the rules; the tray hears of them as the service's tray does, on its own thread.
    ObTrayWindow& Serve(const std::vector<const obrules::RuleItem*>& items) {
        // The rules have to be on disk before the manager loads its catalogue from there.
        obfixture::WriteServiceRoot(root.Root(), product, items);
        // The window is created before the listener is set, because the listener keeps a plain
        // pointer to it.
        tray = std::make_unique<ObTrayWindow>(Services(&rules));
        ObTrayWindow* window = tray.get();
        // May be called off the GUI thread, so it touches no widget: it converts the names to a
        // list of its own and posts the update. The queued call runs when the GUI thread handles
        // events, which is why tests pump before they read the menu.
        rules.SetListener([window](const std::vector<std::u16string>& names) {
            QStringList list;
            for (const std::u16string& name : names)
                list << QString::fromStdU16String(name);
            QMetaObject::invokeMethod(
                window->Window(), [window, list] { window->SetRules(list); }, Qt::QueuedConnection);
        });
        manager = std::make_unique<ObProductManager>(keys, 0x0409, host);
        // After a reload the directory announces its names again, which brings them through the
        // listener to the menu.
        manager->OnReload([this] { rules.RulesChanged(); });
        manager->StartFeed();
        manager->LoadCatalogue();
        // Attached after the catalogue is loaded and before the manager starts, so the directory
        // knows the manager by the time rules run.
        rules.Attach(manager.get());
        manager->Start(stop);
        return *tray;
    }
    // Signals a reload through the named event, as another process could. The event is opened, not
    // created, so this fails unless something already holds it; call Serve first.
    void Reload() {
        HANDLE reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, ObProductManager::kReloadEvent);
        ASSERT_NE(reload, nullptr);
        SetEvent(reload);
        CloseHandle(reload);
    }

    testsupport::WinInstance root;
    std::filesystem::path product;
    HMODULE keys = nullptr;
    obtest::LogRecorder log;
    ObRuleHost host;
    HANDLE stop = nullptr;
    ObRuleDirectory rules;
    std::unique_ptr<ObProductManager> manager;
    std::unique_ptr<ObTrayWindow> tray;
};

TEST_F(ObTrayRulesTest, TheStatusDialogShowsTheTriggersTextAndTakesTheRuleBack) {
    // The 3 between <BN> and <EN> is the limit that the status text quotes later.
    const obrules::RuleItem a =
        obfixture::IdAttRule(u"A", u"<BN>3<EN><BH>10 h 0<EH>", {u"T"}, u"a11ce", obtest::kModule);
    ObTrayWindow& tray = Serve({&a});
    ASSERT_TRUE(PumpUntil([&] { return Entries(tray.Menu().Rules()) == QStringList{"5000 A"}; }));

    ObStatusDialog* status = tray.OpenStatus(5000);
    ASSERT_NE(status, nullptr);
    QWidget* d = status->Window();
    EXPECT_EQ(talvexui::Control<QLabel>(d, 1007)->text().toStdString(), "A");
    EXPECT_EQ(talvexui::Control<QLabel>(d, 1001)->text().toStdString(),
              "No Items have caused an outbreak situation.");
    // The choices follow the rule's state: both are disabled now and enabled once it has fired.
    EXPECT_FALSE(Enabled(status, 1003)) << "nothing to take back before the rule fired";
    EXPECT_FALSE(Enabled(status, 1004));
    std::string quiet = testsupport::gui::Screenshot(d, "outbreak_status_quiet");
    ASSERT_FALSE(quiet.empty());

    // Three submissions of one name reach the limit of 3, so the third fires the rule. The dialog
    // then shows the name in upper case with "#100" appended.
    for (int i = 0; i < 3; ++i)
        obtest::Submit(u"same.doc");
    // No events are pumped here: the log entry comes from the worker, and the dialog is brought up
    // to date by the Refresh click that follows.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(987) == 1; })) << log.Text();
    talvexui::Control<QPushButton>(d, 19)->click(); // Refresh
    EXPECT_EQ(talvexui::Control<QLabel>(d, 1001)->text().toStdString(),
              "3 identical items named: \"SAME.DOC#100\" have been detected. This exceeds your limit of 3.");
    EXPECT_TRUE(Enabled(status, 1003));
    EXPECT_TRUE(Enabled(status, 1004)) << "an automatic rule can be escalated";
    EXPECT_TRUE(talvexui::Control<QRadioButton>(d, 1002)->isChecked());
    std::string fired = testsupport::gui::Screenshot(d, "outbreak_status_fired");
    ASSERT_FALSE(fired.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(fired))));

    EXPECT_EQ(tray.OpenStatus(5000), status) << "a second click only focuses the open dialog";

    // Selecting the choice alone sends nothing; the Apply click does.
    talvexui::Control<QRadioButton>(d, 1003)->setChecked(true);
    talvexui::Control<QPushButton>(d, 1012)->click(); // Apply: take back
    // This 1007 is the number of a log message, not the label 1007 read above.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return log.Count(1007) >= 1; })) << log.Text();
    EXPECT_TRUE(talvexui::Control<QRadioButton>(d, 1002)->isChecked()) << "refreshed after Apply";

    // A reload rebuilds the rules: the menu again, and the dialog of the rule that went is closed.
    Reload();
    // The menu reads "5000 A" before and after the reload, so the closed dialog is the sign that
    // the reload arrived. The earlier status pointer is not used past this point.
    EXPECT_TRUE(PumpUntil([&] { return tray.Status(5000) == nullptr; }));
    EXPECT_EQ(Entries(tray.Menu().Rules()), QStringList{"5000 A"});
    EXPECT_NE(tray.OpenStatus(5000), nullptr) << "the rebuilt rule opens again";
}

TEST_F(ObTrayRulesTest, ATriggerThatFaultsWhileItsDialogOpensIsLoggedAndNothingOpens) {
    obrules::RuleItem broken = obtest::RuleA(u"T_Check", u"0", u"b0b");
    // Only the display function is replaced. The trigger itself still binds and starts, so the
    // rule is listed and the fault comes when its dialog asks for the text.
    broken.Triggers().At(0).displayDataFunction = u"T_ShowFaults";
    ObTrayWindow& tray = Serve({&broken});
    ASSERT_TRUE(PumpUntil([&] { return Entries(tray.Menu().Rules()) == QStringList{"5000 A"}; }));
    EXPECT_EQ(tray.OpenStatus(5000), nullptr);
    EXPECT_EQ(log.Count(978), 1) << log.Text();
    // With one rule served, 5000 is the only valid id; 5001 would be index 1.
    EXPECT_EQ(tray.OpenStatus(5001), nullptr) << "no rule has that id";
}

} // namespace
