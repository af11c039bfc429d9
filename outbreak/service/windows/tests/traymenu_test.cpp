// The notification icon's menu from the English library: the rules submenu, and what the commands
// start.
#include <gtest/gtest.h>
#include "outbreak/service/windows/ObTrayMenu.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

namespace {

// Renders an action as its object name, its text and " (grayed)" when disabled, so one list
// comparison checks ids, captions, order and enabled state together.
QStringList Entries(QMenu* menu) {
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << QString("%1 %2%3").arg(a->objectName(), a->text(), a->isEnabled() ? "" : " (grayed)");
    return entries;
}

class ObTrayMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        // Loaded as a data file: only the resources are wanted, and no code of the library runs.
        language = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/OUTB0409.so").c_str(),
                                  nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it tests
        // the handle for null.
        ASSERT_NE(language, nullptr);
    }
    void TearDown() override {
        if (language)
            FreeLibrary(language);
    }
    HMODULE language = nullptr;
};

TEST_F(ObTrayMenuTest, TheRulesSubmenuListsTheRulesFrom5000OrTheGrayedEntry) {
    QWidget owner;
    std::vector<int> commands;
    ObTrayMenu menu(language, &owner, [&](int id) { commands.push_back(id); });
    ASSERT_NE(menu.Popup(), nullptr);
    ASSERT_NE(menu.Rules(), nullptr);
    EXPECT_EQ(Entries(menu.Rules()), QStringList{"40013 (no rules) (grayed)"});

    menu.RebuildRules({"Rule A", "Rule B"});
    EXPECT_EQ(Entries(menu.Rules()), (QStringList{"5000 Rule A", "5001 Rule B"}));
    // Index 1 is the second rule, so its command is 5000 + 1 = 5001.
    menu.Rules()->actions()[1]->trigger();
    EXPECT_EQ(commands, std::vector<int>{5001});

    // An empty list has to bring the grayed placeholder back, not leave an empty submenu.
    menu.RebuildRules({});
    EXPECT_EQ(Entries(menu.Rules()), QStringList{"40013 (no rules) (grayed)"})
        << "a reload that left no rule";

    menu.RebuildRules({"Rule A", "Rule B"});
    menu.Popup()->popup(QPoint(0, 0));
    std::string path = testsupport::gui::Screenshot(menu.Popup(), "outbreak_tray_menu");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
    menu.Popup()->hide();
}

TEST_F(ObTrayMenuTest, CommandsStartTheProgramsBesideTheService) {
    std::vector<std::u16string> started;
    std::vector<std::string> done;
    ObTrayActions actions;
    actions.start = [&](const std::u16string& line) { started.push_back(line); };
    actions.about = [&] { done.push_back("about"); };
    actions.stop = [&] { done.push_back("stop"); };
    actions.information = [&] { done.push_back("information"); };
    actions.openStatus = [&](int id) { done.push_back("status " + std::to_string(id)); };
    const std::u16string dir = u"C:\\Talvex\\Outbreak\\";
    // 40013 sits between two commands that do record something, so an effect of it would show up
    // in the middle of the expected list. 5002 is in the rules' range and reaches openStatus with
    // the id unchanged.
    for (int id : {40010, 40011, 40001, 40014, 5002, 40013, 40005})
        RunTrayCommand(id, dir, actions);
    // The whole command line is compared, including the quotes round both paths and the two spaces
    // before /QUERY.
    EXPECT_EQ(started,
              (std::vector<std::u16string>{
                  u"\"C:\\Talvex\\Outbreak\\LogDesk.exe\" \"C:\\Talvex\\Outbreak\\OutbreakLog.mdb\"  "
                  u"/QUERY=OutbreakLogView",
                  u"\"C:\\Talvex\\Outbreak\\RuleWiz.exe\""}));
    EXPECT_EQ(done, (std::vector<std::string>{"about", "information", "status 5002", "stop"}))
        << "the grayed entry does nothing";
}

} // namespace
