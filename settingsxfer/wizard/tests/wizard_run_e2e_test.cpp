// The wizard offscreen on a temporary instance with the real library: the data directory found
// under the machine keys, TalvexExpImp loaded from "Common Directory", and the export written as
// the library writes it when called directly.
#include "settingsxfer/wizard/CEIMasterDialog.h"
#include "settingsxfer/wizard/Installation.h"
#include "settingsxfer/Source/tests/settings_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/machine_keys.h"
#include "testsupport/temp_dir.h"
#include "ui/session.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>

namespace {

using namespace eiwizard;
using talvexui::Control;

void SetValue(const char* key, const char* name, const std::string& value) {
    ASSERT_TRUE(testsupport::SetMachineString(key, name, value));
}

class WizardRun : public settingstest::SettingsInstance {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir root("eiwizrunroot");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    }
};

TEST_F(WizardRun, ExportsThroughTheLibraryFromTheCommonDirectory) {
    testsupport::gui::App();
    HMODULE language = langchooser::LoadResourceLibrary(std::string(TALVEX_BIN_DIR) + "/VHXW0409.so");
    ASSERT_NE(language, nullptr);
    SetValue("SOFTWARE\\Lotus\\Domino\\6.0", "Description", "server");
    SetValue("SOFTWARE\\Lotus\\Domino\\6.0", "Path", instance_->dataDir());
    SetValue(kProductKey, "Common Directory", TALVEX_BIN_DIR);
    talvexui::InstallMessageBoxes();
    std::vector<QString> asked;
    talvexui::SetMessageBoxScript([&](const QString& text, const QString&, unsigned) {
        asked.push_back(text);
        return IDYES;
    });
    // The library called directly gives the file the wizard's export must match.
    settingstest::Library lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string direct = DataPath("direct.ini");
    ASSERT_EQ(lib.Export(settingstest::kDatabase, "", direct.c_str(), "Vorholt for Lotus Domino", "5.3.0",
                         "Srv1", 1, DataPath("direct.log").c_str(), 0, 1, 1),
              0);
    const std::string file = DataPath("wizard.ini");
    {
        CEIMasterDialog wizard(language);
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        auto next = [&] {
            QTest::mouseClick(Control<QPushButton>(&wizard, configwizard::kNextButton), Qt::LeftButton);
        };
        Control<QCheckBox>(&wizard, 1000)->setChecked(true);
        next();
        Control<QLineEdit>(&wizard, 1003)->setText(QString::fromStdString(file));
        Control<QLineEdit>(&wizard, 1004)->setText("Srv1");
        next();
        Control<QLineEdit>(&wizard, 1013)->setText(QString::fromStdString(DataPath("wizard.log")));
        next();
        next();
        ASSERT_EQ(wizard.GetActivePage(), &wizard.run);
        // The limit only keeps a broken run from hanging.
        (void)QTest::qWaitFor(
            [&] {
                return wizard.GetActivePage() != &wizard.run ||
                       Control<QPushButton>(&wizard, configwizard::kNextButton)->isVisible();
            },
            60000);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.finish) << wizard.run.Status().toStdString();
    }
    const std::string written = testsupport::ReadWholeFile(file);
    EXPECT_NE(written.find("[VHXConfig"), std::string::npos) << written.substr(0, 400);
    EXPECT_EQ(written, testsupport::ReadWholeFile(direct));
    talvexui::SetMessageBoxScript(nullptr);
    FreeLibrary(language);
}

// The instance's configuration database has the design only; the settings come from another
// instance's database, exported by the library directly.
class WizardImport : public WizardRun {
  protected:
    void SetUp() override {
        instance_ = std::make_unique<testsupport::TempInstance>();
        WriteFixture(testsupport::ReadWholeFile(settingstest::kFixtureDir + "/settingsdesign.json"));
        WriteFixture(testsupport::ReadWholeFile(settingstest::kFixtureDir + "/settingsimport.json"),
                     "a/vhx53_config.nsf");
    }
};

// The forms of a settings file's sections, one per document (documents matched by their keys get
// UNIDs of their own in the database imported into).
std::vector<std::string> Sections(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find("\n[", at)) != std::string::npos) {
        const std::string name = text.substr(at + 2, text.find(']', at) - at - 2);
        out.push_back(name.substr(0, name.rfind('_')));
        ++at;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(WizardImport, ImportsTheFileIntoTheInstancesDatabase) {
    testsupport::gui::App();
    HMODULE language = langchooser::LoadResourceLibrary(std::string(TALVEX_BIN_DIR) + "/VHXW0409.so");
    ASSERT_NE(language, nullptr);
    SetValue("SOFTWARE\\Lotus\\Domino\\6.0", "Description", "server");
    SetValue("SOFTWARE\\Lotus\\Domino\\6.0", "Path", instance_->dataDir());
    SetValue(kProductKey, "Common Directory", TALVEX_BIN_DIR);
    talvexui::InstallMessageBoxes();
    talvexui::SetMessageBoxScript([](const QString&, const QString&, unsigned) { return IDYES; });
    settingstest::Library lib;
    ASSERT_TRUE(lib.Loaded());
    const std::string source = DataPath("source.ini");
    ASSERT_EQ(lib.Export("a/vhx53_config.nsf", "", source.c_str(), "Vorholt for Lotus Domino", "5.3.0",
                         "Srv1", 1, DataPath("source.log").c_str(), 0, 1, 1),
              0);
    {
        CEIMasterDialog wizard(language);
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        auto next = [&] {
            QTest::mouseClick(Control<QPushButton>(&wizard, configwizard::kNextButton), Qt::LeftButton);
        };
        Control<QCheckBox>(&wizard, 1001)->setChecked(true);
        next();
        Control<QLineEdit>(&wizard, 1009)->setText(QString::fromStdString(source));
        Control<QLineEdit>(&wizard, 1008)->setText("Srv1");
        next();
        Control<QLineEdit>(&wizard, 1013)->setText(QString::fromStdString(DataPath("wizard.log")));
        next();
        next();
        ASSERT_EQ(wizard.GetActivePage(), &wizard.run);
        // The limit only keeps a broken run from hanging.
        (void)QTest::qWaitFor(
            [&] {
                return wizard.GetActivePage() != &wizard.run ||
                       Control<QPushButton>(&wizard, configwizard::kNextButton)->isVisible();
            },
            60000);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.finish) << wizard.run.Status().toStdString();
    }
    // What the database holds now exports to the same documents as the file imported.  The
    // wizard's calls bring up and end the runtime themselves, so the export back runs on its own.
    const std::string back = DataPath("back.ini");
    testsupport::ChildProcess exporter(std::string(TALVEX_BIN_DIR) + "/settingsxfer",
                                       {"export", "--database", settingstest::kDatabase, "--settings-file",
                                        back, "--target-server", "Srv1", "--log-file", DataPath("back.log"),
                                        instance_->iniArg()},
                                       testsupport::SharedStreams());
    ASSERT_TRUE(exporter.Started());
    ASSERT_EQ(exporter.Wait(), 0);
    const std::vector<std::string> imported = Sections(testsupport::ReadWholeFile(source));
    EXPECT_GT(imported.size(), 5u);
    EXPECT_EQ(Sections(testsupport::ReadWholeFile(back)), imported);
    talvexui::SetMessageBoxScript(nullptr);
    FreeLibrary(language);
}

} // namespace
