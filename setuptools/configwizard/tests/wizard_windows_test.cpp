// The configuration wizard's windows offscreen on a real instance: every page driven from welcome to
// finish with the documents written checked, the step counts, a failing second partition, the
// replace request in each partition's own database, and the address browser over names.nsf.
#include "cw_notes_fixture.h"
#include "testsupport/gui.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_dir.h"
#include "ui/CAddressBrowseDialog.h"
#include "ui/CCWMasterDialog.h"
#include "ui/CProgrammersPane.h"
#include "testsupport/machine_keys.h"
#include "ui/session.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace configwizard;
using talvexui::Control;

// Relative to a data directory, so the same path names a separate database in each partition.
const std::string kConfigDb = "Talvex/VHX53_Config.nsf";

// Loaded on the first call and shared by the tests after that. A failed load would be remembered
// too, so the tests assert that the result is not null before they build a dialog.
HMODULE Resources() {
    static HMODULE module = langchooser::LoadResourceLibrary(std::string(TALVEX_BIN_DIR) + "/VHXCW0409.so");
    return module;
}

QPushButton* Button(QWidget* w, int id) {
    return Control<QPushButton>(w, id);
}

// Pages share control ids: the shown page's control first, then the dialog's.  Check boxes and
// radio buttons are clicked on their indicator.
void Click(QWidget* w, int id) {
    QAbstractButton* button = nullptr;
    // Another kind of dialog, or a wizard with no page shown, skips this step and is searched as a
    // whole below.
    if (auto* wizard = dynamic_cast<CCWMasterDialog*>(w); wizard && wizard->GetActivePage()) {
        button = Control<QAbstractButton>(wizard->GetActivePage(), id);
    }
    if (button == nullptr) {
        button = Control<QAbstractButton>(w, id);
    }
    // Stops this helper only; the calling test carries on after a missing button, and the id in
    // the message tells which one it was.
    ASSERT_NE(button, nullptr) << id;
    const bool pushButton = qobject_cast<QPushButton*>(button) != nullptr;
    // A check box or radio button can be wider than its label, and a click in the empty part does
    // nothing. Six pixels from the left edge at half height hits the indicator whatever the width.
    QTest::mouseClick(button, Qt::LeftButton, {},
                      pushButton ? button->rect().center() : QPoint(6, button->height() / 2));
}

void Shot(QWidget* w, const std::string& name) {
    const std::string path = testsupport::gui::Screenshot(w, name);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << name;
}

// Message boxes answered by text (Yes unless told), each text kept.
struct Boxes {
    // Holds the texts in the order asked, so back() is the latest box and size() tells how many
    // there were.
    std::vector<QString> asked;
    std::map<QString, int> answers;
    Boxes() {
        talvexui::InstallMessageBoxes();
        // The script keeps a pointer to this object, so the object must stay in place until the
        // destructor takes the script out again. Answers are looked up by the full text; a text
        // with no entry gets Yes.
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            asked.push_back(text);
            auto it = answers.find(text);
            return it == answers.end() ? IDYES : it->second;
        });
    }
    ~Boxes() { talvexui::SetMessageBoxScript(nullptr); }
};

// The apply page and the address browser make a partition's data directory current; the test
// gives the directory back before that one is removed.
struct KeepCurrentDirectory {
    // Taken when the object is constructed, so it has to exist before anything under test changes
    // the current directory.
    std::filesystem::path saved = std::filesystem::current_path();
    ~KeepCurrentDirectory() { std::filesystem::current_path(saved); }
};

