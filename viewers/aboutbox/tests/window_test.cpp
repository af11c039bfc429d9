// The about box: dialog 99 filled per argument, its buttons, and KVGComn's exports by name and
// ordinal, the box shown through them with a screenshot.
#include "viewers/aboutbox/about_dialog.h"
#include "viewers/aboutbox/kvgcomn.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/session.h"
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace aboutbox;

QString LabelText(QWidget* dialog, int id) {
    auto* label = talvexui::Control<QLabel>(dialog, id);
    return label != nullptr ? label->text() : QString("<none>");
}

// Message boxes are answered by a script that stores their text in asked_ and returns OK, so no
// test hangs on a modal message and each can count what the user would have seen.
class AboutWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs its application object before a widget is made, so this comes first.
        testsupport::gui::App();
        // The shell records an "open" and hands it to no desktop opener.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        talvexui::InstallMessageBoxes();
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            asked_.push_back(text.toStdString());
            return IDOK;
        });
    }
    // The script captures this fixture; left installed, it would be called on a destroyed object
    // by a later message box.
    void TearDown() override { talvexui::SetMessageBoxScript(nullptr); }
    testsupport::WinInstance win_;
    std::vector<std::string> asked_;
};

TEST_F(AboutWindowTest, ShowsTheTextsOfItsArgumentsAndHidesWhatTheyLeaveOut) {
    const AboutContent content =
        Content(nullptr, Arguments("LogDesk", "4.7.0.0", "", "Free text", "", nullptr));
    auto dialog = MakeAboutDialog(nullptr, content, "", nullptr, nullptr);
    ASSERT_TRUE(dialog);
    // Children of a dialog that was not shown report isVisible as false, so the visibility checks
    // below mean something only after this call.
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "About LogDesk");
    EXPECT_EQ(LabelText(dialog.get(), kProductName), "LogDesk");
    EXPECT_EQ(LabelText(dialog.get(), kVersion), "Version: 4.7.0.0");
    EXPECT_EQ(LabelText(dialog.get(), kCopyright), "Copyright (C) 2026 Talvex. All rights reserved.");
    EXPECT_EQ(LabelText(dialog.get(), kFreeText), "Free text");
    EXPECT_TRUE(LabelText(dialog.get(), kNotice).startsWith("Warning: this computer program"));
    EXPECT_FALSE(talvexui::Control<QLabel>(dialog.get(), kSunken)->isVisible());
    EXPECT_FALSE(talvexui::Control<QPushButton>(dialog.get(), kTechSupport)->isVisible());
    EXPECT_TRUE(talvexui::Control<QPushButton>(dialog.get(), kSystemInfo)->isVisible());
    // No bitmap was passed, yet the label must hold a picture.
    EXPECT_FALSE(talvexui::Control<QLabel>(dialog.get(), kPicture)->pixmap().isNull());
    const std::string shot = testsupport::gui::Screenshot(dialog.get(), "aboutbox_99");
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
}

