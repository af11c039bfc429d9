// KVGComn's logic: version entries of this program (found, cut, missing), the box's texts per
// argument, and the system-information program it starts.
#include "viewers/aboutbox/about_content.h"
#include "viewers/aboutbox/system_info.h"
#include "viewers/aboutbox/version_entry.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/profile.h"
#include "winrt/registry.h"
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace aboutbox;

TEST(VersionEntry, ReadsThisProgramsEntriesAndCutsToTheCapacity) {
    struct Case {
        const char* entry;
        size_t capacity;
        bool found;
        const char* text;
    } cases[] = {
        {"ProductVersion", 256, true, "4.7.1.2"},
        {"FileDescription", 256, true, "About box test program"},
        {"LegalCopyright", 256, true, "Copyright Talvex"},
        {"ProductVersion", 4, true, "4.7"},
        {"ProductVersion", 1, true, ""},
        {"SpecialBuild", 256, false, ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        // Filled with 'x' so that a reader that writes nothing cannot pass for one that gives an
        // empty text.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(ReadVersionEntry(nullptr, c.entry, buffer, c.capacity), c.found) << c.entry << c.capacity;
        EXPECT_STREQ(buffer, c.text) << c.entry << " " << c.capacity;
        WCHAR wide[256];
        std::fill(std::begin(wide), std::end(wide), u'x');
        EXPECT_EQ(ReadVersionEntryW(nullptr, c.entry, wide, c.capacity), c.found);
        EXPECT_EQ(std::u16string(wide), std::u16string(c.text, c.text + std::strlen(c.text)));
    }
    // Unusable arguments are turned away before the buffer is touched, so the old text must
    // survive. A lookup that fails later empties the buffer instead.
    char buffer[8] = "keep";
    EXPECT_FALSE(ReadVersionEntry(nullptr, "ProductVersion", nullptr, 8));
    EXPECT_FALSE(ReadVersionEntry(nullptr, "ProductVersion", buffer, 0));
    EXPECT_STREQ(buffer, "keep");
}

TEST(VersionEntry, AModuleWithoutVersionResourceGivesFalseAndAnEmptyText) {
    // The runtime library carries no version record.
    HMODULE runtime = GetModuleHandleA("kernel32");
    ASSERT_NE(runtime, nullptr);
    // This text must be gone afterwards, because the reader empties the buffer before it looks for
    // the entry.
    char buffer[32] = "stale";
    EXPECT_FALSE(ReadVersionEntry(runtime, "ProductVersion", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
}

// The rows cover all arguments given, the name alone, and an empty name with a version full of
// percent signs. "%s %d" must come out as written, which shows that the version is not taken for a
// format string. The support flag follows the address: "x" is enough to set it and an empty text
// clears it.
TEST(AboutContent, FillsEachControlFromItsArgumentOrTheLibrarysDefault) {
    struct Case {
        AboutArguments args;
        AboutContent expected;
    } cases[] = {
        {{"LogDesk", "4.7", "Copyright X", "free", "notice", "https://s.example/"},
         {"About LogDesk", "LogDesk", "Version: 4.7", "Copyright X", "free", "notice", true}},
        {{"LogDesk", "", "", "", "", ""},
         {"About LogDesk", "LogDesk", "", "Copyright (C) 2026 Talvex. All rights reserved.", "",
          "Warning: this computer program is protected by copyright law and international treaties.", false}},
        {{"", "%s %d", "", "", "", "x"},
         {"About ", "", "Version: %s %d", "Copyright (C) 2026 Talvex. All rights reserved.", "",
          "Warning: this computer program is protected by copyright law and international treaties.", true}},
    };
    for (const Case& c : cases) {
        const AboutContent got = Content(nullptr, c.args);
        EXPECT_EQ(got.title, c.expected.title);
        EXPECT_EQ(got.name, c.expected.name);
        EXPECT_EQ(got.version, c.expected.version);
        EXPECT_EQ(got.copyright, c.expected.copyright);
        EXPECT_EQ(got.freeText, c.expected.freeText);
        EXPECT_EQ(got.notice, c.expected.notice);
        EXPECT_EQ(got.techSupport, c.expected.techSupport);
    }
    // Null arguments must turn into empty strings; the joined text is empty only if all six parts
    // are.
    const AboutArguments nulls = Arguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nulls.name + nulls.version + nulls.copyright + nulls.freeText + nulls.notice + nulls.address,
              "");
}

// GoogleTest builds a new fixture, and with it a new win_, for each test. The test of the fallback
// path relies on starting without a "Path" value.
class SystemInfoTest : public ::testing::Test {
  protected:
    // A failed assertion in here leaves only SetPath; the calling test runs on.
    void SetPath(const std::string& path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSInfo", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The length includes the terminator, as is the rule for REG_SZ data.
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
    }
    testsupport::WinInstance win_;
};

// No SetPath call comes first, so the registry lookup fails and the system directory has to supply
// the path.
TEST_F(SystemInfoTest, WithoutMsInfoThePathIsTheSystemDirectorysWinmsd) {
    char system[260] = {};
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(SystemInfoPath(), std::string(system) + "\\winmsd.exe");
}

TEST_F(SystemInfoTest, StartsTheProgramThatMsInfoNames) {
    const std::string marker = win_.Path("started");
    const std::string program = win_.Path("msinfo.sh");
    // The script writes its own $0 into the marker, which proves both that it ran and under which
    // path. The temporary stream closes at the end of this statement, so the file is complete and
    // no longer open for writing when it is started.
    std::ofstream(program) << "#!/bin/sh\necho \"$0\" > '" << marker << "'\n";
    ::chmod(program.c_str(), 0755);
    SetPath(program);
    EXPECT_EQ(SystemInfoPath(), program);
    ASSERT_TRUE(StartSystemInfo());
    std::string line;
    // StartSystemInfo does not wait for the program, so the marker may be absent or still empty at
    // first. Polling goes on until a non-empty line can be read.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::ifstream in(marker);
        return static_cast<bool>(std::getline(in, line)) && !line.empty();
    }));
    EXPECT_EQ(line, program);
}

TEST_F(SystemInfoTest, AProgramThatCannotStartIsNoSuccess) {
    // The path is not empty, so the failure has to come from CreateProcessW and not from the check
    // before it.
    SetPath(win_.Path("missing.exe"));
    EXPECT_FALSE(StartSystemInfo());
}

} // namespace
