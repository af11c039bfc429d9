// The language chooser: candidates from the registry and the user's locale, prefixes, libraries taken
// from the program's directory only, and the help file's fallback text.
#include "viewers/langchooser/langchooser.h"
#include "viewers/langchooser/user_language.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace langchooser;

// Creates the key or opens the one already there, so a test can call this repeatedly to add a
// second value or replace the first. The ASSERT macros return from this helper only; the calling
// test carries on after a failure.
void SetLocale(const char* name, DWORD language) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Talvex\\Locales", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), sizeof language),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

class LangChooserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("LANG", "en_US.UTF-8", 1);
        // UserUiLanguage reads LC_ALL and LC_MESSAGES before LANG, so a value inherited from the
        // developer's shell would override the LANG set above and change the expected ids.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        std::filesystem::create_directory(programDir_);
        std::filesystem::create_directory(otherDir_);
    }
    void Touch(const std::string& path) { std::ofstream(path) << "x"; }
    // A loader that records each path and "loads" a file that exists there.
    LibraryLoader Recorder() {
        // The lambda keeps a pointer to the fixture and writes to its vectors, so it must not
        // outlive the test. The handle 0x1000 is a marker to compare with null and refers to no
        // module. A missing file gives null, which makes the search go on to its next candidate.
        return [this](const std::string& path) -> HMODULE {
            tried_.push_back(std::filesystem::path(path).filename().string());
            triedPaths_.push_back(path);
            return std::filesystem::exists(path) ? reinterpret_cast<HMODULE>(0x1000) : nullptr;
        };
    }

    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"langchooser"};
    // Members are initialized in declaration order, so dir_ has to stay above the two paths built
    // from it. SetUp creates both directories.
    std::string programDir_ = dir_.Path() + "/bin";
    std::string otherDir_ = dir_.Path() + "/elsewhere";
    std::vector<std::string> tried_, triedPaths_;
};

TEST_F(LangChooserTest, CandidateTable) {
    // Each row starts with the language itself, followed by its neutral form, its default form, 0,
    // English and the end mark. For 0x0C07 the primary part is 0x0007 and the default form is
    // 0x0407, which differs from the language asked for; in the first two rows it is the same.
    const uint16_t expected[][6] = {{0x040C, 0x000C, 0x040C, 0, 0x409, 0xFFFF},
                                    {0x0409, 0x0009, 0x0409, 0, 0x409, 0xFFFF},
                                    {0x0C07, 0x0007, 0x0407, 0, 0x409, 0xFFFF}};
    for (const auto& row : expected) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(NextLanguageCandidate(i, row[0]), row[i]) << i;
        }
    }
    // An index well past the table must give the end mark too, not just the first one after the
    // last candidate.
    EXPECT_EQ(NextLanguageCandidate(9, 0x0407), 0xFFFF);
}

TEST_F(LangChooserTest, FrenchFirstThenTheEnglishLibrary) {
    SetLocale("KVGLocale", 0x040C);
    Touch(programDir_ + "/QDSK0409.DLL");
    HMODULE library = nullptr;
    ASSERT_TRUE(ChooseLanguageLibrary(&library, programDir_ + "/QuarDesk", "QDSK", Recorder()));
    EXPECT_NE(library, nullptr);
    // 040c shows up twice because French (France) is its own default form and repeated candidates
    // are not skipped. The id is written as four lower-case hex digits, which matters on a
    // case-sensitive file system.
    EXPECT_EQ(tried_, (std::vector<std::string>{"QDSK040c.DLL", "QDSK000c.DLL", "QDSK040c.DLL",
                                                "QDSK0000.DLL", "QDSK0409.DLL"}));
}

TEST_F(LangChooserTest, KvgLocaleWinsOverTheProgramsValue) {
    SetLocale("QuarDesk", 0x0411);
    EXPECT_EQ(GetPreferredLanguage("QuarDesk"), 0x0411);
    // The program's own value stays in the registry here, so the new result shows precedence and
    // not just a replaced value.
    SetLocale("KVGLocale", 0x0407);
    EXPECT_EQ(GetPreferredLanguage("QuarDesk"), 0x0407);
    EXPECT_EQ(GetPreferredLanguage(u"QuarDesk"), 0x0407);
}

