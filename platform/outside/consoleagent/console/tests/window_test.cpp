// talvexconsole's window offscreen with the anti-virus plug-in: its sections, their properties,
// a policy edited in the list and enforced, and a picture of every node.
#include "../../tests/av_console_instance.h"
#include "console_window.h"
#include "testsupport/gui.h"

#include <QImage>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

QStringList Column(QTableWidget* list, int column) {
    QStringList values;
    for (int row = 0; row < list->rowCount(); ++row)
        values.append(list->item(row, column)->text());
    return values;
}

class ConsoleWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::gui::App(); }
    AvConsoleInstance av_;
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
    for (const char* section :
         {"OAScanSettings", "ODScanSettings", "MBAttachment", "ServerSpecificSettings", "General"})
        EXPECT_NE(FindNode(tree, section), nullptr) << section;
    tree->setCurrentItem(FindNode(tree, "General"));
    EXPECT_TRUE(Column(list, 0).contains("szProductVer"));
    EXPECT_EQ(Column(list, 1).at(Column(list, 0).indexOf("szProductVer")), "5.3.1344.0");
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_GetProperties: TRUE"));

    const std::string dir = std::string(TALVEX_TEST_BIN_DIR) + "/../screenshots";
    QStringList shots = window.SaveNodeSnapshots(QString::fromStdString(dir));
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
    EXPECT_EQ(list->item(row, 1)->text(), "L");
    list->item(row, 1)->setText("C");
    window.EnforcePolicy();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("SVPLUGIN_EnforcePolicy: TRUE"));
    // The list shows what the plug-in reads back from the document.
    row = Column(list, 0).indexOf("OA_AttachScanAction");
    ASSERT_GE(row, 0);
    EXPECT_EQ(list->item(row, 1)->text(), "C");
}

} // namespace