// Gives each test a running instance with an empty configuration database and its views, and an
// installation with one partition. Tests that need two partitions, or another program directory,
// replace those settings before they call Open.
class WizardWindowsTest : public cwtest::NotesTest {
  protected:
    void SetUp() override {
        // The base must be set up first, because instance_ is used a few lines below.
        NotesTest::SetUp();
        testsupport::gui::App();
        ASSERT_NE(Resources(), nullptr);
        // The folder has to exist before UseDatabase is given a path inside it.
        std::filesystem::create_directories(instance_.dataDir() + "/Talvex");
        UseDatabase(kConfigDb);
        AddConfigViews();
        // The apply page reads vhxconfigwizard.cfg from this directory; the test with the
        // shortened file points it elsewhere.
        app_.SetDominoDirectory(TALVEX_BIN_DIR);
        // Directories and server names are comma-separated lists matched by position: the second
        // directory belongs to the second server.
        app_.SetDataDirectories(instance_.dataDir());
        app_.SetServerNames("CN=Srv1/O=Org1");
    }
    std::unique_ptr<CCWMasterDialog> Open() {
        auto wizard = std::make_unique<CCWMasterDialog>(Resources(), app_);
        // The session is handed over before the dialog is shown, so it is in place long before the
        // apply page needs it.
        wizard->apply.SetNotesSession(NotesSession::Running());
        wizard->apply.SetPause(0);
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        return wizard;
    }
    // Needs an active page, since it is dereferenced without a check.
    static std::string Step(CCWMasterDialog& w) {
        return QString::fromStdU16String(w.GetActivePage()->StepText()).toStdString();
    }
    std::string ConfigPath() const { return instance_.dataDir() + "/" + kConfigDb; }
    std::string Item(NOTEID id, const char* item) {
        return testsupport::NoteItemText(ConfigPath(), id, item);
    }
    CCWInstallation app_;
    KeepCurrentDirectory cwd_;
};