// The content only decides whether the support button is visible. The address it opens is passed
// to MakeAboutDialog separately, which lets the test pair a visible button with an empty address.
TEST_F(AboutWindowTest, TechSupportWithoutAnOpenerShowsStringSeven) {
    const AboutContent content =
        Content(nullptr, Arguments("QuarDesk", "1", "", "", "", "https://s.example/"));
    // No address reaches the shell: it answers "file not found", so the box tells of no browser.
    auto dialog = MakeAboutDialog(nullptr, content, "", nullptr, nullptr);
    dialog->show();
    auto* support = talvexui::Control<QPushButton>(dialog.get(), kTechSupport);
    ASSERT_TRUE(support->isVisible());
    // click runs the button's handler before it returns, so asked_ can be checked at once.
    support->click();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], "There does not appear to be a web browser installed on your system.  One must be "
                         "installed in order to use this function.");
    // With an address the shell accepts the open and no message follows, so the count stays at 1
    // from the first dialog. The dialog need not be shown for click to work.
    auto opened = MakeAboutDialog(nullptr, content, "https://s.example/", nullptr, nullptr);
    talvexui::Control<QPushButton>(opened.get(), kTechSupport)->click();
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(AboutWindowTest, TheLibraryExportsItsFunctionsByNameAndOrdinal) {
    HMODULE library = LoadLibraryA(TALVEX_BIN_DIR "/KVGComn.dll");
    ASSERT_NE(library, nullptr);
    const std::pair<int, const char*> table[] = {
        {1, "KVGCOMN_DisplayKVGAboutA"},      {2, "KVGCOMN_DisplayKVGAboutExA"},
        {3, "KVGCOMN_GetProductVersionA"},    {4, "KVGCOMN_GetProductDescriptionA"},
        {5, "KVGCOMN_DisplayKVGAboutA"},      {6, "KVGCOMN_DisplayKVGAboutExA"},
        {7, "KVGCOMN_GetProductVersionA"},    {8, "KVGCOMN_GetProductDescriptionA"},
        {9, "KVGCOMN_DisplayKVGAboutW"},      {10, "KVGCOMN_DisplayKVGAboutExW"},
        {11, "KVGCOMN_GetProductVersionW"},   {12, "KVGCOMN_GetProductDescriptionW"},
        {13, "KVGCOMN_GetProductCopyrightA"}, {14, "KVGCOMN_GetProductCopyrightW"},
    };
    for (const auto& [ordinal, name] : table) {
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        // Both lookups must give the same address; a non-null result alone would not notice two
        // swapped ordinals.
        EXPECT_EQ(byOrdinal, GetProcAddress(library, name)) << ordinal << " " << name;
    }
    // The names without a suffix are aliases of the narrow functions. The table above has already
    // shown those four "A" names to be non-null, so equality here cannot come from two failed
    // lookups.
    for (const char* plain : {"KVGCOMN_DisplayKVGAbout", "KVGCOMN_DisplayKVGAboutEx",
                              "KVGCOMN_GetProductVersion", "KVGCOMN_GetProductDescription"})
        EXPECT_EQ(GetProcAddress(library, plain),
                  GetProcAddress(library, (std::string(plain) + "A").c_str()));

    auto version = reinterpret_cast<KvgVersionW>(GetProcAddress(library, "KVGCOMN_GetProductVersionW"));
    WCHAR wide[16] = {};
    // The library's own handle is the module here, so the version read is the one in the library's
    // resource, not the test program's.
    EXPECT_TRUE(version(library, wide, 16));
    EXPECT_EQ(std::u16string(wide), u"4.7.0.0");

    // The wide box through the library, looked at while it runs modally.
    QString title, copyright;
    bool picture = false;
    std::string shot;
    // The about call further down blocks in its own event loop. The checks are therefore queued
    // before it and run once that loop is turning; they store their findings in locals that are
    // compared after the box has closed.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // Without a modal box the title stays empty and the comparisons below fail, rather than
        // the lambda crashing.
        if (box == nullptr)
            return;
        title = box->windowTitle();
        copyright = LabelText(box, kCopyright);
        picture = !talvexui::Control<QLabel>(box, kPicture)->pixmap().isNull();
        shot = testsupport::gui::Screenshot(box, "kvgcomn_about");
        // Ends the modal loop; without it the about call would not return.
        static_cast<QDialog*>(box)->accept();
    });
    auto about = reinterpret_cast<KvgAboutExW>(GetProcAddress(library, "KVGCOMN_DisplayKVGAboutExW"));
    // The "Ü" would show a lossy conversion on the way from the wide argument to the label, and
    // the null arguments stand for texts left out.
    about(nullptr, u"Outbreak", u"4.7", u"Copyright Ü", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(title, "About Outbreak");
    EXPECT_EQ(copyright, "Copyright Ü");
    EXPECT_TRUE(picture);
    ASSERT_FALSE(shot.empty());
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
    // Unloading comes last, because version and about point into the library.
    FreeLibrary(library);
}

} // namespace
