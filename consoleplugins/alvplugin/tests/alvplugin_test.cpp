// The alerting plug-in on a registry of recipients of every kind: what the console is shown, and
// what a policy leaves as the product's recipients, also when it fails part way.
#include "consoleplugins/alvplugin/AlvPlugin.h"
#include "recipients.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Key = std::pair<std::string, std::string>; // section, name
// Calls the plug-in's two operations directly, with a registry prepared by the fixture and two
// callbacks in place of the console. Collect files each reported property in g_props, and Answer
// serves policy values from g_policy; both maps are global because the callbacks are plain
// functions without a context argument. SetUp empties them and writes four recipients and three
// settings before each test. The tests then compare the collected properties or the stored
// registry values with what they expect.
std::map<Key, std::string> g_props;
// A key that is not in this map is one the policy does not have, so leaving it out tests the
// fallback.
std::map<Key, std::string> g_policy;

BOOL Collect(const char* id, const char* section, const char* name, const void* value, DWORD type,
             DWORD size) {
    EXPECT_STREQ(id, "ALVEND000000");
    EXPECT_EQ(type, 0u);
    const char* text = static_cast<const char*>(value);
    // Holds only for values without an embedded zero, since strlen stops at the first one.
    EXPECT_EQ(size, std::strlen(text) + 1) << "the length counts the terminator";
    g_props[{section, name}] = text;
    return TRUE;
}

BOOL Answer(const char*, const char* section, const char* name, void* buffer, DWORD type, DWORD* size) {
    EXPECT_EQ(type, 0u);
    // The plug-in has to announce its full buffer; the copy below relies on this size.
    EXPECT_EQ(*size, 2048u);
    auto found = g_policy.find({section, name});
    if (found == g_policy.end())
        return FALSE;
    // strncpy fills the rest with zeros, and the byte held back leaves room for the terminator.
    std::strncpy(static_cast<char*>(buffer), found->second.c_str(), *size - 1);
    return 1;
}

// A Pager stands between two E-Mails to show that each kind is numbered on its own. The second
// E-Mail lacks Subject and From, the Pager lacks Message, and Program has only its last key, so
// defaults and settings have to fill in.
const std::vector<std::string> kRecipients = {
    R"(Type:"E-Mail" Recipient:"admin@example.com" Subject:"Virus" From:"talvex@example.com" Priority Level:"2" )",
    R"(Type:"Pager" PagerType:"Alpha" Recipient:"5551234" ID:"77" Password:"pin" Delay:"3" Parity:"0" Priority Level:"1" )",
    R"(Type:"E-Mail" Recipient:"second@example.com" Priority Level:"1" )",
    R"(Type:"Program" Priority Level:"1" )"};

class AlvPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_props.clear();
        g_policy.clear();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAlvRecipientsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (size_t i = 0; i < kRecipients.size(); ++i)
            SetText(key, ("Recipient" + std::to_string(i)).c_str(), kRecipients[i]);
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAlvSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        SetText(key, "szRunProgram", "/opt/talvex/onalert");
        DWORD zero = 0;
        // Stored as a number, so that reading has to turn a REG_DWORD into the text "0".
        RegSetValueExA(key, "bEveryTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        // The only modem value that is set; the others show what is reported for a missing
        // setting.
        SetText(key, "ModemPort", "COM3");
        RegCloseKey(key);
    }
    static void SetText(HKEY key, const char* name, const std::string& text) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    // The recipient texts by value name.
    std::map<std::string, std::string> Stored() {
        std::map<std::string, std::string> out;
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlvRecipientsKey, 0, KEY_READ, &key);
        for (DWORD i = 0;; ++i) {
            char name[64] = {0}, data[4096] = {0};
            // Both sizes are set anew on each pass, because the call overwrites them.
            DWORD nameLength = sizeof(name), size = sizeof(data), type = 0;
            if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &size) != ERROR_SUCCESS)
                break;
            out[name] = data;
        }
        RegCloseKey(key);
        return out;
    }
    std::string Setting(const char* name) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlvSettingsKey, 0, KEY_READ, &key);
        char data[256] = {0};
        DWORD size = sizeof(data), type = 0;
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        // The "#" sets a stored number apart from a text with the same digits: the number 7 gives
        // "#7", the text "7" stays "7".
        if (type == REG_DWORD)
            return "#" + std::to_string(*reinterpret_cast<DWORD*>(data));
        return data;
    }

    // As a member it is built before SetUp writes to the registry and lives until the test is
    // over.
    testsupport::WinInstance win_;
};