TEST_F(WizardWindowsTest, EveryPageFromWelcomeToFinishWritesThisServersDocuments) {
    // These four documents already belong to Srv1, so the wizard should update them in place.
    // Their note ids are kept to read the very same documents back at the end.
    NOTEID mail = Add({{"Form", "OASConfig"}, {"OA_DefaultDocFlag", "2"}, {"OA_DatabaseNames", "Srv1"}});
    NOTEID server = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}});
    NOTEID dat = Add({{"Form", "(AUConfig)"}, {"AU_ServerName", "Srv1"}, {"AU_DATEngineUpdSwitch", "D"}});
    NOTEID engine = Add({{"Form", "(AUConfig)"}, {"AU_ServerName", "Srv1"}, {"AU_DATEngineUpdSwitch", "E"}});
    // Takes the name the wizard would give its own on-access configuration, which forces the new
    // one to become "Configuration Wizard (1)".
    Add({{"Form", "OASConfig"}, {"ConfigName", "Configuration Wizard"}});
    Boxes boxes;
    auto wizard = Open();
    CCWMasterDialog& w = *wizard;
    EXPECT_EQ(w.windowTitle(), "Talvex Configuration Wizard");
    ASSERT_EQ(w.GetActivePage(), &w.welcome);
    EXPECT_TRUE(Control<QLabel>(&w, 1054)->text().contains("Server Name:    CN=Srv1/O=Org1"));
    Shot(&w, "cfgwizard-01-welcome");
    // The welcome, apply and finish pages are not steps, so the eight steps run from the options
    // page to the ready page.
    const std::pair<CWizardPage*, std::string> order[] = {
        {&w.options, "Step 1 of 8"},      {&w.onAccess, "Step 2 of 8"}, {&w.mail, "Step 3 of 8"},
        {&w.onDemand, "Step 4 of 8"},     {&w.server, "Step 5 of 8"},   {&w.datUpdate, "Step 6 of 8"},
        {&w.engineUpdate, "Step 7 of 8"}, {&w.ready, "Step 8 of 8"}};
    // Each round clicks Next first and then works on the page it reached, so whatever a branch
    // fills in is checked by the Next of the following round.
    for (const auto& [page, step] : order) {
        Click(&w, kNextButton);
        ASSERT_EQ(w.GetActivePage(), page) << step;
        EXPECT_EQ(Step(w), step);
        if (page == &w.onAccess) {
            Click(&w, 1013); // medium
            EXPECT_EQ(Control<QLabel>(&w, 1017)->text().left(6), "Medium");
        } else if (page == &w.mail) {
            Click(&w, 1014); // low
        } else if (page == &w.server) {
            // With an empty list of administrators, Next must show a message and stay on the page.
            Click(&w, kNextButton);
            ASSERT_EQ(w.GetActivePage(), &w.server) << "no administrator yet";
            EXPECT_EQ(boxes.asked.back(), "Please enter at least one administrators name.");
            // The first two names are new. The third is the common name of "CN=Admin One/O=Org1",
            // so it counts as already listed: the list stays at two entries and the text stays in
            // the field.
            for (const char* name : {"CN=Admin One/O=Org1", "Admins", "Admin One"}) {
                Control<QLineEdit>(&w, 1032)->setText(name);
                Click(&w, 1058);
            }
            EXPECT_EQ(Control<QListWidget>(&w, 1019)->count(), 2)
                << "the common name of a listed name is a duplicate";
            EXPECT_EQ(Control<QLineEdit>(&w, 1032)->text(), "Admin One") << "kept and selected";
            Click(&w, 1056);
        } else if (page == &w.datUpdate) {
            Click(&w, 1021);
            // Looked up on the active page rather than on the wizard, because pages share control
            // ids and a search of the whole dialog could find another page's field.
            EXPECT_TRUE(Control<QLineEdit>(w.GetActivePage(), 1025)->isVisible());
            Click(&w, kNextButton);
            ASSERT_EQ(w.GetActivePage(), &w.datUpdate);
            EXPECT_EQ(boxes.asked.back(), "Please supply a network path before continuing.");
            // In the string itself this is \\share\dat; the doubled backslashes are C++ escapes.
            Control<QLineEdit>(w.GetActivePage(), 1025)->setText("\\\\share\\dat");
        } else if (page == &w.ready) {
            EXPECT_EQ(Button(&w, kNextButton)->text(), "&Apply");
            EXPECT_GT(Control<QListWidget>(&w, 1026)->count(), 5);
        }
        // The welcome picture already has number 1, so a step is numbered one higher: step 1 gives
        // 2 and step 8 gives 9, followed by 10 for apply and 11 for finish.
        Shot(&w,
             "cfgwizard-" + std::to_string(page->stepNumber + 1) + "-" + std::to_string(page->TemplateId()));
    }
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.apply);
    EXPECT_FALSE(Button(&w, kCancelButton)->isVisible());
    Shot(&w, "cfgwizard-10-apply");
    // The wait keeps the event loop running while the documents are written and gives up after 30
    // seconds. If it does, the page's status text tells where the run stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GetActivePage() == &w.finish; }, 30000))
        << w.apply.OperationText().toStdString();
    EXPECT_EQ(Button(&w, kNextButton)->text(), "&Finish");
    EXPECT_FALSE(Button(&w, kBackButton)->isVisible());
    Shot(&w, "cfgwizard-11-finish");
    // The Next button serves as Finish on this page, so the same id ends the wizard.
    Click(&w, kNextButton);
    EXPECT_EQ(w.result(), kFinishResult);

    EXPECT_EQ(Item(mail, "OA_ScanArchivedFlag"), "0") << "low mail level: archives not opened";
    EXPECT_EQ(testsupport::DocumentWith(ConfigPath().c_str(), "SS_ServerName", "Srv1",
                                        {"SS_AdminToNotify"})["SS_AdminToNotify"],
              (std::vector<std::string>{"Admins", "CN=Admin One/O=Org1"}))
        << "the sorted list, in its order";
    EXPECT_NE(Item(server, "SS_MaxNoOAThreads"), "x");
    // The network path was chosen on the DAT page only, so the two update documents must end up
    // with different sources: "N" here and "F" for the engine.
    EXPECT_EQ(Item(dat, "AU_Source"), "N");
    EXPECT_EQ(Item(dat, "AU_NetworkPath"), "\\\\share\\dat");
    EXPECT_EQ(Item(engine, "AU_Source"), "F");
    auto oa = testsupport::DocumentWith(ConfigPath().c_str(), "ConfigName", "Configuration Wizard (1)",
                                        {"OA_ServerName", "OA_AttachScanAction", "IsForAllServers"});
    EXPECT_EQ(oa["OA_ServerName"], (std::vector<std::string>{"CN=Srv1/O=Org1"}));
    EXPECT_EQ(oa["OA_AttachScanAction"], (std::vector<std::string>{"C"})) << "medium on-access level";
    // The all-servers choice was never clicked, so the new configuration applies to the current
    // server alone.
    EXPECT_EQ(oa["IsForAllServers"], (std::vector<std::string>{"0"}));
    // The name is taken only among the on-access configurations, so the on-demand one keeps it
    // without a number.
    auto od = testsupport::DocumentWith(ConfigPath().c_str(), "Form", "ODSConfig", {"ConfigName"});
    EXPECT_EQ(od["ConfigName"], (std::vector<std::string>{"Configuration Wizard"}));
}

