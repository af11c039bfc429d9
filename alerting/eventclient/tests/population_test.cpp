// Population of the event blocks: product rows, versions, the signature-version trim, the source
// address and its cache, and the time fields.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include "alerting/eventclient/src/block_text.h"
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/population.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

using kveventu::FieldText;
using kveventu::SetField;

// Both braces and defaults leave the blocks zeroed, so a field that a test does not set reaches
// Populate as "not given by the caller".
struct Blocks {
    EventMessageInfo message{};
    EventDetailInfo detail{};
    EventExtraInfo extra{};
};

// The fixture puts the tick clock and the address lookup under the test's control, so a cache age
// is exact to the millisecond and a lookup can be counted.
class PopulationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda reads tick_ at the time of the call, so SetCache's stamps and Populate's
        // clock share one origin.
        context_.tick = [this] { return tick_; };
        context_.lookupAddress = [this](std::u16string& address) {
            // The count is what tells a reused cached address from a renewed one; the returned
            // text alone would not prove that no lookup took place.
            ++lookups_;
            address = u"10.1.2.3";
            return true;
        };
        context_.languageCode = u"0901";
        ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
    }
    int Populate(int appType, Blocks& b, const char16_t* task = nullptr) {
        return kveventu::Populate(appType, task, &b.message, &b.detail, &b.extra, context_);
    }
    // RegCreateKeyExW opens the key when it exists and makes it otherwise, so a value can be set
    // right after the key was deleted. A failing ASSERT here leaves only this helper, not the
    // calling test.
    void SetValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        std::u16string path = std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    void SetCache(const char16_t* ip, DWORD age) {
        SetValue(u"Ip", REG_SZ, ip, static_cast<DWORD>((std::u16string(ip).size() + 1) * 2));
        SetValue(u"IpAge", REG_DWORD, &age, 4);
    }
    kveventu::AlertClientConfig Config() {
        kveventu::AlertClientConfig config;
        EXPECT_TRUE(kveventu::ReadConfig(nullptr, config));
        return config;
    }

    testsupport::WinInstance win_;
    kveventu::PopulationContext context_;
    // Large enough that taking off 61 minutes (3660000 ms) stays above zero and does not wrap the
    // DWORD.
    DWORD tick_ = 100000000;
    int lookups_ = 0;
};

// Applications 4, 9, 21 and 23 bring their own names, while 26, 30 and -1 keep the caller's.
// Result 3 means that no product name could be found, neither built in nor given.
TEST_F(PopulationTest, ProductNamesByApplication) {
    struct Case {
        int appType;
        const char16_t* callerName;
        int result;
        const char16_t* name;
        const char16_t* version;
    } cases[] = {
        {4, u"", 0, u"Vorholt", u""},
        {9, u"", 0, u"Alvend", u""},
        {21, u"", 0, u"Ravelin", u"7.0.0"},
        {23, u"", 0, u"Ravelin Server", u"7.0.0"},
        {26, u"Caller", 0, u"Caller", u""},
        {30, u"Caller", 0, u"Caller", u""},
        {-1, u"Caller", 0, u"Caller", u""}, // negative counts as large
        {0, u"", 3, u"", u""},              // no string 142 without a resource library
        {26, u"", 3, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appType);
        Blocks b;
        SetField(b.message.wszSoftwareName, c.callerName);
        // A given address keeps the lookup and its cache out of the tests that are about other
        // fields.
        SetField(b.message.wszSourceIp, u"1.1.1.1");
        EXPECT_EQ(Populate(c.appType, b, u"AMgr"), c.result);
        EXPECT_EQ(FieldText(b.message.wszSoftwareName), c.name);
        EXPECT_EQ(FieldText(b.message.wszSoftwareVersion), c.version);
        // A failed product name changes nothing else.
        EXPECT_EQ(FieldText(b.detail.wszTaskName), c.result ? u"" : u"AMgr");
        // The computer name is filled in after the product name, so it shows whether Populate went
        // on past that step.
        EXPECT_EQ(b.message.wszComputerName[0] != 0, c.result == 0);
    }
    Blocks kept;
    SetField(kept.message.wszSoftwareVersion, u"6.1");
    SetField(kept.message.wszSourceIp, u"1.1.1.1");
    ASSERT_EQ(Populate(23, kept), 0);
    EXPECT_EQ(FieldText(kept.message.wszSoftwareVersion), u"6.1"); // 23 keeps a version it was given
}