TEST_F(AlvPluginTest, EveryRecipientIsShownWithItsDefaultsAndSettings) {
    ASSERT_TRUE(AlvGetProperties("ALVEND000000", Collect));
    // The whole map is compared, so a property too many fails as well. There is no General section
    // because szInstallDir is not set. Program has no Enable in its text and gets the default "1",
    // while its other two properties come from the settings.
    const std::map<Key, std::string> expected = {
        {{"E-Mail1", "Recipient"}, "admin@example.com"},
        {{"E-Mail1", "Subject"}, "Virus"},
        {{"E-Mail1", "From"}, "talvex@example.com"},
        {{"E-Mail1", "Priority Level"}, "2"},
        {{"E-Mail2", "Recipient"}, "second@example.com"},
        {{"E-Mail2", "Subject"}, "KVG Alvend Alert"},
        {{"E-Mail2", "From"}, ""},
        {{"E-Mail2", "Priority Level"}, "1"},
        {{"Pager1", "Pager Type"}, "Alpha"},
        {{"Pager1", "Phone"}, "5551234"},
        {{"Pager1", "Id"}, "77"},
        {{"Pager1", "Password"}, "pin"},
        {{"Pager1", "Custom Message"}, "<Use Alert Message>"},
        {{"Pager1", "Delay"}, "3"},
        {{"Pager1", "Parity"}, "0"},
        {{"Pager1", "Priority Level"}, "1"},
        {{"Program", "Enable"}, "1"},
        {{"Program", "szRunProgram"}, "/opt/talvex/onalert"},
        {{"Program", "bEveryTime"}, "0"},
        {{"Program", "Priority Level"}, "1"},
        {{"Sound", "Enable"}, "0"},
        {{"CentralizedAlert", "Enable"}, "0"},
        {{"DMI", "Enable"}, "0"},
        {{"SNMP", "Enable"}, "0"},
        {{"TermServ", "Enable"}, "0"},
        {{"Modem", "ModemName"}, ""},
        {{"Modem", "ModemInit"}, ""},
        {{"Modem", "ModemPort"}, "COM3"},
        {{"Modem", "ModemBaudRate"}, ""},
        {{"Modem", "ModemSpeakerOff"}, ""},
        {{"Modem", "ModemDialTone"}, ""},
        {{"Modem", "ModemDialPrefix"}, "<NULL>"},
        {{"Modem", "ModemDialSuffix"}, "<NULL>"},
        {{"Mail Settings", "SMTPServer"}, "<NULL>"},
        {{"Mail Settings", "SMTPLogin"}, "<NULL>"},
    };
    EXPECT_EQ(g_props, expected);
}

TEST_F(AlvPluginTest, TheProductVersionComesFromTheServiceProgram) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlvSettingsKey, 0, KEY_ALL_ACCESS, &key);
    SetText(key, "szInstallDir", TALVEX_BIN_DIR);
    RegCloseKey(key);
    ASSERT_TRUE(AlvGetProperties("ALVEND000000", Collect));
    EXPECT_EQ(g_props[Key("General", "szInstallDir")], TALVEX_BIN_DIR);
    EXPECT_EQ(g_props[Key("General", "szProductVer")], "4.7.0.0");
    // The General section comes in addition to the recipients and does not replace them.
    EXPECT_EQ(g_props[Key("E-Mail1", "Recipient")], "admin@example.com");
}

TEST_F(AlvPluginTest, AnUnknownKindStopsAfterTheSectionsBeforeIt) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlvRecipientsKey, 0, KEY_ALL_ACCESS, &key);
    // Overwrites the Pager, so the walk reads E-Mail1, stops at the unknown kind and does not
    // reach the second E-Mail in Recipient2.
    SetText(key, "Recipient1", R"(Type:"Carrier Pigeon" Recipient:"x" )");
    RegCloseKey(key);
    EXPECT_FALSE(AlvGetProperties("ALVEND000000", Collect));
    EXPECT_EQ(g_props[Key("E-Mail1", "Recipient")], "admin@example.com");
    EXPECT_EQ(g_props.count(Key("E-Mail2", "Recipient")), 0u);
}