TEST_F(WizardWindowsTest, OptionsChooseThePagesAndTheStepCount) {
    Boxes boxes;
    auto wizard = Open();
    CCWMasterDialog& w = *wizard;
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.options);
    // Removes both update pages, which is why the total falls by two, from 8 to 6.
    Click(&w, 1011); // AutoUpdate off
    EXPECT_EQ(Step(w), "Step 1 of 6") << "the shown header changes at once";
    std::vector<CWizardPage*> shown;
    // Walks to the ready page and records each page on the way. The server page lets Next through
    // only with an administrator, so one is added on arrival.
    while (w.GetActivePage() != &w.ready) {
        Click(&w, kNextButton);
        if (w.GetActivePage() == &w.server) {
            Control<QLineEdit>(&w, 1032)->setText("Admins");
            Click(&w, 1058);
        }
        shown.push_back(w.GetActivePage());
        // Ends the loop if a page refuses to move on, since the list grows on each round even when
        // the page stays the same.
        ASSERT_LT(shown.size(), 8u);
    }
    EXPECT_EQ(shown, (std::vector<CWizardPage*>{&w.onAccess, &w.mail, &w.onDemand, &w.server, &w.ready}));
    EXPECT_EQ(Step(w), "Step 6 of 6");
    // Back must skip the two removed pages as well and go from the ready page straight to the
    // server page.
    Click(&w, kBackButton);
    EXPECT_EQ(w.GetActivePage(), &w.server);
    EXPECT_EQ(Step(w), "Step 5 of 6");
    while (w.GetActivePage() != &w.options) {
        Click(&w, kBackButton);
    }
    // With 1011 already off, these clicks clear the four boxes still checked, which leaves no page
    // to configure.
    for (int id : {1007, 1008, 1009, 1010}) {
        Click(&w, id);
    }
    EXPECT_FALSE(Button(&w, kNextButton)->isVisible()) << "every box cleared";
    Click(&w, 1008);
    EXPECT_TRUE(Button(&w, kNextButton)->isVisible());
    // The options page, the one chosen page and the ready page make three.
    EXPECT_EQ(Step(w), "Step 1 of 3");
    // Cancel asks; No keeps the wizard.
    boxes.answers["Are you sure you wish to cancel Talvex Configuration Wizard?"] = IDNO;
    Click(&w, kCancelButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(boxes.asked.back(), "Are you sure you wish to cancel Talvex Configuration Wizard?");
}

// Welcome to apply with only the on-access option; the wizard on its apply page.
void RunToApply(CCWMasterDialog& w, bool allServers) {
    Click(&w, kNextButton);
    // Each click flips a box, so this relies on a fresh wizard starting with every option checked.
    // Only 1007, the on-access option, stays on.
    for (int id : {1008, 1009, 1010, 1011}) {
        Click(&w, id);
    }
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.onAccess);
    if (allServers) {
        // Chooses all servers. Without this click the configuration is for the current server.
        Click(&w, 1016);
    }
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.ready);
    // On the ready page this button is Apply, so the click starts the run.
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.apply);
}