// With ProductType "ServerNT" application 21 gets the name that 23 has; without the value, as in
// the table above, it stays "Ravelin".
TEST_F(PopulationTest, ServerSystemTurns21Into23) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Nine bytes: the eight letters of "ServerNT" and the terminator.
    RegSetValueExA(key, "ProductType", 0, REG_SZ, reinterpret_cast<const BYTE*>("ServerNT"), 9);
    RegCloseKey(key);
    Blocks b;
    SetField(b.message.wszSourceIp, u"1.1.1.1");
    ASSERT_EQ(Populate(21, b), 0);
    EXPECT_EQ(FieldText(b.message.wszSoftwareName), u"Ravelin Server");
    EXPECT_EQ(FieldText(b.message.wszSoftwareVersion), u"7.0.0");
}

// A leading digit, dot, digit, dot is cut off, and the uncut text goes to savedDatVersion.
// "4.0.4400" loses four characters and leaves "4400", but "4.10.1" stays whole because its second
// number has two digits.
TEST_F(PopulationTest, SignatureVersionTrim) {
    struct Case {
        const char16_t *given, *block, *saved;
    } cases[] = {
        {u"4.0.4400", u"4400", u"4.0.4400"}, {u"4400", u"4400", u""},     {u"4.0.", u"", u"4.0."},
        {u"0.1.5", u"5", u"0.1.5"},          {u"4.10.1", u"4.10.1", u""}, {u"", u"", u""},
    };
    for (const Case& c : cases) {
        Blocks b;
        SetField(b.detail.wszDatVersion, c.given);
        SetField(b.message.wszSourceIp, u"1.1.1.1");
        ASSERT_EQ(Populate(4, b), 0);
        EXPECT_EQ(FieldText(b.detail.wszDatVersion), c.block);
        // The second case follows one that saved "4.0.4400" and expects an empty text, so a run
        // without a cut must also clear what an earlier run saved.
        EXPECT_EQ(FieldText(kveventu::Copies().savedDatVersion), c.saved);
    }
}

