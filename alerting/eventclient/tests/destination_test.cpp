// Destination resolution over registry fixtures: transports, alerting off, remote computers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/destination.h"
#include "testsupport/win_instance.h"
#include "winrt/sysinfo.h"

namespace {

class DestinationTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS); }
    void SetNumber(const char16_t* name, DWORD value) { Set(name, REG_DWORD, &value, 4); }
    void SetText(const char16_t* name, const std::u16string& value) {
        Set(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2));
    }
    void Set(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        std::u16string path = std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt";
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0,
                                KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    std::u16string ThisComputer() {
        WCHAR name[64];
        DWORD size = 64;
        GetComputerNameW(name, &size);
        return std::u16string(reinterpret_cast<const char16_t*>(name), size);
    }
    testsupport::WinInstance win_;
};

TEST_F(DestinationTest, TransportsByAlertType) {
    setenv("ALERTROOT", "/srv/alerts", 1);
    struct Case {
        const char* title;
        DWORD alertType; // 0: no value
        const char16_t* folder;
        const char16_t* server;
        const char16_t* target; // null: this computer
        bool usePipe;
    } cases[] = {
        {"nothing configured: this computer's pipe", 0, u"", u"", nullptr, true},
        {"server named", 4, u"", u"ALVSRV", u"ALVSRV", true},
        {"server without a name", 4, u"", u"", nullptr, true},
        {"folder, variables expanded", 2, u"%ALERTROOT%\\central", u"ALVSRV", u"/srv/alerts\\central", false},
        {"both: the folder", 6, u"C:\\alerts", u"ALVSRV", u"C:\\alerts", false},
        {"alerting off", 0x80000006u, u"C:\\alerts", u"ALVSRV", u"", false},
        {"alerting off, bit 31 alone", 0x80000000u, u"", u"", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.alertType)
            SetNumber(u"AlertType", c.alertType);
        SetText(u"Centralized Alerting Path", c.folder);
        SetText(u"Alvend Server Path", c.server);
        kveventu::Destination d;
        ASSERT_TRUE(kveventu::ResolveDestination(nullptr, 4, d));
        EXPECT_EQ(d.target, c.target ? std::u16string(c.target) : ThisComputer());
        EXPECT_EQ(d.usePipe, c.usePipe);
        EXPECT_FALSE(d.fromDirectory);
    }
}

TEST_F(DestinationTest, ThisComputerByAnyOfItsNames) {
    std::u16string name = ThisComputer();
    for (const std::u16string& form : {std::u16string(u""), std::u16string(u"\\\\"), name, u"\\\\" + name}) {
        kveventu::Destination d;
        EXPECT_TRUE(kveventu::ResolveDestination(form.c_str(), 4, d));
        EXPECT_EQ(d.target, name);
    }
}

TEST_F(DestinationTest, AnotherComputerIsNotReached) {
    SetText(u"Alvend Server Path", u"LOCALSRV");
    // A name too long for a computer, and one that is simply not here: neither reads this
    // computer's configuration in its place.
    for (const char16_t* remote : {u"ABCDEFGHIJKLMNOPQRST", u"\\\\ABCDEFGHIJKLMNOPQRST", u"SRV2"}) {
        kveventu::Destination d;
        EXPECT_FALSE(kveventu::ResolveDestination(remote, 4, d)) << std::u16string(remote).size();
        EXPECT_TRUE(d.target.empty());
    }
}

TEST_F(DestinationTest, SelectingAnApplicationCreatesItsKey) {
    struct Case {
        int appType;
        const char16_t* key;
    } cases[] = {{0, u"RXE"}, {26, u"RXE"}, {-3, u"RXE"}, {9, u"ALV"}, {25, u"Zembla"}};
    for (const Case& c : cases) {
        ASSERT_EQ(kveventu::SelectApp(c.appType), ERROR_SUCCESS);
        EXPECT_EQ(kveventu::CurrentKeyName(), c.key);
        HKEY key = nullptr;
        std::u16string path = std::u16string(kveventu::kAlertClientRoot) + u"\\" + c.key;
        EXPECT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

} // namespace
