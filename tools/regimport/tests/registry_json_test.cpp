// Registry files in JSON: the value forms, refused files, and the suite's alerting definitions
// imported by the tool into a root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include "tools/regimport/registry_json.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

// One value of each form, with the largest number a DWORD can hold and hex digits in both cases.
// The raw literal leaves the doubled backslashes for the JSON parser to reduce.
TEST(RegistryJsonTest, ValueForms) {
    std::vector<regimport::Key> keys;
    std::string error;
    ASSERT_TRUE(regimport::ParseRegistryJson(
        R"({"HKLM\\Software\\A": {"s": "Größe", "n": 4294967295, "e": {"expand": "%TEMP%\\x"}, "b": {"hex": "00fF10"}},
            "HKCU\\Software\\Empty": {}})",
        &keys, &error))
        << error;
    // The indexes below rely on the parser keeping the file's order; sorted by name, the HKCU key
    // would come first and "b" would precede "s".
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].machine);
    EXPECT_EQ(keys[0].path, "Software\\A");
    ASSERT_EQ(keys[0].values.size(), 4u);
    EXPECT_EQ(keys[0].values[0].type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(keys[0].values[0].text, "Größe");
    EXPECT_EQ(keys[0].values[1].number, 4294967295u);
    EXPECT_EQ(keys[0].values[2].type, static_cast<uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(keys[0].values[3].bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_FALSE(keys[1].machine);
}

// These are ordinary literals, so four backslashes in the source are two in the JSON and one in
// the key's name.
TEST(RegistryJsonTest, RefusedFiles) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"[1]", "not a JSON object"},
        {"{\"HKLM\\\\A\": ", "not a JSON object"},
        {"{\"HKXX\\\\A\": {}}", "key \"HKXX\\A\": not an object under HKLM\\ or HKCU\\"},
        {"{\"HKLM\": {}}", "key \"HKLM\": not an object under HKLM\\ or HKCU\\"},
        {"{\"HKLM\\\\A\": {\"n\": -1}}",
         "value \"n\": neither a string, a 32-bit number, {\"expand\"} nor {\"hex\"}"},
        {"{\"HKLM\\\\A\": {\"n\": 4294967296}}",
         "value \"n\": neither a string, a 32-bit number, {\"expand\"} nor {\"hex\"}"},
        {"{\"HKLM\\\\A\": {\"b\": {\"hex\": \"0g\"}}}", "value \"b\": not hexadecimal bytes"},
    };
    // The numbers lie just outside both ends of the range, and "0g" has an even length so that the
    // digit check is what refuses it. Comparing the whole message shows that the intended check
    // answered.
    for (const Case& c : cases) {
        std::vector<regimport::Key> keys;
        std::string error;
        EXPECT_FALSE(regimport::ParseRegistryJson(c.text, &keys, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// Gives the tool two files in one run and looks for values from both, so the loop over the
// arguments is covered as well as the import.
TEST(RegistryJsonTest, ToolImportsTheAlertingDefinitions) {
    testsupport::WinInstance win;
    testsupport::ChildProcess tool(REGIMPORT_PATH, {win.Root(), TALVEX_DATA_DIR "/alerting/events_0901.json",
                                                    TALVEX_DATA_DIR "/alerting/events_0701.json"});
    // The tool has to finish before its keys are read back in this process.
    ASSERT_EQ(tool.Wait(), 0);
    struct Case {
        const char *key, *value, *text;
    } cases[] = {
        {"0901\\1804", "ID", "VIRUS_CLEANED"},
        {"0901\\4650", "SHORTDESCRIPT", "Spam message"},
        {"0901\\Defaults", "SHORTDESCRIPT", "Talvex event"},
        {"0701\\1804", "SHORTDESCRIPT", "Virus entfernt"},
    };
    for (const Case& c : cases) {
        std::string path = std::string("Software\\Kelvara Group\\Trisk\\Shared Components\\Events\\") + c.key;
        char text[256] = {};
        // size goes in as the buffer's capacity, so it is set afresh for each case; the query
        // overwrites it with the length found.
        DWORD size = sizeof text, type = 0;
        HKEY key = nullptr;
        // Fatal on failure, since the query below needs an open key.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        EXPECT_EQ(RegQueryValueExA(key, c.value, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_STREQ(text, c.text);
    }
    // Root and file are both named, so the usage check passes and the exit code 1 comes from the
    // file that cannot be opened, not from bad arguments.
    testsupport::ChildProcess refused(REGIMPORT_PATH, {win.Root(), win.Path("missing.json")});
    EXPECT_EQ(refused.Wait(), 1);
}

} // namespace