// Each case gives the cached address, its age and the NoIP switch, then checks the address used,
// the lookups made and what the registry holds afterwards. The two ages around one hour, 59 and 61
// minutes, pin the limit from both sides.
TEST_F(PopulationTest, SourceAddressAndItsCache) {
    struct Case {
        const char* title;
        const char16_t* cachedIp; // null: none
        long ageMinutes;          // negative: stamped in the future
        DWORD noIp;
        const char16_t* result;
        int lookups;
        const char16_t* storedIp;
    } cases[] = {
        {"no cache", nullptr, 0, 0, u"10.1.2.3", 1, u"10.1.2.3"},
        {"59 minutes old: reused", u"192.168.0.7", 59, 0, u"192.168.0.7", 0, u"192.168.0.7"},
        {"61 minutes old: renewed", u"192.168.0.7", 61, 0, u"10.1.2.3", 1, u"10.1.2.3"},
        {"from the future: renewed", u"192.168.0.7", -1, 0, u"10.1.2.3", 1, u"10.1.2.3"},
        {"NoIP and no cache", nullptr, 0, 1, u"0.0.0.0", 0, u""},
        {"NoIP with a stale cache", u"192.168.0.7", 61, 1, u"0.0.0.0", 0, u"192.168.0.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Deleting the key drops the Ip, IpAge and NoIP values of the case before; the application
        // is then selected again, as in SetUp.
        RegDeleteKeyW(
            HKEY_LOCAL_MACHINE,
            reinterpret_cast<LPCWSTR>((std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt").c_str()));
        ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
        // An age of 59 gives the stamp 100000000 - 3540000 = 96460000. An age of -1 gives
        // 100060000, one minute ahead of the clock, which must not count as fresh.
        if (c.cachedIp)
            SetCache(c.cachedIp, static_cast<DWORD>(tick_ - c.ageMinutes * 60000));
        SetValue(u"NoIP", REG_DWORD, &c.noIp, 4);
        lookups_ = 0;
        Blocks b;
        ASSERT_EQ(Populate(4, b), 0);
        EXPECT_EQ(FieldText(b.message.wszSourceIp), c.result);
        EXPECT_EQ(lookups_, c.lookups);
        EXPECT_EQ(Config().ip, c.storedIp);
        // A renewed address must carry the current tick, or the next event would look it up again.
        if (c.lookups) {
            EXPECT_EQ(Config().ipAge, tick_);
        }
    }
    // The last case left NoIP set and a stale address in the cache, so this also shows that the
    // caller's address wins over both.
    Blocks given;
    SetField(given.message.wszSourceIp, u"172.16.0.1");
    lookups_ = 0;
    ASSERT_EQ(Populate(4, given), 0);
    EXPECT_EQ(FieldText(given.message.wszSourceIp), u"172.16.0.1");
    EXPECT_EQ(lookups_, 0);
}

// SetUp selected the application, but its key is gone by the time of the call. Populate then
// returns 2 and stops at the address step.
TEST_F(PopulationTest, NoApplicationKeyMeansNoAddress) {
    RegDeleteKeyW(
        HKEY_LOCAL_MACHINE,
        reinterpret_cast<LPCWSTR>((std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt").c_str()));
    Blocks b;
    SetField(b.detail.wszDatVersion, u"4.0.4400");
    EXPECT_EQ(Populate(4, b), 2);
    EXPECT_EQ(FieldText(b.message.wszSourceIp), u"0.0.0.0");
    EXPECT_EQ(FieldText(b.detail.wszDatVersion), u"4400"); // the steps before stay
    EXPECT_EQ(b.message.wszLocalTime[0], 0);               // the time fields are not filled
}

TEST_F(PopulationTest, EnvironmentAndTimeFields) {
    Blocks b;
    SetField(b.message.wszSourceIp, u"1.1.1.1");
    // A pattern other than zero, so that the comparison of the module copy below cannot succeed on
    // two blank blocks.
    std::memset(b.extra.abData, 0x5a, sizeof b.extra.abData);
    // The clock may step to the next second during Populate, so its time is compared with a
    // reading from before and one from after.
    time_t before = std::time(nullptr);
    ASSERT_EQ(Populate(4, b, u"TooLongTaskNameForTheField"), 0);
    time_t after = std::time(nullptr);
    // The field keeps 15 characters, the rest is dropped without an error.
    EXPECT_EQ(FieldText(b.detail.wszTaskName), u"TooLongTaskName");
    EXPECT_EQ(FieldText(b.detail.wszOs), u"WinXP V5.1");
    EXPECT_EQ(FieldText(b.detail.wszLanguageCode), u"0901");
    EXPECT_FALSE(FieldText(b.detail.wszUserName).empty());
    EXPECT_EQ(FieldText(b.detail.wszDomain), FieldText(b.message.wszComputerName));
    // LOCALTIME: "%4d %2d %2d %2d:%2d:%2d" of the same clock as the numbers.
    for (time_t t : {before, after}) {
        tm local{};
        localtime_r(&t, &local);
        char expected[64];
        // The widths pad with blanks, not zeros: 5 March 2004, 09:05:07 gives "2004  3  5  9: 5:
        // 7".
        std::snprintf(expected, sizeof expected, "%4d %2d %2d %2d:%2d:%2d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (kveventu::Ascii16(expected) == FieldText(b.message.wszLocalTime)) {
            EXPECT_EQ(b.message.adwLocal[2], static_cast<uint32_t>(local.tm_year + 1900));
            EXPECT_EQ(b.message.adwLocal[5], static_cast<uint32_t>(local.tm_sec));
            SUCCEED();
            break;
        }
        // A mismatch with the first reading is no failure yet; only when the second one does not
        // fit either is the field wrong.
        if (t == after)
            ADD_FAILURE() << "LOCALTIME of another clock";
    }
    // Only the length is checked: 4 + 5 * 2 digits and 5 separators make 19, the same layout as
    // the local time.
    EXPECT_EQ(FieldText(b.message.wszGmtTime).size(), 19u);
    // The module copies are the blocks as populated.
    EXPECT_EQ(std::memcmp(&kveventu::Copies().message, &b.message, sizeof b.message), 0);
    EXPECT_EQ(std::memcmp(&kveventu::Copies().extra, &b.extra, sizeof b.extra), 0);
}

} // namespace