// The partitions are written one after the other: the first succeeds, the second fails, and what
// the first received stays in place.
TEST_F(WizardWindowsTest, AFailingSecondPartitionLeavesOnlyCancelAndTheFirstWritten) {
    testsupport::TempDir second("cwsecond");
    app_.SetDataDirectories(instance_.dataDir() + "," + second.Path()); // the second has no database
    app_.SetServerNames("CN=Srv1/O=Org1,CN=Srv2/O=Org1");
    Boxes boxes;
    auto wizard = Open();
    CCWMasterDialog& w = *wizard;
    EXPECT_TRUE(
        Control<QLabel>(&w, 1054)->text().startsWith("Server Names:  CN=Srv1/O=Org1, CN=Srv2/O=Org1"));
    RunToApply(w, false);
    // Cancel is hidden while the run is going on, so its return marks the end of a failed run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(&w, kCancelButton)->isVisible(); }, 30000));
    EXPECT_EQ(w.GetActivePage(), &w.apply);
    EXPECT_TRUE(w.apply.OperationText().startsWith("Error: Update engine failed to update database - "))
        << w.apply.OperationText().toStdString();
    // The prefix checked above is 49 characters long, so more than 50 means that an actual reason
    // follows it.
    EXPECT_GT(w.apply.OperationText().size(), 50) << "the status text follows";
    EXPECT_FALSE(Button(&w, kNextButton)->isVisible());
    EXPECT_FALSE(Button(&w, kBackButton)->isVisible());
    EXPECT_EQ(w.apply.Progress(), 0);
    Shot(&w, "cfgwizard-apply-failed");
    // Looks in the first partition's database: its new document is still there after the second
    // one failed.
    EXPECT_NE(
        testsupport::FirstSelectedIn(ConfigPath().c_str(), "SELECT ConfigName = \"Configuration Wizard\""),
        0u);
    Click(&w, kCancelButton);
    EXPECT_EQ(w.result(), kCancelResult);
}

