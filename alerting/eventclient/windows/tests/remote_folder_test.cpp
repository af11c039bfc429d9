// The remote folder browser: another computer's drives through their shares, a folder opened on
// demand and chosen in that computer's drive form, a path given at the start opened again, files
// kept out of a folders-only tree, and OK only on a file where one is required.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include "alerting/eventclient/windows/remote_folder_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Imitates another computer with linked temporary directories and works the folder tree on it.
// Under win_, computers/SRV2 leads to srv2_, whose drives/D leads to d_, which holds the folders
// and files the tests look for. The tests share one request, whose result buffer is both the path
// to open at the start and the place for the chosen one. Folders are read on demand, so a test
// expands an item before it looks for its children.
class RemoteFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        std::filesystem::create_directories(win_.Path("computers"));
        // The drives directory has to exist before the link for D can be put into it.
        std::filesystem::create_directories(srv2_.Path("drives"));
        std::filesystem::create_directory_symlink(srv2_.Path(), win_.Path("computers/SRV2"));
        std::filesystem::create_directories(d_.Path("data/inner"));
        std::filesystem::create_directories(d_.Path("Archive"));
        std::ofstream(d_.Path("data/report.txt")) << "";
        std::ofstream(d_.Path("data/notes.doc")) << "";
        std::filesystem::create_directory_symlink(d_.Path(), srv2_.Path("drives/D"));
        resources_ = LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        request_.computer = u"SRV2";
        request_.result = result_;
        // The length of result_ in characters, not bytes; the two must be changed together.
        request_.resultSize = 260;
        request_.titleId = 22;
        request_.labelId = 23;
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when there may be no library to free.
        if (resources_)
            FreeLibrary(resources_);
    }
    // Looks at direct children only and compares exactly, case included; null when there is no
    // such item.
    static QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0) == text)
                return item->child(i);
        return nullptr;
    }
    // Keeps the tree's order, so comparing the list checks the sorting as well as the names.
    static QStringList Children(QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts << item->child(i)->text(0);
        return texts;
    }

    testsupport::WinInstance win_;
    testsupport::TempDir srv2_, d_;
    HMODULE resources_ = nullptr;
    char16_t result_[260] = {};
    kveventu::RemoteBrowseRequest request_;
};

TEST_F(RemoteFolderTest, ChoosingAFolderOfAnotherComputerGivesItsDrivePath) {
    auto dialog = kveventu::MakeRemoteFolderDialog(resources_, request_);
    ASSERT_TRUE(dialog);
    auto* tree = talvexui::Control<QTreeWidget>(dialog.get(), 1000);
    auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "SRV2");
    // SetUp links only D; C: is expected beside it.
    EXPECT_EQ(Children(root), (QStringList{"C:", "D:"}));
    // Nothing has been chosen yet, so there is no path for OK to return.
    EXPECT_FALSE(ok->isEnabled());
    QTreeWidgetItem* drive = Child(root, "D:");
    drive->setExpanded(true);
    EXPECT_EQ(Children(drive), (QStringList{"Archive", "data"}));
    QTreeWidgetItem* data = Child(drive, "data");
    data->setExpanded(true);
    EXPECT_EQ(Children(data), (QStringList{"inner", "notes.doc", "report.txt"}));
    tree->setCurrentItem(data);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog->windowTitle(), "Browse for Folder");
    EXPECT_TRUE(testsupport::gui::NonBlank(
        QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_113").c_str())));
    ok->click();
    // The path as SRV2 itself sees it, with the drive letter and without computer or share name.
    EXPECT_EQ(std::u16string(result_), u"D:\\data");
    EXPECT_EQ(request_.chosen, 1);
}

TEST_F(RemoteFolderTest, APathGivenAtTheStartIsOpenedAsFarAsItExists) {
    // Differs in case from the real "data" and ends in a folder that does not exist: the drive and
    // folder must still be found, and the selection stops at the last part that exists.
    std::u16string start = u"d:\\DATA\\missing";
    // copy() adds no terminator; the zeroed buffer supplies it.
    start.copy(result_, start.size());
    auto dialog = kveventu::MakeRemoteFolderDialog(resources_, request_);
    ASSERT_TRUE(dialog);
    auto* tree = talvexui::Control<QTreeWidget>(dialog.get(), 1000);
    // The wait runs the event loop, so the start path may also be opened after the dialog has been
    // made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->currentItem() != nullptr; }));
    EXPECT_EQ(tree->currentItem()->text(0), "data");
    EXPECT_EQ(tree->currentItem()->parent()->text(0), "D:");
}

TEST_F(RemoteFolderTest, FoldersOnlyAndRequiredFiles) {
    // In the first case foldersOnly outweighs the pattern, so report.txt is missing although it
    // matches. In the second the pattern drops notes.doc but not the folder inner, and OK needs a
    // file. In the third a null pattern lists every file, and OK takes either kind.
    struct Case {
        int foldersOnly, fileRequired;
        const char16_t* patterns;
        QStringList listed;
        bool okOnFolder, okOnFile;
    } cases[] = {
        {1, 0, u"*.txt", {"inner"}, true, false},
        {0, 1, u"*.txt", {"inner", "report.txt"}, false, true},
        {0, 0, nullptr, {"inner", "notes.doc", "report.txt"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed.join(" ").toStdString());
        // The same request serves all cases. OK is never pressed here, so the result buffer stays
        // empty and no dialog starts at an earlier path.
        request_.foldersOnly = c.foldersOnly;
        request_.fileRequired = c.fileRequired;
        request_.patterns = c.patterns;
        auto dialog = kveventu::MakeRemoteFolderDialog(resources_, request_);
        ASSERT_TRUE(dialog);
        auto* tree = talvexui::Control<QTreeWidget>(dialog.get(), 1000);
        auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
        QTreeWidgetItem* drive = Child(tree->topLevelItem(0), "D:");
        drive->setExpanded(true);
        QTreeWidgetItem* data = Child(drive, "data");
        data->setExpanded(true);
        EXPECT_EQ(Children(data), c.listed);
        tree->setCurrentItem(Child(data, "inner"));
        EXPECT_EQ(ok->isEnabled(), c.okOnFolder);
        // With folders only the file is not in the tree, so okOnFile is compared just in the other
        // two cases.
        if (QTreeWidgetItem* file = Child(data, "report.txt")) {
            tree->setCurrentItem(file);
            EXPECT_EQ(ok->isEnabled(), c.okOnFile);
        }
    }
}

} // namespace
