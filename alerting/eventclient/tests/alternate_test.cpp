// The alternate registry mode: the configuration copied whole into the user's registry and back,
// and a failed copy that leaves everything as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "alerting/eventclient/src/alternate_mode.h"
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/definitions.h"
#include "testsupport/event_log.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

// Exercises switching the client's configuration between the machine's registry and a user's. The
// helpers write and read raw values, so that copies can be compared byte for byte. One test goes
// through the whole cycle of enabling, changing the user's copy and returning; the other has
// nothing to copy and checks that the mode, the user's tree and the event log show it. The mode
// outlives a single call, so the order of the calls matters.
const std::u16string kMachineClient = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\RXE";
const std::u16string kUserPath = u"SOFTWARE\\Talvex Test\\Alert Client";

void Set(HKEY root, const std::u16string& path, const char16_t* name, const std::vector<BYTE>& data,
         DWORD type) {
    // A failed assertion leaves only this helper; the calling test goes on.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, type, data.data(),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

// A missing key, a missing value and an empty value all give an empty vector, which is how the
// tests check for absence.
std::vector<BYTE> Get(HKEY root, const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // Far larger than the 5000-byte blob, the largest value used here; a value that did not fit
    // would read as empty.
    std::vector<BYTE> data(100000);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    LSTATUS status =
        RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    data.resize(status == ERROR_SUCCESS ? size : 0);
    return data;
}

std::vector<BYTE> Text(const std::u16string& text) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminating zero is counted: "leaf" gives (4 + 1) * 2 = 10 bytes.
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * 2);
}

TEST(AlternateModeTest, LargeValuesAndSubKeysAreCopiedWhole) {
    testsupport::WinInstance win;
    std::vector<BYTE> large(5000);
    // Multiplying by 7 runs through all 256 byte values before repeating, so a cut or shifted copy
    // does not compare equal.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<BYTE>(i * 7);
    Set(HKEY_LOCAL_MACHINE, kMachineClient, u"Blob", large, REG_BINARY);
    Set(HKEY_LOCAL_MACHINE, kMachineClient, u"Alvend Server Path", Text(u"ALVSRV"), REG_SZ);
    Set(HKEY_LOCAL_MACHINE, kMachineClient + u"\\Sub\\Deeper", u"Leaf", Text(u"leaf"), REG_SZ);
    // Event definitions lie outside the client's tree and must arrive under their own path in the
    // user's registry.
    Set(HKEY_LOCAL_MACHINE, std::u16string(kveventu::kEventsRoot) + u"\\0901\\1804", u"SHORTDESCRIPT",
        Text(u"Virus found"), REG_SZ);
    Set(HKEY_CURRENT_USER, kUserPath, u"Stale", Text(u"old"), REG_SZ);
    ASSERT_EQ(kveventu::EnableAlternateRegistry(kUserPath.c_str(), false, true, u"0901"), 1);
    EXPECT_TRUE(kveventu::AlternateModeOn());
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserPath, u"Blob"), large);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserPath + u"\\Sub\\Deeper", u"Leaf"), Text(u"leaf"));
    EXPECT_TRUE(Get(HKEY_CURRENT_USER, kUserPath, u"Stale").empty()); // replaced, not merged
    EXPECT_EQ(Get(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvara Group\\QRN\\Shared Components\\Events\\0901\\1804",
                  u"SHORTDESCRIPT"),
              Text(u"Virus found"));
    // While the mode is on, the configuration is the user's.
    kveventu::AlertClientConfig config;
    ASSERT_TRUE(kveventu::ReadConfig(nullptr, config));
    EXPECT_EQ(config.serverPath, u"ALVSRV");
    // Back: the machine's tree replaced by the user's.
    Set(HKEY_CURRENT_USER, kUserPath, u"Alvend Server Path", Text(u"CHANGED"), REG_SZ);
    EXPECT_EQ(kveventu::EnableAlternateRegistry(nullptr, false, false, u"0901"), 1);
    // This direction is chosen by the second argument being true and the third false; the user's
    // tree is then the source.
    ASSERT_EQ(kveventu::EnableAlternateRegistry(kUserPath.c_str(), true, false, u"0901"), 1);
    EXPECT_FALSE(kveventu::AlternateModeOn());
    // The new text was written only to the user's copy, so finding it here proves the way back.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kMachineClient, u"Alvend Server Path"), Text(u"CHANGED"));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kMachineClient, u"Blob"), large);
}

TEST(AlternateModeTest, FailedCopyChangesNothingAndIsReported) {
    testsupport::WinInstance win;
    // Starts with the mode off, whatever an earlier test in the same process left behind.
    kveventu::EnableAlternateRegistry(nullptr, false, false, u"0901");
    Set(HKEY_CURRENT_USER, kUserPath, u"Kept", Text(u"kept"), REG_SZ);
    // No machine configuration to copy.
    EXPECT_EQ(kveventu::EnableAlternateRegistry(kUserPath.c_str(), false, true, u"0901"), 1);
    // The call above returned 1 although nothing was copied, so its result does not tell whether
    // the mode is on; this query does.
    EXPECT_FALSE(kveventu::AlternateModeOn());
    // The copy replaces the target tree when it works, so a failed one must not have cleared it
    // beforehand.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserPath, u"Kept"), Text(u"kept"));
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_NE(record->firstString.find(u"could not be copied to the user's registry"), std::u16string::npos);
    // An empty path is refused with 0, the one result here that differs from 1.
    EXPECT_EQ(kveventu::EnableAlternateRegistry(u"", false, true, u"0901"), 0);
}

} // namespace