TEST_F(WizardWindowsTest, ADocumentSetShortOfItsCountFailsTheApply) {
    testsupport::TempDir domino("cwdomino");
    {
        std::ifstream in(TALVEX_BIN_DIR "/vhxconfigwizard.cfg", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Confirms that the file was really read; half of an empty string would test something
        // else.
        ASSERT_GT(bytes.size(), 64u);
        bytes.resize(bytes.size() / 2); // the header counts records the file no longer holds
        // The stream is a temporary, so it is closed and its data written out at the end of this
        // statement, before the wizard opens the file.
        std::ofstream(domino.Path() + "/vhxconfigwizard.cfg", std::ios::binary) << bytes;
    }
    app_.SetDominoDirectory(domino.Path());
    Boxes boxes;
    auto wizard = Open();
    RunToApply(*wizard, false);
    // Waits for the failure flag and the Cancel button together, so the text is read only after
    // the run has come to rest.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wizard->apply.Failed() && Button(wizard.get(), kCancelButton)->isVisible(); }, 30000));
    EXPECT_EQ(wizard->apply.OperationText(),
              "Error: Update engine failed to update database - Unable to open/read the configuration file.");
}

TEST_F(WizardWindowsTest, ReplaceDeletesEachPartitionsOwnAndSwitchingBackDeletesNone) {
    testsupport::TempDir second("cwsecond");
    std::filesystem::create_directories(second.Path() + "/Talvex");
    const std::string secondDb = second.Path() + "/" + kConfigDb;
    // Shaped like a configuration made by an earlier run for all servers, which is what makes the
    // wizard ask whether to replace it.
    const cwtest::Fields allServers = {{"Form", "OASConfig"},
                                       {"ConfigName", "Everyone"},
                                       {"IsForAllServers", "1"},
                                       {"OA_CreatedByConfigWizard", "1"}};
    NOTEID first = Add(allServers);
    // From here on Add writes to the second database, also further down where "again" is added.
    UseDatabase(secondDb);
    AddConfigViews();
    Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv9"}}); // takes the first database's note id's place
    NOTEID own = Add(allServers);
    app_.SetDataDirectories(instance_.dataDir() + "," + second.Path());
    app_.SetServerNames("CN=Srv1/O=Org1,CN=Srv2/O=Org1");
    {
        // The inner scope removes this message script before the second Boxes below installs its
        // own; otherwise this destructor would clear the newer one.
        Boxes boxes;
        auto wizard = Open();
        RunToApply(*wizard, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->GetActivePage() == &wizard->finish; }, 30000))
            << wizard->apply.OperationText().toStdString();
        // One question covers both partitions, although each has a document of its own to replace.
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_TRUE(boxes.asked[0].startsWith("A previous On-Access configuration already exists."));
    }
    EXPECT_EQ(testsupport::NoteItemText(ConfigPath(), first, "ConfigName"), "gone")
        << "replaced in the first";
    EXPECT_EQ(testsupport::NoteItemText(secondDb, own, "ConfigName"), "gone") << "and the second's own";
    // If the first database's note id were used in the second one, this unrelated document would
    // be the one deleted.
    EXPECT_NE(testsupport::FirstSelectedIn(secondDb.c_str(), "SELECT SS_ServerName = \"Srv9\""), 0u);

    // Yes, then back to "current server": nothing is deleted, neither the all-servers configuration
    // the run above made nor another one.
    const NOTEID made =
        testsupport::FirstSelectedIn(secondDb.c_str(), "SELECT ConfigName = \"Configuration Wizard\"");
    // The first run's own result is needed as a second witness: it too is an all-servers
    // configuration that must survive the next run.
    ASSERT_NE(made, 0u);
    NOTEID again = Add(allServers);
    app_.SetDataDirectories(second.Path());
    app_.SetServerNames("CN=Srv2/O=Org1");
    Boxes boxes;
    auto wizard = Open();
    CCWMasterDialog& w = *wizard;
    Click(&w, kNextButton);
    for (int id : {1008, 1009, 1010, 1011}) {
        Click(&w, id);
    }
    Click(&w, kNextButton);
    Click(&w, 1016);
    Click(&w, kNextButton);
    ASSERT_EQ(w.GetActivePage(), &w.ready);
    // The question was asked once and answered Yes by default, so a replacement is now pending,
    // but nothing has been deleted yet.
    ASSERT_EQ(boxes.asked.size(), 1u);
    Click(&w, kBackButton);
    // Returning to the current server must withdraw that pending replacement. The two clicks on
    // Next after it go to the ready page and then start the run.
    Click(&w, 1015);
    Click(&w, kNextButton);
    Click(&w, kNextButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.GetActivePage() == &w.finish; }, 30000));
    EXPECT_EQ(testsupport::NoteItemText(secondDb, again, "ConfigName"), "Everyone");
    EXPECT_EQ(testsupport::NoteItemText(secondDb, made, "ConfigName"), "Configuration Wizard");
}

class AddressBrowserTest : public cwtest::NotesTest {
  protected:
    KeepCurrentDirectory cwd_;
};

