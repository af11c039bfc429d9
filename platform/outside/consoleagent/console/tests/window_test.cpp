// talvexconsole's window offscreen with the anti-virus plug-in: its sections, their properties,
// a policy edited in the list and enforced, and a picture of every node.
#include "../../tests/av_console_instance.h"
#include "console_window.h"
#include "consoleplugins/outbreakstv/ObPolicyRules.h"
#include "outbreak_page.h"
#include "testsupport/gui.h"
#include "testsupport/machine_keys.h"
#include "text_coder_dialog.h"
#include "ui/session.h"
#include "winrt/libloader.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs a ConsoleWindow over the fixture's agent and checks it from both ends. The tests find
// widgets by object name, pick a tree node, and read the list or page that the choice brings up.
// The policy tests then change a cell or choose rules, call EnforcePolicy, and look at the status
// bar and at what the agent or the plug-in holds afterwards. Plug-ins are registered and the
// registry seeded before the window is built, and RefreshProperties runs before the tree is
// searched. The text coder test drives a dialog instead and compares it with the library's own
// export.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

// The values come out in row order, so an index found in column 0 can be used for the same row in
// column 1. Each cell of the column must hold an item, since its text is read without a null
// check.
QStringList Column(QTableWidget* list, int column) {
    QStringList values;
    for (int row = 0; row < list->rowCount(); ++row)
        values.append(list->item(row, column)->text());
    return values;
}

// The folder is a sibling of the test binary directory: /build/tests gives
// /build/tests/../screenshots, which is /build/screenshots.
std::string ScreenshotDir() {
    return std::string(TALVEX_TEST_BIN_DIR) + "/../screenshots";
}

class ConsoleWindowTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget, so this runs ahead of each test
    // body, where the windows are made.
    void SetUp() override { testsupport::gui::App(); }
    AvConsoleInstance av_;
    // Declared after av_ because it is built from that instance's data directory. Members are made
    // in declaration order and destroyed in reverse, so the instance outlives the agent.
    consoleagent::Agent agent_{av_.Instance().dataDir()};
};

TEST_F(ConsoleWindowTest, ShowsTheSectionsOfTheManagedServerAndAPictureOfEachNode) {
    ConsoleWindow window(agent_, "Srv1");
    window.show();
    window.RefreshProperties();
    auto* tree = window.findChild<QTreeWidget*>("tree");
    auto* list = window.findChild<QTableWidget*>("list");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);
    // EXPECT rather than ASSERT lets one run name each section that is missing.
    for (const char* section :
         {"OAScanSettings", "ODScanSettings", "MBAttachment", "ServerSpecificSettings", "General"})
        EXPECT_NE(FindNode(tree, section), nullptr) << section;
    tree->setCurrentItem(FindNode(tree, "General"));
    EXPECT_TRUE(Column(list, 0).contains("szProductVer"));
    // The row is looked up by property name, so the check does not depend on the order in which
    // the plug-in reports.
    EXPECT_EQ(Column(list, 1).at(Column(list, 0).indexOf("szProductVer")), "5.3.1344.0");
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_GetProperties: TRUE"));

    const std::string dir = ScreenshotDir();
    QStringList shots = window.SaveNodeSnapshots(QString::fromStdString(dir));
    // Five section nodes were checked above, so seven asks for at least two more pictures than
    // those.
    EXPECT_GE(shots.size(), 7);
    for (const QString& shot : shots)
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(shot))) << shot.toStdString();
}

TEST_F(ConsoleWindowTest, ValueEditedInTheMailboxPageIsEnforced) {
    ConsoleWindow window(agent_, "Srv1");
    window.show();
    window.RefreshProperties();
    auto* tree = window.findChild<QTreeWidget*>("tree");
    auto* list = window.findChild<QTableWidget*>("list");
    tree->setCurrentItem(FindNode(tree, "MBAttachment"));
    int row = Column(list, 0).indexOf("OA_AttachScanAction");
    ASSERT_GE(row, 0);
    // Pins the starting value; without it, the "C" read at the end could have been there before
    // the edit.
    EXPECT_EQ(list->item(row, 1)->text(), "L");
    // The edit goes through the list item, the same cell that a user would change, and not through
    // the agent's SetPolicy.
    list->item(row, 1)->setText("C");
    window.EnforcePolicy();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_EnforcePolicy: TRUE"));
    // The list shows what the plug-in reads back from the document.
    row = Column(list, 0).indexOf("OA_AttachScanAction");
    // The row is searched for again because the list may have been filled anew, and the old index
    // need not fit it.
    ASSERT_GE(row, 0);
    EXPECT_EQ(list->item(row, 1)->text(), "C");
}

