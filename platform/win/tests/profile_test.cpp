// The instance's Windows directory and ini values: sections and keys without regard to case, the
// default, and values cut to the buffer.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "winrt/profile.h"
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace {

// Points the instance at a temporary root and checks the directory calls and ini reads against it
// in narrow and wide form. The directories come first, since the ini file is then written into the
// Windows directory they report. W widens byte by byte, which suits ASCII only, and lets one table
// of expected values serve both forms.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

TEST(ProfileTest, TheWindowsDirectoryLiesUnderTheRootAndIniValuesAreFoundWithoutRegardToCase) {
    // The root is taken once per process: this program's own temporary one.
    char pattern[] = "/tmp/profile_test.XXXXXX";
    // mkdtemp fills in the name in place, so the pattern is a writable array and is exported only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ::setenv("TALVEX_WINROOT", pattern, 1);
    // Removes the directory also when an ASSERT leaves the test early.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{pattern};
    WCHAR dir[260] = {};
    UINT length = GetWindowsDirectoryW(dir, 260);
    ASSERT_GT(length, 0u);
    std::u16string wide(dir, length);
    EXPECT_EQ(wide, W(std::string(pattern) + "/windows")) << "no trailing separator";
    char narrow[260] = {};
    ASSERT_EQ(GetWindowsDirectoryA(narrow, 260), length);
    EXPECT_EQ(GetWindowsDirectoryA(narrow, 3), length + 1) << "too small: the size it needs";
    char system[260] = {};
    // "/system32" adds 9 characters; the size needed when the buffer is too small adds one more
    // for the NUL.
    ASSERT_EQ(GetSystemDirectoryA(system, 260), length + 9);
    EXPECT_EQ(std::string(system), std::string(narrow) + "/system32");
    // The test made only the root, so the directory calls must have created this one.
    EXPECT_TRUE(std::filesystem::is_directory(system));
    WCHAR wideSystem[260] = {};
    EXPECT_EQ(GetSystemDirectoryW(wideSystem, 260), length + 9);
    EXPECT_EQ(GetSystemDirectoryA(system, 5), length + 10) << "too small: the size it needs";

    // A backslash here, a slash when the file is written: the profile calls must accept the
    // Windows separator.
    std::string ini = std::string(narrow) + "\\OUTBREAK.INI";
    std::ofstream(std::string(narrow) + "/OUTBREAK.INI")
        << "; comment\n[Other]\nOBInstallPath=/wrong/\n[ outbreak ]\r\n  obinstallpath = \"/opt/ob/\"  "
           "\r\nEmpty=\n";
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        // Counts the closing NUL, so a size of 5 leaves "/opt" of "/opt/ob/".
        DWORD size;
        std::string expected;
    } cases[] = {
        {"OUTBREAK", "OBInstallPath", "", 260, "/opt/ob/"},
        {"Outbreak", "OBINSTALLPATH", "", 5, "/opt"},
        {"OUTBREAK", "Empty", "x", 260, ""},
        {"OUTBREAK", "Missing", "fallback", 260, "fallback"},
        {"Nowhere", "OBInstallPath", nullptr, 260, ""},
    };
    for (const Case& c : cases) {
        char value[260] = {};
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, value, c.size, ini.c_str());
        EXPECT_EQ(std::string(value, n), c.expected) << c.section << "/" << c.key;
        WCHAR wvalue[260] = {};
        std::u16string section = W(c.section), key = W(c.key), def = W(c.def != nullptr ? c.def : "");
        std::u16string file = W(ini);
        n = GetPrivateProfileStringW(section.c_str(), key.c_str(), c.def != nullptr ? def.c_str() : nullptr,
                                     wvalue, c.size, file.c_str());
        EXPECT_EQ(std::u16string(wvalue, n), W(c.expected)) << c.section << "/" << c.key;
    }
    char value[16] = {};
    EXPECT_EQ(GetPrivateProfileStringA("OUTBREAK", "OBInstallPath", "d", value, 16, "/no/such.ini"), 1u);
    EXPECT_STREQ(value, "d");
}

} // namespace
