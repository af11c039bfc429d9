// The alert client configuration dialog: choosing the central folder switches the application's
// alerts from the server to the folder and OK writes it; the folder choice counts only with
// LocalConfig; alerting off clears and disables the choices.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/windows/client_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Drives the client configuration dialog by clicking its controls and checks what OK leaves in the
// stored configuration. Each test reads the configuration with Stored(), builds the dialog over
// that copy, works the controls by resource id, presses OK and calls Stored() again, so the check
// sees what was written and not just the changed copy. SetUp selects the application before the
// first read.
class ClientDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        resources_ = LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
    }
    void TearDown() override { FreeLibrary(resources_); }
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't stand in
    // a function that returns one.
    static kveventu::AlertClientConfig Stored() {
        kveventu::AlertClientConfig config;
        EXPECT_TRUE(kveventu::ReadConfig(nullptr, config));
        return config;
    }
    // Built before SetUp and destroyed after TearDown, so it spans each use of the library and the
    // configuration.
    testsupport::WinInstance win_;
    HMODULE resources_ = nullptr;
};

TEST_F(ClientDialogTest, ChoosingTheFolderSwitchesTheApplicationAndOkWritesIt) {
    kveventu::AlertClientConfig config = Stored();
    // The switch to the folder proves something only if the start is the server.
    ASSERT_EQ(config.alertType, kveventu::kAlertServer);
    auto dialog = kveventu::MakeClientDialog(resources_, config);
    ASSERT_TRUE(dialog);
    auto* server = talvexui::Control<QRadioButton>(dialog.get(), 1018);
    auto* folder = talvexui::Control<QRadioButton>(dialog.get(), 1015);
    EXPECT_TRUE(server->isChecked());
    // Button 1014 goes with the server choice and 1013 with the folder; just one of them is
    // enabled at a time.
    EXPECT_TRUE(talvexui::Control<QPushButton>(dialog.get(), 1014)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1013)->isEnabled());
    folder->click();
    EXPECT_TRUE(folder->isChecked());
    EXPECT_TRUE(talvexui::Control<QPushButton>(dialog.get(), 1013)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1014)->isEnabled());
    EXPECT_TRUE(testsupport::gui::NonBlank(
        QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_101").c_str())));
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored().alertType, kveventu::kAlertFolder);

    // And back to the server.
    config = Stored();
    // The new dialog is built before the assignment destroys the old one, which OK has already
    // closed.
    dialog = kveventu::MakeClientDialog(resources_, config);
    talvexui::Control<QRadioButton>(dialog.get(), 1018)->click();
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    EXPECT_EQ(Stored().alertType, kveventu::kAlertServer);
}

TEST_F(ClientDialogTest, TheFolderCountsOnlyWithLocalConfig) {
    kveventu::AlertClientConfig config = Stored();
    // Changed in the copy only, which is what the dialog looks at; the store is not touched before
    // OK.
    config.localConfig = 0;
    auto dialog = kveventu::MakeClientDialog(resources_, config);
    ASSERT_TRUE(dialog);
    talvexui::Control<QRadioButton>(dialog.get(), 1015)->click();
    // The click on the folder does not hold: the server button is checked again, and OK stores the
    // server.
    EXPECT_TRUE(talvexui::Control<QRadioButton>(dialog.get(), 1018)->isChecked());
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    EXPECT_EQ(Stored().alertType, kveventu::kAlertServer);
}

TEST_F(ClientDialogTest, AlertingOffClearsAndDisablesTheChoices) {
    kveventu::AlertClientConfig config = Stored();
    auto dialog = kveventu::MakeClientDialog(resources_, config);
    ASSERT_TRUE(dialog);
    auto* local = talvexui::Control<QCheckBox>(dialog.get(), 1017);
    // Checked first so that the later EXPECT_FALSE shows a clearing and not just the starting
    // state.
    local->setChecked(true);
    // setChecked emits toggled but not clicked, so the dialog has to follow the box's state.
    talvexui::Control<QCheckBox>(dialog.get(), 1020)->setChecked(true);
    EXPECT_FALSE(local->isChecked());
    EXPECT_FALSE(talvexui::Control<QRadioButton>(dialog.get(), 1015)->isChecked());
    EXPECT_FALSE(talvexui::Control<QRadioButton>(dialog.get(), 1018)->isChecked());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1013)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1014)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1011)->isEnabled());
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    // Off is a flag added to the kind of alerting: the server choice survives in the store
    // although its button was cleared.
    EXPECT_EQ(Stored().alertType, kveventu::kAlertingOff | kveventu::kAlertServer);
}

} // namespace