// The outbreak page offers the rule library; the chosen rules go to the plug-in as quoted chunks
// that its own reader joins back into each rule's text.
TEST_F(ConsoleWindowTest, OutbreakPageSendsTheChosenRulesAsTheirChunks) {
    ASSERT_TRUE(consoleagent::Agent::Register(consoleagent::kOutbreakPluginId,
                                              std::string(TALVEX_BIN_DIR) + "/OUTBREAKStv.dll"));
    const std::string library = TALVEX_SOURCE_DIR "/data/console/outbreak-rules.json";
    std::vector<consoleagent::LibraryRule> rules;
    std::string error;
    // The expected names and texts are read from the same library file that the window is given,
    // so the test has no copy of them to keep in step.
    ASSERT_TRUE(consoleagent::ReadRuleLibrary(library, &rules, &error)) << error;
    ConsoleWindow window(agent_, "Srv1");
    window.SetRuleLibrary(QString::fromStdString(library));
    window.show();
    window.RefreshProperties();
    auto* tree = window.findChild<QTreeWidget*>("tree");
    QTreeWidgetItem* node = FindNode(tree, "Outbreak rules");
    ASSERT_NE(node, nullptr);
    tree->setCurrentItem(node);
    auto* pages = window.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    // Choosing this node must bring the outbreak page to the front of the stack in place of the
    // value list.
    EXPECT_EQ(pages->currentWidget(), window.Outbreak());
    auto* list = window.findChild<QListWidget*>("outbreakRules");
    // A fatal check, since item 1 is used right below and would be null in a shorter list.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text().toStdString(), rules[1].name);

    // The first and third rules are chosen and the middle one left out. Sections must therefore be
    // numbered by place among the chosen rules: the library's rule 2 has to arrive as
    // IniEventSection1.
    window.Outbreak()->Choose(rules[0].name, true);
    window.Outbreak()->Choose(rules[2].name, true);
    window.EnforcePolicy();
    // Stops at the colon, so it shows that the call was made without asking for a TRUE result as
    // the other policy tests do.
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_EnforcePolicy:"));
    // Indexed by section and then by name. Looking up an absent value makes a default one with
    // number 0 and empty text, so a missing section shows up as a failed comparison and not as a
    // crash.
    std::map<std::string, std::map<std::string, consoleagent::Value>> sent;
    for (const consoleagent::Value& v : agent_.Policy(consoleagent::kOutbreakPluginId))
        sent[v.section][v.name] = v;
    EXPECT_EQ(sent["IniEventSection"]["EventCount"].number, 2);
    const std::string chosen[] = {rules[0].text, rules[2].text};
    for (int i = 0; i < 2; ++i) {
        auto& section = sent["IniEventSection" + std::to_string(i)];
        std::vector<std::string> chunks;
        // KeyCount says how many chunks to gather, and they are taken in the order of their
        // numbers because joining depends on it.
        for (int j = 0; j < section["KeyCount"].number; ++j)
            chunks.push_back(section["IniEventKey" + std::to_string(j)].text);
        EXPECT_EQ(ObJoinChunks(chunks), chosen[i]) << i;
    }
    const QString shot =
        talvexui::SaveSnapshot(&window, QString::fromStdString(ScreenshotDir()), "console-outbreak-page");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(shot))) << shot.toStdString();
}