TEST_F(AlvPluginTest, PolicyReplacesTheRecipientsWithoutGaps) {
    // The E-Mail leaves nothing out, whereas Pager1 has only three of its eight keys and Pager2
    // lacks the last one. Sound is switched off and Program on, which covers both ways through
    // Enable.
    g_policy = {{{"E-Mail1", "Recipient"}, "new@example.com"},
                {{"E-Mail1", "Subject"}, "Alert"},
                {{"E-Mail1", "From"}, "<NULL>"},
                {{"E-Mail1", "Priority Level"}, "1"},
                {{"Pager1", "Pager Type"}, "Numeric"},
                {{"Pager1", "Phone"}, "5550000"},
                {{"Pager1", "Priority Level"}, "2"},
                {{"Pager2", "Pager Type"}, "Numeric"},
                {{"Pager2", "Phone"}, "5559999"}, // no last key: no recipient
                {{"Sound", "Enable"}, "0"},
                {{"Program", "Enable"}, "1"},
                {{"Program", "szRunProgram"}, "/bin/true"},
                {{"Program", "bEveryTime"}, "7"},
                {{"Program", "Priority Level"}, "1"}};
    ASSERT_TRUE(AlvEnforcePolicy("ALVEND000000", Answer));
    // The Pager becomes Recipient0 because the kind table lists it before E-Mail. Its missing ID
    // and Password have "<NULL>" as default and are stored that way; the missing Message, Delay
    // and Parity become empty. Program's two settings do not appear in its text.
    const std::map<std::string, std::string> expected = {
        {"Recipient0",
         R"(Type:"Pager" PagerType:"Numeric" Recipient:"5550000" ID:"<NULL>" Password:"<NULL>" )"
         R"(Message:"" Delay:"" Parity:"" Priority Level:"2" )"},
        {"Recipient1",
         R"(Type:"E-Mail" Recipient:"new@example.com" Subject:"Alert" From:"<NULL>" Priority Level:"1" )"},
        {"Recipient2", R"(Type:"Program" Priority Level:"1" )"}};
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(Setting("szRunProgram"), "/bin/true");
    // The policy gives the text "7"; the kind table marks this key as a number, so it is stored as
    // one.
    EXPECT_EQ(Setting("bEveryTime"), "#7");
    // The alerting service reads the same set.
    std::vector<std::string> configured = alvsrvc::ConfiguredRecipients();
    ASSERT_EQ(configured.size(), 3u);
    EXPECT_EQ(alvsrvc::RecipientItem(configured[1], "Recipient"), "new@example.com");
    // Collect only adds or overwrites, so entries from an earlier run would otherwise remain.
    g_props.clear();
    ASSERT_TRUE(AlvGetProperties("ALVEND000000", Collect));
    EXPECT_EQ(g_props[Key("Sound", "Enable")], "0");
    EXPECT_EQ(g_props[Key("Pager1", "Phone")], "5550000");
}

TEST_F(AlvPluginTest, EmptyPolicyRemovesEveryRecipient) {
    // Without a first key no section exists, which is a valid policy with no recipients and not an
    // error; the four old ones are deleted.
    ASSERT_TRUE(AlvEnforcePolicy("ALVEND000000", Answer));
    EXPECT_TRUE(Stored().empty());
}

TEST_F(AlvPluginTest, APolicyThatFailsLeavesTheOldSet) {
    const std::map<std::string, std::string> before = Stored();
    g_policy = {{{"E-Mail1", "Recipient"}, "new@example.com"},
                {{"E-Mail1", "Priority Level"}, "1"},
                {{"E-Mail2", "Recipient"}, "long@example.com"},
                {{"E-Mail2", "Subject"}, std::string(2040, 's')},
                {{"E-Mail2", "Priority Level"}, "1"}};
    EXPECT_FALSE(AlvEnforcePolicy("ALVEND000000", Answer));
    EXPECT_EQ(Stored(), before);
}

} // namespace
