// The event-message editor: the events of the folder with their severity images and check boxes,
// the item editor changing one, and OK writing them back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include "alerting/eventclient/windows/messages_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Plants three events in the registry, opens the message editor on them, changes one through the
// nested item editor and two through their check boxes, then reads the registry again after OK.
// The events must be written before the dialog is made, since it lists what it finds. The item
// editor is modal, so a timer works it while the click that opened it is still waiting.
const std::u16string kPath = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901";

// Writes one event under kPath; RegCreateKeyExW also makes the missing parent keys. A failed
// ASSERT leaves only this helper, and the test itself goes on.
void SetEvent(const std::u16string& subkey, const std::u16string& text, DWORD severity, DWORD enabled) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>((kPath + u"\\" + subkey).c_str()),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes with the terminator: "Virus found" has 11 characters, so (11 + 1) * 2 =
    // 24.
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"SHORTDESCRIPT"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"Severity"), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&severity), 4);
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"Enabled"), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&enabled), 4);
    RegCloseKey(key);
}

TEST(MessagesDialogTest, EventsShowWithTheirStateAndOkWritesIt) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    SetEvent(u"0100", u"Service started", 0, 1);
    // The second item below: disabled, so its box starts unchecked, and of severity 4, which the
    // item editor shows as "Critical".
    SetEvent(u"1804", u"Virus found", 4, 0);
    SetEvent(u"1900", u"Update failed", 2, 1);
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    {
        // The enclosing block destroys the dialog before the library is freed.
        auto dialog = kveventu::MakeMessagesDialog(resources, HKEY_LOCAL_MACHINE, kPath, u"SRV2");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Event Messages - SRV2");
        auto* list = talvexui::Control<QTreeWidget>(dialog.get(), 1030);
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "Service started (0100)");
        EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        EXPECT_FALSE(list->topLevelItem(1)->icon(0).isNull());
        // The edit button needs a selected event, and none is selected at the start.
        EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), 1024)->isEnabled());
        list->setCurrentItem(list->topLevelItem(1));
        EXPECT_TRUE(talvexui::Control<QPushButton>(dialog.get(), 1024)->isEnabled());
        // The item editor takes a new severity and text into the selected event.
        // Waits for the editor to be open, then works it.
        QTimer poll;
        // Connected and started before the click on 1024, which does not return until the editor
        // closes; the editor's own event loop delivers the timeouts.
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            QWidget* editor = QApplication::activeModalWidget();
            if (!editor || !editor->isVisible())
                return;
            // Stopped first, so that another timeout can't enter this code while the editor is
            // being worked.
            poll.stop();
            auto* severity = talvexui::Control<QComboBox>(editor, 1025);
            EXPECT_EQ(severity->count(), 5);
            EXPECT_EQ(severity->currentText(), "Critical");
            // The index is the severity itself, 0 to 4, so 3 is what the registry must hold
            // afterwards.
            severity->setCurrentIndex(3);
            talvexui::Control<QLineEdit>(editor, 1026)->setText("Virus %VIRUSNAME% found.");
            const std::string shot = testsupport::gui::Screenshot(editor, "kveventu_112");
            EXPECT_TRUE(testsupport::gui::NonBlank(QImage(shot.c_str()))) << shot;
            talvexui::Control<QPushButton>(editor, 1)->click();
        });
        poll.start(1);
        talvexui::Control<QPushButton>(dialog.get(), 1024)->click();
        // Both boxes are turned against their stored state, 0100 from on to off and 1804 from off
        // to on; 1900 is left alone to show that OK keeps it.
        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(testsupport::gui::NonBlank(
            QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_105").c_str())));
        talvexui::Control<QPushButton>(dialog.get(), 1)->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    std::vector<kveventu::EventMessage> stored;
    ASSERT_EQ(kveventu::ReadEventMessages(HKEY_LOCAL_MACHINE, kPath, &stored),
              kveventu::EventsAccess::Writable);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_FALSE(stored[0].enabled);
    EXPECT_TRUE(stored[1].enabled);
    EXPECT_EQ(stored[1].severity, 3u);
    EXPECT_EQ(stored[1].longText, u"Virus %VIRUSNAME% found.");
    EXPECT_TRUE(stored[2].enabled);
    FreeLibrary(resources);
}

} // namespace