TEST_F(LangChooserTest, TheUsersLocaleWithoutRegistryValues) {
    struct Case {
        // es_AR has no entry of its own and gets the id for "es". "C" matches no language and the
        // empty string counts as unset, so both end at 0x0409.
        const char* lang;
        uint16_t id;
    } cases[] = {{"de_DE.UTF-8", 0x0407}, {"fr_FR", 0x040C}, {"ja_JP.UTF-8", 0x0411},
                 {"es_AR", 0x0C0A},       {"C", 0x0409},     {"", 0x0409}};
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetPreferredLanguage("QuarDesk"), c.id) << c.lang;
    }
}

TEST_F(LangChooserTest, PrefixesAreCut) {
    EXPECT_EQ(LanguagePrefix("", "Ab.exe"), "Ab");
    EXPECT_EQ(LanguagePrefix("QDSKX", "QuarDesk"), "QDSK");
    EXPECT_EQ(LanguagePrefix("", "QuarDesk"), "Quar");
    // Four characters of "A.BCD" are "A.BC", and the cut at the dot leaves "A".
    EXPECT_EQ(LanguagePrefix("A.BCD", "x"), "A");
    HMODULE library = nullptr;
    EXPECT_FALSE(ChooseLanguageLibrary(&library, programDir_ + "/Ab.exe", "", Recorder()));
    // With no prefix given, "Ab" comes from the module's file name. The id 0409 comes from the
    // LANG set in SetUp, as this test writes no registry value.
    EXPECT_EQ(tried_.front(), "Ab0409.DLL");
}

TEST_F(LangChooserTest, LibrariesComeOnlyFromTheProgramsDirectory) {
    SetLocale("KVGLocale", 0x0407);
    // A German library in the current directory and one in the program's directory: the current
    // directory's is never tried, not even first.
    Touch(otherDir_ + "/QDSK0407.DLL");
    Touch(programDir_ + "/QDSK0007.DLL");
    // The current directory belongs to the whole process. It is put back before the first ASSERT,
    // since a failing ASSERT leaves the test at once and later tests would then run in the wrong
    // directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(otherDir_);
    HMODULE library = nullptr;
    bool loaded = ChooseLanguageLibrary(&library, programDir_ + "/QuarDesk", "QDSK", Recorder());
    std::filesystem::current_path(previous);
    ASSERT_TRUE(loaded);
    for (const std::string& path : triedPaths_) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), programDir_) << path;
    }
    EXPECT_EQ(tried_.back(), "QDSK0007.DLL");
    // 0407 is missing from the program's directory and 0007 is there, so the search stops after
    // two tries.
    EXPECT_EQ(tried_.size(), 2u);
}

TEST_F(LangChooserTest, AMissingLibraryFailsWithTheMessageInItsForm) {
    // Starts as a non-null value so that the check below proves a failed load writes null to the
    // handle.
    HMODULE library = reinterpret_cast<HMODULE>(1);
    std::string caption, text;
    EXPECT_FALSE(
        LoadLanguageResourceDll(&library, nullptr, u"RWIZ", [&](const std::string& c, const std::string& t) {
            caption = c;
            text = t;
        }));
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(caption, "Program Error");
    EXPECT_EQ(text, "Unable to load language resource file: RWIZ*.dll.");
    EXPECT_FALSE(LoadLanguageResourceDll(&library, nullptr, "QDSK"));
}

TEST_F(LangChooserTest, HelpFileOrItsPattern) {
    char narrow[260];
    EXPECT_FALSE(FindLanguageHelpFile(narrow, sizeof narrow, nullptr, "QDSK"));
    EXPECT_STREQ(narrow, "QDSK*.hlp");
    // Five characters hold four of "QDSK*.hlp" and the terminator, so a short buffer gets a cut
    // but terminated text.
    char small[5];
    FindLanguageHelpFile(small, sizeof small, nullptr, "QDSK");
    EXPECT_STREQ(small, "QDSK");
    std::string path;
    Touch(programDir_ + "/QDSK0409.HLP");
    EXPECT_TRUE(ChooseHelpFile(path, programDir_ + "/QuarDesk", "QDSK"));
    EXPECT_EQ(path, programDir_ + "/QDSK0409.HLP");
    char16_t wide[260];
    // The capacity counts characters, not bytes: sizeof wide would be twice the room there is.
    EXPECT_FALSE(FindLanguageHelpFile(wide, 260, nullptr, u"LOGV"));
    EXPECT_EQ(std::u16string(wide), u"LOGV*.hlp");
}

} // namespace
