// The editor's event messages: the language folder that szResourceDir names, the messages of a
// folder (Defaults aside, absent values defaulted) and writing them back.
#include <gtest/gtest.h>

#include <string>
#include "alerting/eventclient/src/event_messages.h"
#include "testsupport/win_instance.h"

namespace {

// Builds a folder of event messages in the emulated registry, reads it into a vector, changes the
// entries, writes them back and reads again to see what was stored. Each message is a subkey of
// this path named by its event number, and the helpers below fill in its values. The language
// folder test is separate and works on path text alone.
const std::u16string kPath = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901";

// Creating a key that exists opens it, so repeated calls add values to the same message. The size
// is in bytes. A failed ASSERT leaves this helper but not the calling test.
void Set(const std::u16string& subkey, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>((kPath + u"\\" + subkey).c_str()),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}
// Stores the terminator as well: "Started" has 7 characters and takes 16 bytes.
void SetText(const std::u16string& subkey, const char16_t* name, const std::u16string& text) {
    Set(subkey, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
void SetNumber(const std::u16string& subkey, const char16_t* name, DWORD value) {
    Set(subkey, name, REG_DWORD, &value, 4);
}

// The folder name is matched without regard to case, with or without a trailing backslash, and
// also when further parts follow it. A path without such a part gives an empty string.
TEST(EventMessagesTest, LanguageFolderOfTheResourceDirectory) {
    struct Case {
        std::u16string dir, folder;
    } cases[] = {
        {u"C:\\Alv\\Res0901\\", u"0901"},
        {u"C:\\Alv\\Res0701", u"0701"},
        {u"C:\\Alv\\res0407\\x", u"0407"},
        {u"C:\\Alv\\Lang", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kveventu::LanguageFolderOfResourceDir(c.dir), c.folder);
}

TEST(EventMessagesTest, MessagesAreReadDefaultedAndWrittenBack) {
    testsupport::WinInstance win;
    SetText(u"1804", u"SHORTDESCRIPT", u"Virus found");
    SetText(u"1804", u"LONGDESCRIPT", u"Virus %VIRUSNAME% in %FILENAME%.");
    SetNumber(u"1804", u"Severity", 4);
    SetNumber(u"1804", u"Enabled", 0);
    // Written after 1804 but expected first, so the result is ordered by event number. Severity
    // and Enabled are left out on purpose, to exercise the defaults.
    SetText(u"0100", u"SHORTDESCRIPT", u"Started");
    SetText(u"Defaults", u"SHORTDESCRIPT", u"Default short");

    std::vector<kveventu::EventMessage> messages;
    ASSERT_EQ(kveventu::ReadEventMessages(HKEY_LOCAL_MACHINE, kPath, &messages),
              kveventu::EventsAccess::Writable);
    // Three subkeys exist, but Defaults does not count as a message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Display(), u"Started (0100)");
    EXPECT_EQ(messages[0].severity, 1u); // absent values: severity 1, enabled
    EXPECT_TRUE(messages[0].enabled);
    EXPECT_EQ(messages[1].Display(), u"Virus found (1804)");
    EXPECT_EQ(messages[1].longText, u"Virus %VIRUSNAME% in %FILENAME%.");
    EXPECT_EQ(messages[1].severity, 4u);
    EXPECT_FALSE(messages[1].enabled);

    // Both entries change in opposite directions, so values swapped between messages or left
    // unwritten would show up in the second read.
    messages[0].enabled = false;
    messages[0].severity = 3;
    messages[1].enabled = true;
    messages[1].longText = u"Changed.";
    ASSERT_TRUE(kveventu::WriteEventMessages(HKEY_LOCAL_MACHINE, kPath, messages));
    std::vector<kveventu::EventMessage> again;
    ASSERT_EQ(kveventu::ReadEventMessages(HKEY_LOCAL_MACHINE, kPath, &again),
              kveventu::EventsAccess::Writable);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_FALSE(again[0].enabled);
    EXPECT_EQ(again[0].severity, 3u);
    EXPECT_TRUE(again[1].enabled);
    EXPECT_EQ(again[1].longText, u"Changed.");
    // A text that was not edited has to survive the write unchanged.
    EXPECT_EQ(again[1].shortText, u"Virus found");

    // A path that does not exist is reported as Unavailable, which keeps it distinct from a folder
    // that can be read.
    EXPECT_EQ(kveventu::ReadEventMessages(HKEY_LOCAL_MACHINE, kPath + u"\\none", &again),
              kveventu::EventsAccess::Unavailable);
}

} // namespace
