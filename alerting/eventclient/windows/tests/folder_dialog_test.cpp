// The central alert folder dialog: a folder without CENTALRT.TXT is asked about (string 16); Cancel
// keeps the dialog open and the folder unset, OK keeps the folder; a folder that passes is kept
// without a question, and an invalid name leaves OK disabled.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include "alerting/eventclient/windows/folder_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"

namespace {

// Runs the central folder dialog on real directories of a temporary directory, with the message
// box replaced by a function that records the question and returns a preset answer. A test types a
// folder into edit 1034, presses OK, then compares the recorded questions and the string the
// dialog was given. The handler is a plain function without a context argument, so questions and
// answer are globals shared by the tests.
std::vector<std::string> g_questions;
// SetUp does not reset this, so a test that expects a question must set it before pressing OK.
int g_answer = IDOK;

// Caption and text go into one string, so a single comparison covers both.
int Answer(HWND, const char* text, const char* caption, UINT) {
    g_questions.push_back(std::string(caption) + ": " + text);
    return g_answer;
}

// Widens byte by byte, which is right for ASCII paths only.
std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The Windows form of a directory of the test: on drive C, which stands for the file system's root.
std::string OnDriveC(const std::string& path) {
    // For example /tmp/x/bare becomes C:\tmp\x\bare.
    std::string out = "C:" + path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

class FolderDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        resources_ = LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        WinRtSetMessageBoxHandler(Answer);
        g_questions.clear();
        std::filesystem::create_directories(dir_.Path("bare"));
        std::filesystem::create_directories(dir_.Path("ready"));
        // An empty file will do: the dialog's question depends on its presence.
        std::ofstream(dir_.Path("ready/CENTALRT.TXT")) << "";
    }
    void TearDown() override {
        // Taken out again so that no later message box ends up in this file's recorder.
        WinRtSetMessageBoxHandler(nullptr);
        FreeLibrary(resources_);
    }
    testsupport::WinInstance win_;
    testsupport::TempDir dir_;
    HMODULE resources_ = nullptr;
};

TEST_F(FolderDialogTest, AFolderWithoutTheAlertFileIsAskedAbout) {
    for (int answer : {IDCANCEL, IDOK}) {
        g_answer = answer;
        g_questions.clear();
        // A marker value: it shows that Cancel leaves the string alone and does not just empty it.
        std::u16string folder = u"unchanged";
        auto dialog = kveventu::MakeFolderDialog(resources_, &folder);
        ASSERT_TRUE(dialog);
        talvexui::Control<QLineEdit>(dialog.get(), 1034)
            ->setText(QString::fromStdString(OnDriveC(dir_.Path("bare"))));
        if (answer == IDCANCEL) {
            EXPECT_TRUE(testsupport::gui::NonBlank(
                QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_108").c_str())));
        }
        // click() runs the handler, question included, before it returns, so the checks can follow
        // at once.
        talvexui::Control<QPushButton>(dialog.get(), 1)->click();
        ASSERT_EQ(g_questions.size(), 1u);
        EXPECT_EQ(g_questions[0],
                  "Central Alert Folder: The folder holds no CENTALRT.TXT: no alerting service "
                  "collects from it. Use it anyway?");
        // A QDialog's result is Rejected until it is accepted, so this also holds for the dialog
        // that Cancel left open.
        EXPECT_EQ(dialog->result(), answer == IDOK ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(folder, answer == IDOK ? U(OnDriveC(dir_.Path("bare"))) : u"unchanged");
    }
}

TEST_F(FolderDialogTest, AReadyFolderIsKeptWithoutQuestion) {
    std::u16string folder;
    auto dialog = kveventu::MakeFolderDialog(resources_, &folder);
    ASSERT_TRUE(dialog);
    talvexui::Control<QLineEdit>(dialog.get(), 1034)
        ->setText(QString::fromStdString(OnDriveC(dir_.Path("ready"))));
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    EXPECT_TRUE(g_questions.empty());
    EXPECT_EQ(folder, U(OnDriveC(dir_.Path("ready"))));
}

TEST_F(FolderDialogTest, AMissingFolderIsAskedAboutByName) {
    std::u16string folder;
    auto dialog = kveventu::MakeFolderDialog(resources_, &folder);
    ASSERT_TRUE(dialog);
    // SetUp makes only "bare" and "ready", so this path does not exist and gets its own question,
    // with the folder's name in it.
    talvexui::Control<QLineEdit>(dialog.get(), 1034)
        ->setText(QString::fromStdString(OnDriveC(dir_.Path("none"))));
    g_answer = IDCANCEL;
    talvexui::Control<QPushButton>(dialog.get(), 1)->click();
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0], "Central Alert Folder: The folder " + OnDriveC(dir_.Path("none")) +
                                  " does not exist. Use it anyway?");
    EXPECT_TRUE(folder.empty());
}

TEST_F(FolderDialogTest, OkNeedsAValidName) {
    std::u16string folder;
    auto dialog = kveventu::MakeFolderDialog(resources_, &folder);
    ASSERT_TRUE(dialog);
    auto* edit = talvexui::Control<QLineEdit>(dialog.get(), 1034);
    auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
    // Nothing here creates this folder: the form of the name enables OK, and existence is asked
    // about only after OK is pressed.
    edit->setText("C:\\alerts\\central");
    EXPECT_TRUE(ok->isEnabled());
    // Windows does not allow "|" in a file name.
    edit->setText("C:\\a|b");
    EXPECT_FALSE(ok->isEnabled());
    edit->setText("");
    EXPECT_FALSE(ok->isEnabled());
}

} // namespace