TEST_F(AddressBrowserTest, PersonsAndGroupsWithTheirIconsMovedAndReturned) {
    testsupport::gui::App();
    ASSERT_NE(Resources(), nullptr);
    UseDatabase("names.nsf");
    AddView("People", "Person", "LastName");
    AddView("Groups", "Group", "ListName");
    // Two entries are chosen to be left out: "ANN ASH" differs from an earlier name in case only,
    // and the last person has no second FullName value to show.
    const cwtest::Fields people[] = {
        {{"Form", "Person"}, {"LastName", "A"}, {"FullName", "CN=Ann Ash/O=Org1"}, {"FullName", "Ann Ash"}},
        {{"Form", "Person"}, {"LastName", "B"}, {"FullName", "CN=ANN ASH/O=Org2"}, {"FullName", "ANN ASH"}},
        {{"Form", "Person"},
         {"LastName", "C"},
         {"FullName", "CN=Bob Birch/O=Org1"},
         {"FullName", "Bob Birch"}},
        {{"Form", "Person"}, {"LastName", "D"}, {"FullName", "CN=Cy Cole/O=Org1"}, {"FullName", "Cy Cole"}},
        {{"Form", "Person"}, {"LastName", "E"}, {"FullName", "CN=No Second/O=Org1"}}};
    for (const auto& person : people) {
        Add(person);
    }
    // Among the groups only "Deny", with GroupType 3, is missing from the expected list; a group
    // without a type is still shown.
    Add({{"Form", "Group"}, {"ListName", "Mailers"}, {"GroupType", "1"}});
    Add({{"Form", "Group"}, {"ListName", "Plain"}});
    Add({{"Form", "Group"}, {"ListName", "Deny"}, {"GroupType", "3"}});
    Add({{"Form", "Group"}, {"ListName", "Admins"}, {"GroupType", "2"}});
    Add({{"Form", "Group"}, {"ListName", "Servers"}, {"GroupType", "4"}});
    Boxes boxes;
    CAddressBrowseDialog browse(Resources());
    browse.SetNotesSession(NotesSession::Running());
    browse.SetServerName("CN=Srv1/O=Org1");
    browse.SetDataDirectory(instance_.dataDir());
    int result = 0;
    // DoModal blocks in its own event loop, so the steps are queued first and run once that loop
    // starts. Capturing by reference is fine, as DoModal returns before the locals go away.
    QTimer::singleShot(0, &browse, [&] {
        auto* available = Control<QTreeWidget>(&browse, 1049);
        QStringList names;
        std::map<QString, qint64> icons;
        for (int i = 0; i < available->topLevelItemCount(); ++i) {
            names << available->topLevelItem(i)->text(0);
            // One sample point inside the 16-pixel icon is enough to tell the icons apart. The
            // pixel is an unsigned 32-bit value, which qint64 holds without changing it.
            icons[names.back()] = available->topLevelItem(i)->icon(0).pixmap(16).toImage().pixel(8, 12);
        }
        // Persons and groups form one list sorted by name, not two blocks.
        EXPECT_EQ(names,
                  (QStringList{"Admins", "Ann Ash", "Bob Birch", "Cy Cole", "Mailers", "Plain", "Servers"}));
        EXPECT_EQ(Control<QLabel>(&browse, 1043)->text(), "Addresses for CN=Srv1/O=Org1");
        EXPECT_NE(icons["Ann Ash"], icons["Plain"]);
        EXPECT_NE(icons["Mailers"], icons["Plain"]);
        EXPECT_NE(icons["Admins"], icons["Servers"]);
        EXPECT_EQ(icons["Ann Ash"], icons["Bob Birch"]);
        Shot(&browse, "cfgwizard-address-browser");
        // OK with none chosen asks for one and stays.
        Click(&browse, 1);
        EXPECT_TRUE(browse.isVisible());
        EXPECT_EQ(
            boxes.asked.back(),
            "You have not selected any people or groups! Please selected at least one person or group.");
        available->clearSelection();
        // In the sorted list these positions are "Ann Ash", "Bob Birch" and "Cy Cole"; "Admins"
        // stands at 0.
        for (int i : {1, 2, 3}) {
            available->topLevelItem(i)->setSelected(true);
        }
        // The Insert key moves the selection and is sent to the list itself, so the list gets the
        // focus first.
        available->setFocus();
        QTest::keyClick(available, Qt::Key_Insert);
        EXPECT_EQ(Control<QTreeWidget>(&browse, 1052)->topLevelItemCount(), 3);
        // Seven entries less the three moved ones leaves four.
        EXPECT_EQ(available->topLevelItemCount(), 4);
        EXPECT_TRUE(available->topLevelItem(0)->isSelected()) << "the first remaining item";
        // With entries chosen, the same OK that was refused above now closes the dialog and lets
        // DoModal return.
        Click(&browse, 1);
    });
    result = browse.DoModal();
    EXPECT_EQ(result, IDOK);
    // The list shows the short second name, but the result carries the full first one. For "Ann
    // Ash" it is the Org1 entry, the first of the two duplicates.
    EXPECT_EQ(browse.Result(),
              (std::vector<std::string>{"CN=Ann Ash/O=Org1", "CN=Bob Birch/O=Org1", "CN=Cy Cole/O=Org1"}));
}

} // namespace