// Tools > Text coder makes the coder class by its ProgID and calls it late-bound; the exports give
// the same letters.
TEST_F(ConsoleWindowTest, TextCoderEncodesAndDecodesThroughTheClass) {
    ConsoleWindow window(agent_, "Srv1");
    TextCoderDialog* dialog = window.OpenTextCoder();
    dialog->show();
    auto* input = dialog->findChild<QLineEdit*>("coderInput");
    auto* output = dialog->findChild<QLineEdit*>("coderOutput");
    auto* status = dialog->findChild<QLabel*>("coderStatus");
    ASSERT_NE(input, nullptr);
    input->setText("Talvex");
    // The first click comes before the class is registered, so it must fail with a reason and
    // leave the result empty.
    dialog->findChild<QPushButton*>("encode")->click();
    EXPECT_TRUE(output->text().isEmpty()) << "not registered yet";
    EXPECT_TRUE(status->text().contains("not registered")) << status->text().toStdString();

    ASSERT_TRUE(av_.Win().RegisterServer(std::string(TALVEX_BIN_DIR) + "/TxCrypto.so"));
    // The same dialog is used again after registration, so an earlier failure to make the object
    // must not be remembered.
    dialog->findChild<QPushButton*>("encode")->click();
    EXPECT_EQ(output->text().toStdString(), "WL22G-5XN2D") << status->text().toStdString();
    HMODULE module = LoadLibraryA((std::string(TALVEX_BIN_DIR) + "/TxCrypto.so").c_str());
    ASSERT_NE(module, nullptr);
    using Encrypt = int (*)(const unsigned char*, int, char*, int);
    auto encrypt = reinterpret_cast<Encrypt>(GetProcAddress(module, "KvarCrypto_Encrypt"));
    ASSERT_NE(encrypt, nullptr);
    char letters[64] = {0};
    // The length 6 is that of "Talvex" without its terminator. The buffer starts zeroed, so
    // letters shorter than it stay terminated.
    encrypt(reinterpret_cast<const unsigned char*>("Talvex"), 6, letters, sizeof letters);
    EXPECT_EQ(output->text().toStdString(), letters);
    const QString shot =
        talvexui::SaveSnapshot(dialog, QString::fromStdString(ScreenshotDir()), "console-text-coder");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(shot))) << shot.toStdString();

    // Feeding the result back as input makes a round trip, which must give the starting text
    // again.
    input->setText(output->text());
    dialog->findChild<QPushButton*>("decode")->click();
    EXPECT_EQ(output->text().toStdString(), "Talvex");
    // A failed decode must clear the "Talvex" left by the one before it and put a reason in the
    // status.
    input->setText("not letters!");
    dialog->findChild<QPushButton*>("decode")->click();
    EXPECT_TRUE(output->text().isEmpty());
    EXPECT_FALSE(status->text().isEmpty());
    // Released only after the last call through encrypt, which points into this module.
    FreeLibrary(module);
}

// A policy is the plug-in's whole set: a recipient edited on its page leaves the alerting plug-in's
// other recipients in place, which replaces every recipient with the policy.
TEST_F(ConsoleWindowTest, ARecipientEditedOnItsPageKeepsTheOthers) {
    constexpr char kAlerting[] = "ALVEND000000";
    const char* recipients[] = {R"(Type:"E-Mail" Recipient:"first@example.com" Priority Level:"1" )",
                                R"(Type:"E-Mail" Recipient:"second@example.com" Priority Level:"2" )"};
    // The recipients are numbered from 0 here, while the tree's sections count from 1: Recipient0
    // is shown as E-Mail1 and Recipient1 as E-Mail2.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(testsupport::SetMachineString(
            "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients",
            "Recipient" + std::to_string(i), recipients[i]));
    ASSERT_TRUE(consoleagent::Agent::Register(kAlerting, std::string(TALVEX_BIN_DIR) + "/AlvPlugin.dll"));
    ConsoleWindow window(agent_, "Srv1");
    window.show();
    window.RefreshProperties();
    auto* tree = window.findChild<QTreeWidget*>("tree");
    auto* list = window.findChild<QTableWidget*>("list");
    ASSERT_NE(FindNode(tree, "E-Mail2"), nullptr);
    tree->setCurrentItem(FindNode(tree, "E-Mail1"));
    const int row = Column(list, 0).indexOf("Recipient");
    ASSERT_GE(row, 0);
    list->item(row, 1)->setText("new@example.com");
    window.EnforcePolicy();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_EnforcePolicy: TRUE"));

    // Asks the plug-in afresh. GetProperties drops the previous report first, so what follows is
    // not left over from the window's own refresh.
    ASSERT_EQ(agent_.GetProperties(kAlerting).result, 1);
    // Keyed by section, because each recipient reports its address under the same name,
    // "Recipient".
    std::map<std::string, std::string> shown;
    for (const consoleagent::Value& v : agent_.Properties(kAlerting))
        if (v.name == "Recipient")
            shown[v.section] = v.text;
    EXPECT_EQ(shown["E-Mail1"], "new@example.com");
    EXPECT_EQ(shown["E-Mail2"], "second@example.com");
}

} // namespace
