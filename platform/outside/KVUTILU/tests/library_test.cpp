// KVUTILU as its binders load it: every name resolves, the command line KVEventU writes is taken
// apart, and the name checks give the results the alert configuration relies on.
#include <gtest/gtest.h>

#include <string>
#include "kvutilu.h"
#include "kvutilu_names.h"
#include "testsupport/wide_text.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"

namespace {

using testsupport::Wide;
using testsupport::WidePtr;

// Tests the library in two ways: the first test loads the built file and looks up each listed
// name, while the other two call the functions directly. The loading test runs both name lists
// through one macro, so a name missing from the exports is reported by name and the total is
// checked as well. The command-line and name tests run tables of cases and then single checks for
// results that do not fit the table.
TEST(KvutiluLibraryTest, EveryNameResolvesAndTheOthersAreNotSupported) {
    std::u16string file = Wide(KVUTILU_FILE);
    HMODULE library = LoadLibraryW(WidePtr(file));
    ASSERT_NE(library, nullptr);
    int count = 0;
// EXPECT rather than ASSERT lets the run go on, so one pass reports every missing name.
#define KVUTILU_RESOLVES(name)                                                                               \
    EXPECT_NE(GetProcAddress(library, #name), nullptr) << #name;                                             \
    ++count;
    KVUTILU_CALLS(KVUTILU_RESOLVES)
    KVUTILU_OTHERS(KVUTILU_RESOLVES)
    EXPECT_EQ(count, 119);
    // One stub stands for the whole list, since a single macro produces all their bodies.
    auto other = reinterpret_cast<int (*)(...)>(GetProcAddress(library, "UTIL_StrCopy"));
    ASSERT_NE(other, nullptr);
    // Cleared first, so the error read afterwards can only come from the call.
    SetLastError(0);
    EXPECT_EQ(other(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    FreeLibrary(library);
}

TEST(KvutiluLibraryTest, CommandLineSwitchesAndValues) {
    struct Case {
        const char16_t* line;
        const char16_t* name;
        bool present;
        const char16_t* value;
    } cases[] = {
        // What KVEventU writes.
        {u"\"/opt/x/AlvCnfg.exe\" /SERVER \"SRV 2\"", u"SERVER", true, u"SRV 2"},
        {u"\"/opt/x/AlvCnfg.exe\" /EDITMESSAGE", u"EDITMESSAGE", true, u""},
        {u"AlvCnfg /server srv2", u"SERVER", true, u"srv2"},
        {u"AlvCnfg -RegOut Backup\\Key /FlushSettings", u"REGOUT", true, u"Backup\\Key"},
        {u"AlvCnfg /REGOUT /FLUSHSETTINGS", u"REGOUT", true, u""},
        {u"AlvCnfg /REGOUT key", u"FLUSHSETTINGS", false, u""},
        {u"AlvCnfg /EDITMESSAGES", u"EDITMESSAGE", false, u""},
        // The program's own name is no switch.
        {u"/SERVER x", u"SERVER", false, u""},
    };
    for (const Case& c : cases) {
        // Each case gets its own handle, released at the end of the loop body.
        void* line = UTIL_CmdLineInit(reinterpret_cast<LPCWSTR>(c.line));
        ASSERT_NE(line, nullptr);
        // The question mark shows whether the buffer was written: a switch without a value must
        // replace it with an empty string.
        WCHAR value[260] = {u'?', 0};
        EXPECT_EQ(UTIL_CmdLineGetOptionValue(line, reinterpret_cast<LPCWSTR>(c.name), value, 260) != 0,
                  c.present)
            << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
        EXPECT_EQ(UTIL_CmdLineFindSwitch(line, reinterpret_cast<LPCWSTR>(c.name)) != 0, c.present);
        // For an absent switch the function leaves the buffer alone, so there is no value to
        // compare.
        if (c.present) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), c.value);
        }
        UTIL_CmdLineTerm(line);
    }
    // The open quote gives no handle, so there is nothing to release here.
    EXPECT_EQ(UTIL_CmdLineInit(reinterpret_cast<LPCWSTR>(u"AlvCnfg /SERVER \"open")), nullptr);
}

TEST(KvutiluLibraryTest, NameChecks) {
    struct Case {
        const char16_t* name;
        DWORD flags;
        bool valid;
    } cases[] = {
        {u"\\\\WS1", 1, true},
        {u"ws1", 1, true},
        {u"\\\\PRN1\\Laser", 1, true},
        {u"smtp.example.com", 1, true},
        {u"", 1, false},
        {u"   ", 1, false},
        {u"\\\\", 1, false},
        {u"bad name", 1, false},
        {u"a*b", 1, false},
        {u"C:\\Tools\\a.exe", 8, true},
        {u"C:\\Program Files\\a.exe", 8, true},
        {u"a:b:c", 8, false},
        {u"C:\\Tools\\", 8, false},
        {u"x|y.exe", 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UTIL_NameValidateItem(reinterpret_cast<LPCWSTR>(c.name), c.flags) != 0, c.valid)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    // Covers lower case and leading backslashes together; the next line covers an extension.
    EXPECT_TRUE(UTIL_NameIsDevice(reinterpret_cast<LPCWSTR>(u"\\\\com3")));
    EXPECT_TRUE(UTIL_NameIsDevice(reinterpret_cast<LPCWSTR>(u"nul.txt")));
    // Five characters, so it is not one of the numbered ports; console likewise only begins like a
    // device.
    EXPECT_FALSE(UTIL_NameIsDevice(reinterpret_cast<LPCWSTR>(u"COM10")));
    EXPECT_FALSE(UTIL_NameIsDevice(reinterpret_cast<LPCWSTR>(u"console")));
    WCHAR server[260];
    // The blank and the quote in front are skipped, and the server ends at the next backslash.
    ASSERT_TRUE(UTIL_NameReturnServerName(reinterpret_cast<LPCWSTR>(u" \"\\\\OTHER\\share\\a.exe\" /x"), 260,
                                          server));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(server)), u"OTHER");
    EXPECT_FALSE(UTIL_NameReturnServerName(reinterpret_cast<LPCWSTR>(u"C:\\a.exe"), 260, server));
    // The expected text keeps the backslash after the server, so the rest still begins at the
    // share.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(
                  UTIL_NameStripServerNameFromUNCPath(reinterpret_cast<LPCWSTR>(u"\\\\SRV\\C$\\x")))),
              u"\\C$\\x");
    // 1025 is the size UTIL_NameReturnFirstFile assumes, as it takes no size argument.
    WCHAR first[1025];
    ASSERT_TRUE(UTIL_NameReturnFirstFile(reinterpret_cast<LPCWSTR>(u"\"C:\\My Tools\\n.exe\" /x"), first));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(first)), u"C:\\My Tools\\n.exe");
    // Without quotes the leading blanks go and the first blank after the name ends it.
    ASSERT_TRUE(UTIL_NameReturnFirstFile(reinterpret_cast<LPCWSTR>(u"  C:\\Tools\\n.exe /x"), first));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(first)), u"C:\\Tools\\n.exe");
}

} // namespace
