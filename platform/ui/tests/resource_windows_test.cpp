// Windows from resources: a dialog's controls by id in dialog units, OK and Cancel, a menu's commands
// and greyed items, accelerators, scripted message boxes and a non-blank screenshot.
#include "testsupport/gui.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace talvexui;

TEST(ResourceWindows, DialogControlsByIdInDialogUnits) {
    testsupport::gui::App();
    // The returned pointer owns the dialog. The controls fetched by id below are plain pointers
    // into it and end with it.
    auto dialog = LoadDialog(nullptr, 300);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Test dialog");
    auto* edit = Control<QLineEdit>(dialog.get(), 1002);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(Control<QCheckBox>(dialog.get(), 1003), nullptr);
    ASSERT_NE(Control<QListWidget>(dialog.get(), 1005), nullptr);
    // Id 1 is IDOK, so this button is expected to be the default one and to accept the dialog.
    auto* ok = Control<QPushButton>(dialog.get(), 1);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // Dialog units scale with the font: the edit is 140 units wide, the dialog 200.
    EXPECT_NEAR(static_cast<double>(edit->width()) / dialog->width(), 140.0 / 200.0, 0.02);
    EXPECT_GT(edit->x(), 0);
    const std::string shot = testsupport::gui::Screenshot(dialog.get(), "ui_test_dialog");
    ASSERT_FALSE(shot.empty());
    // The picture is read back from the saved file, so the check covers the file as well as the
    // drawing.
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
    QTest::mouseClick(ok, Qt::LeftButton);
    // The click closes the dialog but does not destroy it, so its result can still be read.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(LoadDialog(nullptr, 999), nullptr);
    EXPECT_EQ(LoadText(nullptr, 7), "A line of text");
}

TEST(ResourceWindows, MenusAndAcceleratorsCarryCommandIds) {
    testsupport::gui::App();
    QMainWindow window;
    std::vector<int> commands;
    // Menu and accelerators report to the same recorder, so one list shows the commands of both in
    // the order they came.
    auto record = [&](int id) { commands.push_back(id); };
    ASSERT_TRUE(LoadMenuBar(nullptr, 200, window.menuBar(), record));
    ASSERT_TRUE(LoadAccelerators(nullptr, 200, &window, record));
    const auto greyed = CommandActions(window.menuBar(), 101);
    ASSERT_EQ(greyed.size(), 1);
    EXPECT_FALSE(greyed[0]->isEnabled());
    CommandActions(window.menuBar(), 57601)[0]->trigger();
    // Shortcuts work only in a window that is on screen, so it is shown and waited for before keys
    // are sent.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Delete);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    // The first entry comes from triggering the menu item, 32771 from Delete, and the second 57601
    // from Ctrl+O, which carries the same command as the menu item.
    EXPECT_EQ(commands, (std::vector<int>{57601, 32771, 57601}));
    QMenu* popup = LoadPopup(nullptr, 200, 1, &window, record);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->actions().size(), 1);
    // The number after the menu id picks a submenu by position; one past the last gives null and
    // not an empty popup.
    EXPECT_EQ(LoadPopup(nullptr, 200, 2, &window, record), nullptr);
}

TEST(ResourceWindows, MessageBoxesAreAnsweredOnTheGuiThread) {
    testsupport::gui::App();
    InstallMessageBoxes();
    QString asked;
    // The script writes to a local variable, so it is removed at the end of the test before that
    // variable goes away.
    SetMessageBoxScript([&](const QString& text, const QString&, unsigned type) {
        asked = text;
        // The low four bits hold the kind of box and the icon sits above them: MB_YESNO with
        // MB_ICONQUESTION is 0x24, and masking leaves 4, which is MB_YESNO.
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete?", u"QuarDesk", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(asked, "Delete?");
    // The narrow call has to deliver the umlaut unchanged to the script, which receives wide text.
    EXPECT_EQ(MessageBoxA(nullptr, "Gelöscht", "QuarDesk", MB_OK), IDOK);
    EXPECT_EQ(asked, "Gelöscht");
    SetMessageBoxScript(nullptr);
}

} // namespace
