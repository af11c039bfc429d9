// The alerting server dialog by computer name: the rule for the typed name enables OK, "Local
// Computer" is stored as an empty server name, and the directory choice is hidden without a
// directory.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include "alerting/eventclient/windows/server_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Drives the real dialog through its control ids, once for each typed name, and compares the state
// of OK and the resulting config with the table. Each pass builds its own config and dialog, so
// nothing carries over from one name to the next. The resource module is loaded only as data and
// must outlive the dialogs built from it.
TEST(ServerDialogTest, ByNameTheTypedServerIsCheckedAndStored) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    struct Case {
        QString typed;
        bool ok;
        // A refused name must leave the config as it was, so those cases expect the text preset
        // before the dialog is made.
        std::u16string stored;
    } cases[] = {
        {"Local Computer", true, u""},
        {"\\\\SRV2", true, u"\\\\SRV2"},
        {"SRV 2", false, u"unchanged"},
        {"C:", false, u"unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        kveventu::AlertClientConfig config;
        config.serverPath = u"unchanged";
        auto dialog = kveventu::MakeServerDialog(resources, config);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(talvexui::Control<QRadioButton>(dialog.get(), 1003)->isChecked());
        EXPECT_TRUE(talvexui::Control<QRadioButton>(dialog.get(), 1004)->isHidden());
        auto* edit = talvexui::Control<QLineEdit>(dialog.get(), 1016);
        EXPECT_EQ(edit->text(), "unchanged");
        edit->setText(c.typed);
        auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
        EXPECT_EQ(ok->isEnabled(), c.ok);
        if (c.typed == "\\\\SRV2") {
            EXPECT_TRUE(testsupport::gui::NonBlank(
                QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_107").c_str())));
        }
        // Clicked in the refused cases too: Qt ignores click() on a disabled button, so nothing
        // may be stored then.
        ok->click();
        EXPECT_EQ(config.serverPath, c.stored);
        // Accepting by name also sets activeDirectory to 0; the 1 shows that a refused name did
        // not touch it.
        EXPECT_EQ(config.activeDirectory, c.ok ? 0u : 1u);
    }
    FreeLibrary(resources);
}

} // namespace
