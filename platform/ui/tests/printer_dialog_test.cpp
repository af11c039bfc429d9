// The connect-to-printer dialog: the shared printers of this computer and of another one of the
// computers map, the chosen one opened as \\COMPUTER\share, and a printer that cannot be opened
// told while the dialog stays open.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "testsupport/gui.h"
#include "testsupport/printers.h"
#include "testsupport/temp_dir.h"
#include "ui/printer_dialog.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"
#include "winrt/winspool.h"
#include "winrt/winuser.h"

using namespace talvexui;

namespace {

// Told is a plain function without a context argument, so the text reaches the test through this
// global.
std::string g_message;
int Told(HWND, const char* text, const char*, UINT) {
    g_message = text;
    return IDOK;
}

TEST(PrinterDialogTest, ListsSharedPrintersAndOpensTheChosenOne) {
    testsupport::gui::App();
    // Each directory is the root of one computer. The link below puts the second root into the
    // first one's computers map, and the name of the link is the computer's name.
    testsupport::TempDir here("prndlg-here"), srv2("prndlg-srv2");
    std::filesystem::create_directories(here.Path("computers"));
    std::filesystem::create_directory_symlink(srv2.Path(), here.Path("computers/SRV2"));
    // Printers are added to the root that is current at the time, so SRV2's are added first and
    // the root is then switched to WS1, from where the dialog looks at both.
    WinRtSetRoot(srv2.Path().c_str());
    ASSERT_TRUE(
        testsupport::AddPrinter({"HP LaserJet 4", "Laser", "", "Second floor", PRINTER_ATTRIBUTE_SHARED}));
    // It has a share name but not the shared attribute, so it must be missing from the list and
    // also be refused when its path is typed.
    ASSERT_TRUE(testsupport::AddPrinter({"Plotter", "Plot", "", "", 0}));
    WinRtSetRoot(here.Path().c_str());
    setenv("COMPUTERNAME", "WS1", 1);
    ASSERT_TRUE(
        testsupport::AddPrinter({"Office Printer", "Office", "", "Front desk", PRINTER_ATTRIBUTE_SHARED}));
    WinRtSetMessageBoxHandler(Told);

    PrinterConnectDialog dialog;
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QStringList shown;
    // The tree is flattened into lines, with printers indented below their computer, so that one
    // comparison covers order, nesting and both columns.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* branch = tree->topLevelItem(i);
        shown << branch->text(0);
        for (int j = 0; j < branch->childCount(); ++j)
            shown << "  " + branch->child(j)->text(0) + " / " + branch->child(j)->text(1);
    }
    EXPECT_EQ(shown, (QStringList{"\\\\WS1", "  Office / Front desk", "\\\\SRV2", "  Laser / Second floor"}))
        << "the plotter is not shared";
    EXPECT_FALSE(testsupport::gui::Screenshot(&dialog, "connect_to_printer").empty());

    // exec blocks until the dialog closes, so these steps are queued beforehand and run inside its
    // event loop.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.PathField()->setText("\\\\SRV2\\Plot");
        // This accept has to fail and return with the dialog still open; otherwise exec would end
        // with no printer chosen.
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible()) << "an unshared printer is not reached by its share";
        EXPECT_NE(g_message.find("cannot be reached"), std::string::npos);
        // Selecting the printer in the tree replaces the typed path with its own, so the next
        // accept opens \\SRV2\Laser.
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        EXPECT_EQ(dialog.Path(), "\\\\SRV2\\Laser");
        dialog.accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    HANDLE printer = dialog.Printer();
    ASSERT_NE(printer, nullptr);
    DWORD needed = 0;
    // The first call has no buffer and only reports the number of bytes needed; the second fills a
    // buffer of that size.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &needed));
    // The record and the strings it points to lie inside buffer, so they are valid only as long as
    // it is.
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(info->pServerName)), "\\\\SRV2");
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(info->pShareName)), "Laser");
    // The handle from the dialog is closed by the test once the record has been read.
    ClosePrinter(printer);
    // The handler and the root hold for the whole process, so both are reset before the temporary
    // directories go away.
    WinRtSetMessageBoxHandler(nullptr);
    WinRtSetRoot(nullptr);
}

} // namespace
