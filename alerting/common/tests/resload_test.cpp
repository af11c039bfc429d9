// Choosing the language resource library: directory sets, the preferred language and the locales
// against the library loaded, the code chosen and the failure list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include "alerting/common/include/alvresload.h"
#include "testsupport/wide_text.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/winnls.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Ascii;
using testsupport::Wide;
using testsupport::WidePtr;

// Runs the resource loader against directory trees built on disk and checks which language it
// settles on. A table-driven test rebuilds a base directory for each row, sets the registry value,
// the environment and the thread locale, loads, and then reads the chosen code and the failure
// slots. Those two results come from calls without arguments, so they are read before the next
// load. The remaining tests cover the combined error text, the search for a file beside the
// program and the conversion of a LANGID to a directory code.
std::string Narrow(const std::u16string& text) {
    return Ascii(reinterpret_cast<LPCWSTR>(text.c_str()));
}

// Null deletes the value, so a row without a preferred language does not inherit the one the row
// before it stored.
void SetPreferred(const char* value) {
    HKEY key = nullptr;
    // A fatal assertion returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminator: "0c" is stored as three bytes.
    if (value)
        RegSetValueExA(key, "PreferredLanguage", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
    else
        RegDeleteValueA(key, "PreferredLanguage");
    RegCloseKey(key);
}

// One row of the table. A directory named in neither good nor bad does not exist, and the error
// expected for a failed try follows from that.
struct Case {
    const char* title;
    std::vector<std::string> good; // directories holding a library that loads
    std::vector<std::string> bad;  // directories holding a file that is no library
    const char* preferred;
    const char* lang;   // system default
    LANGID thread;      // thread locale (the user default is the system's here)
    const char* chosen; // null: nothing loads
    std::vector<std::pair<int, std::string>> failures; // slot, directory
};

TEST(ResourceLoaderTest, ChoiceOfTheLanguageDirectory) {
    testsupport::WinInstance win;
    // The number in a failure is its slot, not its position in the list. With no directories and a
    // German locale, slots 0, 6, 7 and 8 are filled and 1 to 5 must stay empty.
    const Case cases[] = {
        {"only one directory, whatever the language", {"Res0c01"}, {}, nullptr, "en_US", 0x0409, "0c01", {}},
        {"the other language before English",
         {"Res0901", "Res0701"},
         {},
         nullptr,
         "en_US",
         0x0409,
         "0701",
         {}},
        {"English when the other fails",
         {"Res0901"},
         {"Res0701"},
         nullptr,
         "en_US",
         0x0409,
         "0901",
         {{0, "Res0701"}}},
        {"the primary language matches",
         {"Res0901", "Res0701", "Res0c01"},
         {},
         nullptr,
         "en_US",
         0x0C0C,
         "0c01",
         {}},
        {"four digits first", {"Res0c01", "Res0c03", "Res0901"}, {}, nullptr, "en_US", 0x0C0C, "0c03", {}},
        {"preferred tried before the scan",
         {"Res0901"},
         {},
         "0c",
         "en_US",
         0x0409,
         "0901",
         {{0, "Res0c"}, {1, "Res0c00"}, {2, "Res0c01"}}},
        {"preferred of four digits",
         {"Res0701", "Res0901"},
         {},
         "0c0c",
         "en_US",
         0x0409,
         "0701",
         {{0, "Res0c0c"}, {1, "Res0c"}, {2, "Res0c00"}, {3, "Res0c01"}}},
        {"preferred that exists", {"Res0701", "Res0901", "Res0c"}, {}, "0c", "en_US", 0x0409, "0c", {}},
        {"preferred of three characters is ignored", {"Res0901"}, {}, "0c0", "en_US", 0x0409, "0901", {}},
        {"names that are no language directories",
         {"Res09x", "Res091"},
         {"Res0701"},
         nullptr,
         "en_US",
         0x0409,
         nullptr,
         {{0, "Res0701"}}},
        {"no directories: the locales",
         {},
         {},
         nullptr,
         "de_DE",
         0x0407,
         nullptr,
         {{0, "Res07"}, {6, "Res00"}, {7, "Res0001"}, {8, "Res09"}}},
        {"every directory fails, each try listed",
         {},
         {"Res0701", "Res0901", "Res0c01"},
         nullptr,
         "en_US",
         0x0409,
         nullptr,
         {{0, "Res0901"}, {1, "Res0901"}, {2, "Res0901"}, {3, "Res0701"}, {4, "Res0901"}, {5, "Res0c01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::path base = fs::path(win.Root()) / "base";
        // Rows share directory names such as Res0901. Without the removal copy_file would throw on
        // the existing file, and directories of an earlier row could still be chosen.
        fs::remove_all(base);
        for (const std::string& dir : c.good) {
            fs::create_directories(base / dir);
            // The file on disk ends in .so while the load asks for kvEvtRes.dll; the failure paths
            // keep the .dll name.
            fs::copy_file(RESTEST_LIB, base / dir / "kvEvtRes.so");
        }
        for (const std::string& dir : c.bad) {
            fs::create_directories(base / dir);
            // The temporary stream is destroyed at the end of the statement, so the text is
            // flushed and the file closed before the loader opens it.
            std::ofstream(base / dir / "kvEvtRes.so") << "not a library";
        }
        SetPreferred(c.preferred);
        setenv("LANG", c.lang, 1);
        // LC_ALL and LC_TIME take precedence over LANG, so values inherited from the calling shell
        // could hide the row's system default.
        unsetenv("LC_ALL");
        unsetenv("LC_TIME");
        ASSERT_TRUE(SetThreadLocale(c.thread));
        std::u16string baseText = Wide(base.string());
        HMODULE module = LoadLocalizedResourceDll(WidePtr(baseText), WidePtr(u"kvEvtRes.dll"));
        EXPECT_EQ(module != nullptr, c.chosen != nullptr);
        // Comparing a string with a null pointer is undefined, so the code is checked only in rows
        // that expect a library.
        if (c.chosen) {
            EXPECT_EQ(Narrow(ChosenLanguageCode()), c.chosen);
        }
        if (module) {
            WCHAR text[16];
            // The count returned leaves out the terminator.
            EXPECT_EQ(LoadStringW(module, 1, text, 16), 5); // a resource of the library itself
            FreeLibrary(module);
        }
        std::vector<std::pair<int, std::string>> listed;
        const ResourceLoadFailure* failures = ResourceLoadFailures();
        for (int slot = 0; slot < RESOURCE_LOAD_FAILURE_SLOTS; ++slot) {
            // An empty path marks an unused slot. It is skipped, but the slot number still
            // advances, so gaps show in the comparison.
            if (failures[slot].path.empty())
                continue;
            std::string path = Narrow(failures[slot].path);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(path.rfind(base.string() + "/", 0), 0u) << path;
            // "/kvEvtRes.dll" has 13 characters.
            EXPECT_EQ(path.substr(path.size() - 13), "/kvEvtRes.dll");
            std::string dir = fs::path(path).parent_path().filename().string();
            // A directory listed as bad holds a file that is found but cannot be loaded; for the
            // others the file is not there at all. The %1 in the second message stays unexpanded.
            bool missing = std::find(c.bad.begin(), c.bad.end(), dir) == c.bad.end();
            EXPECT_EQ(Narrow(failures[slot].error), missing ? "The specified module could not be found."
                                                            : "%1 is not a valid Win32 application.");
            listed.emplace_back(slot, dir);
        }
        // Whole lists are compared, so an extra try, a lost one or a shifted slot each fails the
        // row.
        EXPECT_EQ(listed, c.failures);
    }
    // The thread locale outlives the test, and the last value set would otherwise carry over to
    // later tests in this process.
    SetThreadLocale(0x0409);
}

// With an English locale Res09 appears twice: once as the locale's own language and once as the
// final English fallback. The German row of the table shows the two apart, as Res07 and Res09.
TEST(ResourceLoaderTest, ErrorTextListsEachFailure) {
    testsupport::WinInstance win;
    SetPreferred(nullptr);
    setenv("LANG", "en_US", 1);
    ASSERT_TRUE(SetThreadLocale(0x0409));
    std::string dir = win.Root() + "/empty";
    fs::create_directories(dir);
    std::u16string base = Wide(dir);
    EXPECT_EQ(LoadLocalizedResourceDll(WidePtr(base), WidePtr(u"kvEvtRes.dll")), nullptr);
    // The system message brings its own line end, so the entries follow each other without a
    // separator.
    std::string reason = "   : The specified module could not be found.\r\n";
    EXPECT_EQ(Narrow(ResourceLoadErrorText()),
              "The specified resource language ID cannot be found in the image file.\r\n\r\n" + dir +
                  "/Res09/kvEvtRes.dll" + reason + dir + "/Res00/kvEvtRes.dll" + reason + dir +
                  "/Res0001/kvEvtRes.dll" + reason + dir + "/Res09/kvEvtRes.dll" + reason);
}

TEST(ResourceLoaderTest, LocalizedFileBesideTheProgram) {
    // The link gives the running program's full path, so the expected result does not depend on
    // the working directory.
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    // The test programs' directory has no Res directories of its own: the file itself is found.
    std::u16string found = FindLocalizedFile(WidePtr(u"alvcommon_resload_test"));
    EXPECT_EQ(Narrow(found), (program / "alvcommon_resload_test").string());
    // A file that is not found gives an empty text, not a guessed path.
    EXPECT_TRUE(FindLocalizedFile(WidePtr(u"no-such-help.chm")).empty());
}

// The low ten bits of a LANGID are the primary language and the bits above them the sublanguage;
// the code puts the primary first. 1033 is 0x0409, primary 09 and sublanguage 1, hence "0901";
// 0x0C0C has primary 0c and sublanguage 3, hence "0c03".
TEST(ResourceLoaderTest, LanguageCodes) {
    EXPECT_EQ(Narrow(LanguageCodeOf(1033)), "0901");
    EXPECT_EQ(Narrow(LanguageCodeOf(0x0C0C)), "0c03");
    EXPECT_EQ(Narrow(LanguageCodeOf(0x0407)), "0701");
}

} // namespace
