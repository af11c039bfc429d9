// Dialog 102 over scripted services: the texts and boxes of setup.ini, the header band painted, and
// the install button starting the installer with the command of the boxes chosen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "setuptools/setup/CLauncherDialog.h"
#include "plutf/utf.h"
#include "setuptools/setup/tests/launcher_fakes.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "ui/resource_windows.h"

namespace launcher {
namespace {

// The fakes are members, so they outlive the dialog a test holds and can still be read after its
// clicks.
class LauncherDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::gui::App(); }
    std::unique_ptr<CLauncherDialog> Dialog(const std::string& ini) {
        std::ofstream(dir_ / "setup.ini") << ini;
        Text dir = plutf::Utf16FromUtf8(dir_.Path());
        // The fake machine opens only these two companion files, and it compares whole paths, so
        // the backslashes must match what the launcher builds.
        machine_.files = {dir + u"\\Alvend\\Setup.exe", dir + u"\\Outbreak.msi"};
        LauncherEnvironment env{dir + u"\\setup", dir, u"/tmp", u"msiexec.exe", {}};
        return std::make_unique<CLauncherDialog>(env, installer_, runner_, machine_, &ui_);
    }
    testsupport::TempDir dir_{"launcherdialog"};
    FakeInstaller installer_;
    FakeRunner runner_;
    FakeUi ui_;
    FakeMachine machine_;
};

// Checks the boxes' first state, then clears one and follows the choice into the command line
// given to the runner.
TEST_F(LauncherDialogTest, TheInstallButtonStartsTheInstallerWithTheBoxesChosen) {
    auto dialog =
        Dialog("[Setup]\nProductName=Talvex Vorholt 5.3\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}\n"
               "ProductFile=Vhx.msi\nInstPellix=0\n[UIStrings]\nIDS_SETUP=Talvex Setup\n");
    ASSERT_EQ(dialog->Initialise().next, LauncherFlow::Next::ShowDialog);
    EXPECT_EQ(dialog->windowTitle(), "Talvex Setup");
    auto* alerting = talvexui::Control<QCheckBox>(dialog.get(), 1001);
    auto* outbreak = talvexui::Control<QCheckBox>(dialog.get(), 1012);
    auto* wizard = talvexui::Control<QCheckBox>(dialog.get(), 1003);
    ASSERT_TRUE(alerting && outbreak && wizard);
    EXPECT_TRUE(alerting->isChecked());
    // The outbreak package can be opened here, so it is the ini value that leaves this box clear.
    EXPECT_FALSE(outbreak->isChecked()) << "InstPellix=0";
    EXPECT_TRUE(wizard->isChecked());
    const std::string shot = testsupport::gui::Screenshot(dialog.get(), "setup-dialog");
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
    // The header band: the bitmap's blue behind the product's name.
    QImage picture = dialog->grab().toImage();
    // Samples 4 pixels in from the right edge and 4 down, so a picture 400 wide is read at x =
    // 396. The limit of 150 out of 255 asks for a clear blue without fixing the exact shade.
    EXPECT_GT(qBlue(picture.pixel(picture.width() - 4, 4)), 150);

    // The wizard box starts checked, so one click clears it; this must come before the install
    // button, which builds the command.
    QTest::mouseClick(wizard, Qt::LeftButton);
    QTest::mouseClick(talvexui::Control<QPushButton>(dialog.get(), 1000), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), 0);
    ASSERT_EQ(runner_.calls.size(), 1u);
    const std::string args = plutf::Utf8FromUtf16(runner_.calls[0].arguments);
    // Compares from the package name on, leaving out the options before it. Inside a quoted
    // property value a doubled quote stands for one, so the resume command reads "dir\setup"
    // RESUME /A. There is no /O because the outbreak box is clear, and no
    // KVGPROP_RUNCONFIGURATIONWIZARD because the wizard box was cleared.
    EXPECT_EQ(args.substr(args.find("Vhx.msi\"")),
              "Vhx.msi\" KVGPROP_SETALVENDREG=\"1\" KVGPROP_SETUPRESUME=\"\"\"" + dir_.Path() +
                  "\\setup\"\" RESUME /A \"")
        << "the wizard box was cleared";
}

TEST_F(LauncherDialogTest, TheAntiSpamProductShowsNoCompanionBoxes) {
    auto dialog =
        Dialog("[Setup]\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A02}\nProductFile=Zbx.msi\n");
    ASSERT_EQ(dialog->Initialise().next, LauncherFlow::Next::ShowDialog);
    // A child of a window not yet shown is never visible, so without this the checks below would
    // pass for any product.
    dialog->show();
    for (int id : {1001, 1012, 1003})
        EXPECT_FALSE(talvexui::Control<QCheckBox>(dialog.get(), id)->isVisible()) << id;
}

} // namespace
} // namespace launcher
