// The personal documents folder and the help calls that programs make.
#include "winrt/shellhelp.h"
#include "testsupport/temp_dir.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(ShellHelp, PersonalFolderIsHomeDocuments) {
    testsupport::TempDir home("home");
    setenv("HOME", home.Path().c_str(), 1);
    char path[MAX_PATH];
    // S_FALSE says the folder does not exist yet; the path is filled in all the same. Once it has
    // been created below, the answer is S_OK.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path), S_FALSE);
    EXPECT_EQ(std::string(path), home.Path() + "/Documents");
    std::filesystem::create_directory(home.Path() + "/Documents");
    WCHAR wide[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, wide), S_OK);
    // "/Documents" is 10 characters long.
    EXPECT_EQ(std::u16string(wide).size(), home.Path().size() + 10);
    // Another folder id than the personal one is refused.
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1A, nullptr, 0, path), E_INVALIDARG);
}

TEST(ShellHelp, HelpCallsAreRecorded) {
    HtmlHelpW(nullptr, u"QDSK0409.HLP", HH_DISPLAY_TOC, 0);
    WinHelpW(nullptr, u"QDSK*.hlp", HELP_FINDER, 7);
    // The list holds the calls of the whole process in order, so the count of 2 needs no earlier
    // help call in this program.
    const auto calls = WinRtHelpCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "HtmlHelp");
    EXPECT_EQ(calls[0].file, "QDSK0409.HLP");
    EXPECT_EQ(calls[0].command, static_cast<UINT>(HH_DISPLAY_TOC));
    EXPECT_EQ(calls[1].function, "WinHelp");
    EXPECT_EQ(calls[1].data, 7u);
}

} // namespace