namespace {

// The programmers pane: Get info fills the fields from the registry (message 129 without an
// installation), Run Wizard asks 130 first when nothing was found, and the About box.
TEST(ProgrammersPaneTest, RegistryFieldsTheWizardQuestionAndTheAboutBox) {
    testsupport::gui::App();
    ASSERT_NE(Resources(), nullptr);
    testsupport::TempDir root("cwpane");
    // Points the registry at an empty folder, so the pane finds no installation until the test
    // writes the values itself.
    WinRtSetRoot(root.Path().c_str());
    Boxes boxes;
    CCWInstallation app;
    CProgrammersPaneDialog pane(Resources(), app);
    int wizardRuns = 0;
    // Counts the runs in place of opening the wizard, so the test can tell whether the question
    // let the run go ahead.
    pane.runWizard = [&](QWidget*) { ++wizardRuns; };
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(pane.windowTitle(), "Talvex Configuration Wizard - Programmers Pane");
    Click(&pane, 1035);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_TRUE(boxes.asked[0].startsWith("Vorholt for Lotus Domino is not installed on your system!"));
    // Uses the text just recorded as the key, so a repeat of this message would be answered No.
    boxes.answers[boxes.asked[0]] = IDNO;
    Control<QLineEdit>(&pane, 1034)->setText("/d1,/d2");
    Control<QLineEdit>(&pane, 1038)->setText("S1,S2");
    boxes.answers
        ["Warning: Vorholt for Lotus Domino was not found on the system. Configuration Wizard will not "
         "run correctly. Are sure you wish to run it?"] = IDNO;
    Click(&pane, 1005);
    EXPECT_EQ(wizardRuns, 0) << "No to text 130";
    // Without entries the default Yes applies again, so the same question now lets the wizard run.
    boxes.answers.clear();
    Click(&pane, 1005);
    EXPECT_EQ(wizardRuns, 1);
    // Running the wizard passes the typed fields to the installation. Two comma-separated values
    // make it partitioned, and since the index starts at 0, server 1 is "S2".
    EXPECT_TRUE(app.IsPartitioned());
    EXPECT_EQ(app.GetServerName(1), "S2");

    ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, "Domino Directory", "/opt/domino"));
    ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, "Notes Data Directory", "/local/notesdata"));
    ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, "Installed Server", "CN=Srv1/O=Org1"));
    // Asks again now that the values exist. The fields typed earlier must be replaced by the
    // registry's values.
    Click(&pane, 1035);
    EXPECT_EQ(Control<QLineEdit>(&pane, 1032)->text(), "/opt/domino");
    EXPECT_EQ(Control<QLineEdit>(&pane, 1034)->text(), "/local/notesdata");
    EXPECT_EQ(Control<QLineEdit>(&pane, 1038)->text(), "CN=Srv1/O=Org1");
    // One directory and one server, so the installation no longer counts as partitioned.
    EXPECT_FALSE(Control<QCheckBox>(&pane, 1033)->isChecked());
    Shot(&pane, "cfgwizard-programmers-pane");

    // The About box is modal and blocks trigger below, so the steps that check and close it must
    // be queued beforehand.
    QTimer::singleShot(0, &pane, [] {
        QWidget* about = QApplication::activeModalWidget();
        // Leaves only this lambda when no box is open, before the pointer is used.
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "About Configuration Wizard");
        Shot(about, "cfgwizard-about");
        Click(about, 1);
    });
    // The menu action is found by its object name, which is the command number written as text.
    pane.findChild<QAction*>("16")->trigger();
}

} // namespace
