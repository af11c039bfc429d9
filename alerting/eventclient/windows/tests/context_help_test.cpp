// Context help of the event client's dialogs: F1 and the right-click "?" on a listed control ask the
// help viewer for that control's topic as a popup; an unlisted control, or no help file, asks
// nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include "alerting/eventclient/windows/context_help.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"
#include "winrt/shellhelp.h"

namespace {

void PressF1(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Right-clicks the widget and chooses the popup's only item, if a popup opened.
void ChooseQuestionMark(QDialog* dialog, QWidget* widget) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &click);
    for (QMenu* menu : dialog->findChildren<QMenu*>()) {
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "?");
        EXPECT_EQ(menu->actions()[0]->data().toInt(), 256);
        menu->actions()[0]->trigger();
        menu->close();
        delete menu;
    }
}

TEST(ContextHelpTest, ListedControlsAskForTheirTopicAsAPopup) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    auto table = kveventu::HelpTable(107, {1016, 1031});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].topic, 0x806B03F8u);
    EXPECT_EQ(table[1].topic, 0x806B0407u);
    struct Case {
        const char* file;
        int control;
        bool rightClick;
        UINT command; // 0: no call
        uint64_t topic;
    } cases[] = {
        {"/help/RXE.CHM", 1016, false, HH_TP_HELP_WM_HELP, 0x806B03F8},
        {"/help/RXE.CHM", 1031, true, HH_TP_HELP_CONTEXTMENU, 0x806B0407},
        {"/help/RXE.CHM", 1, false, 0, 0}, // OK is not in the table
        {"/help/RXE.CHM", 1, true, 0, 0},
        {"", 1016, false, 0, 0}, // no help file: help is off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.control) +
                     (c.rightClick ? " right" : " F1"));
        auto dialog = talvexui::LoadDialog(resources, 107, nullptr);
        ASSERT_TRUE(dialog);
        std::u16string file(c.file, c.file + std::strlen(c.file));
        kveventu::InstallContextHelp(dialog.get(), kveventu::HelpTable(107, {1016, 1031}), file);
        QWidget* control = dialog->findChild<QWidget*>(QString::number(c.control));
        ASSERT_NE(control, nullptr);
        const size_t before = WinRtHelpCalls().size();
        if (c.rightClick)
            ChooseQuestionMark(dialog.get(), control);
        else
            PressF1(control);
        auto calls = WinRtHelpCalls();
        if (!c.command) {
            EXPECT_EQ(calls.size(), before);
            continue;
        }
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().function, "HtmlHelp");
        EXPECT_EQ(calls.back().file, std::string(c.file) + "::/context.txt");
        EXPECT_EQ(calls.back().command, c.command);
        EXPECT_EQ(calls.back().data, c.topic);
    }
    FreeLibrary(resources);
}

} // namespace
