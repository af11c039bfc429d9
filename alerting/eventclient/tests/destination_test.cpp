// Destination resolution over registry fixtures: transports, alerting off, remote computers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/destination.h"
#include "alerting/eventclient/src/directory_lookup.h"
#include "alerting/eventclient/src/module_state.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/sysinfo.h"

namespace {

// Checks how the client's registry values decide where an alert goes: a folder, a named server's
// pipe, this computer's pipe or nowhere. The fixture selects one application, which creates the
// key that its helpers then fill, and each test resolves a destination and compares the outcome. A
// derived fixture adds a published server directory on top. The selected key, the library folder
// and the held directory answer are shared by the process, so the fixtures set them or put them
// back around each test.
class DestinationTest : public ::testing::Test {
  protected:
    // Must precede the setters: they open the application's key and do not create it.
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
    // The size goes in as the buffer's capacity and comes back as the length without the
    // terminating zero.
    std::u16string ThisComputer() {
        WCHAR name[64];
        DWORD size = 64;
        GetComputerNameW(name, &size);
        return std::u16string(reinterpret_cast<const char16_t*>(name), size);
    }
    testsupport::WinInstance win_;
};

TEST_F(DestinationTest, TransportsByAlertType) {
    // The variable stays set in the process after this test.
    setenv("ALERTROOT", "/srv/alerts", 1);
    // Value 2 selects the folder and 4 the server; with both, 6, the folder wins. Bit 31 turns
    // alerting off whatever else is set, which still resolves successfully but with an empty
    // target and no pipe.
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
    // All rows write to one registry. AlertType is written only when it is not 0, so the row that
    // needs it absent has to stay first; the two texts are overwritten in every round.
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
    // No name, two backslashes alone, and the name with or without them all mean this computer.
    for (const std::u16string& form : {std::u16string(u""), std::u16string(u"\\\\"), name, u"\\\\" + name}) {
        kveventu::Destination d;
        EXPECT_TRUE(kveventu::ResolveDestination(form.c_str(), 4, d));
        EXPECT_EQ(d.target, name);
    }
}

TEST_F(DestinationTest, AnotherComputerIsNotReached) {
    // Were a remote lookup to fall back on the local configuration, this name would turn up as the
    // target.
    SetText(u"Alvend Server Path", u"LOCALSRV");
    // A name too long for a computer, and one that is simply not here: neither reads this
    // computer's configuration in its place.
    for (const char16_t* remote : {u"ABCDEFGHIJKLMNOPQRST", u"\\\\ABCDEFGHIJKLMNOPQRST", u"SRV2"}) {
        // Fresh for each name, so the empty target below cannot be left over from another round.
        kveventu::Destination d;
        EXPECT_FALSE(kveventu::ResolveDestination(remote, 4, d)) << std::u16string(remote).size();
        EXPECT_TRUE(d.target.empty());
    }
}

TEST_F(DestinationTest, AnotherComputersOwnConfigurationIsRead) {
    SetText(u"Alvend Server Path", u"LOCALSRV");
    testsupport::TempDir srv2("srv2");
    std::filesystem::create_directories(win_.Path("computers"));
    // The link makes the second folder reachable as computer SRV2.
    std::filesystem::create_directory_symlink(srv2.Path(), win_.Path("computers/SRV2"));
    WinRtSetRoot(srv2.Path().c_str());
    // Needed again because the registry under the new root does not yet have the application's
    // key.
    ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
    SetText(u"Alvend Server Path", u"SRV2ALV");
    // Ends the redirection before anything is resolved, so that SRV2 is reached by its name and
    // not as the local computer.
    WinRtSetRoot(nullptr);
    // The second form has backslashes and lower case, so the name must be found regardless of
    // case.
    for (const char16_t* remote : {u"SRV2", u"\\\\srv2"}) {
        kveventu::Destination d;
        ASSERT_TRUE(kveventu::ResolveDestination(remote, 4, d));
        EXPECT_EQ(d.target, u"SRV2ALV");
        EXPECT_TRUE(d.usePipe);
    }
    kveventu::Destination d;
    ASSERT_TRUE(kveventu::ResolveDestination(nullptr, 4, d));
    EXPECT_EQ(d.target, u"LOCALSRV");
    // Longer than any computer's name: not reached, even where the root knows such a name.
    std::filesystem::create_directory_symlink(srv2.Path(), win_.Path("computers/ABCDEFGHIJKLMNOPQRST"));
    // Reuses the destination that still holds LOCALSRV, so the empty target below shows that a
    // failed call clears it.
    EXPECT_FALSE(kveventu::ResolveDestination(u"ABCDEFGHIJKLMNOPQRST", 4, d));
    EXPECT_TRUE(d.target.empty());
}

// The published servers: "Main" (the default) on ALVMAIN, "Branch" on ALVBRANCH.
class PublishedDirectoryTest : public DestinationTest {
  protected:
    void SetUp() override {
        // The base fixture creates the application's key first; the tests of this class use its
        // setters as well.
        DestinationTest::SetUp();
        kveventu::Library().directory = u"" KVEVENTU_DIR "/";
        Publish(true);
    }
    void TearDown() override {
        // Both lines undo process-wide state, which would otherwise carry over into later tests.
        kveventu::Library().directory.clear();
        kveventu::ForgetDirectoryAvailability();
    }
    void Publish(bool on) {
        const char16_t* path = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\DirLookup";
        HKEY key = nullptr;
        if (!on) {
            // Removes only the list of published servers; the name of the default stays.
            RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                          reinterpret_cast<LPCWSTR>((std::u16string(path) + u"\\Published").c_str()));
            return;
        }
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        SetIn(key, u"Default", u"Main");
        HKEY published = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key, reinterpret_cast<LPCWSTR>(u"Published"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &published, nullptr),
                  ERROR_SUCCESS);
        SetIn(published, u"Main", u"ALVMAIN");
        SetIn(published, u"Branch", u"ALVBRANCH");
        RegCloseKey(published);
        RegCloseKey(key);
    }
    static void SetIn(HKEY key, const char16_t* name, const std::u16string& value) {
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
    }
};

TEST_F(PublishedDirectoryTest, ThePublishedServerWhenTheConfigurationAllowsIt) {
    // The directory is used only for a server alert type with Active Directory set, No Active Dir
    // clear and servers published. An empty name, a star or the default's own name leads to the
    // default, reported with a leading star. A name that is not published is kept in the result
    // while the target falls back to the configured server. The alert service on this computer
    // takes precedence only when neither a logical name nor a server is configured.
    struct Case {
        const char* title;
        const char16_t* logical;
        const char16_t* server;
        DWORD alertType, activeDirectory, noActiveDir;
        bool published, serviceHere;
        const char16_t* target; // null: this computer
        const char16_t* logicalOut;
        bool fromDirectory, defaultServer;
    } cases[] = {
        {"nothing named: the default", u"", u"", 4, 1, 0, true, false, u"ALVMAIN", u"*Main", true, true},
        {"a star: the default", u"*", u"ALVSRV", 4, 1, 0, true, false, u"ALVMAIN", u"*Main", true, true},
        {"the default's name", u"Main", u"ALVSRV", 4, 1, 0, true, false, u"ALVMAIN", u"*Main", true, true},
        {"the default's name with its star", u"*Main", u"", 4, 1, 0, true, false, u"ALVMAIN", u"*Main", true,
         true},
        {"another published name", u"Branch", u"ALVSRV", 4, 1, 0, true, false, u"ALVBRANCH", u"Branch", true,
         false},
        {"a name not published: the server", u"Gone", u"ALVSRV", 4, 1, 0, true, false, u"ALVSRV", u"Gone",
         false, false},
        {"directory not to be used", u"Branch", u"ALVSRV", 4, 0, 0, true, false, u"ALVSRV", u"", false,
         false},
        {"directory never used", u"Branch", u"ALVSRV", 4, 1, 1, true, false, u"ALVSRV", u"", false, false},
        {"no directory", u"Branch", u"ALVSRV", 4, 1, 0, false, false, u"ALVSRV", u"", false, false},
        {"a folder", u"Branch", u"ALVSRV", 2, 1, 0, true, false, u"C:\\alerts", u"", false, false},
        {"nothing named and the service here", u"", u"", 4, 1, 0, true, true, nullptr, u"", false, false},
        {"a server named and the service here", u"", u"ALVSRV", 4, 1, 0, true, true, u"ALVMAIN", u"*Main",
         true, true},
    };
    const char16_t* service = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Rows differ in whether servers are published, and without this a row would get the
        // answer held from an earlier one.
        kveventu::ForgetDirectoryAvailability();
        Publish(c.published);
        HKEY key = nullptr;
        // The presence of this key alone marks the service as installed, so it is created or
        // removed for each row.
        if (c.serviceHere)
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(service), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        else
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(service));
        RegCloseKey(key);
        SetText(u"Alvend Logical Name", c.logical);
        SetText(u"Alvend Server Path", c.server);
        SetText(u"Centralized Alerting Path", u"C:\\alerts");
        SetNumber(u"AlertType", c.alertType);
        SetNumber(u"Active Directory", c.activeDirectory);
        SetNumber(u"No Active Dir", c.noActiveDir);
        kveventu::Destination d;
        ASSERT_TRUE(kveventu::ResolveDestination(nullptr, 4, d));
        EXPECT_EQ(d.target, c.target ? std::u16string(c.target) : ThisComputer());
        EXPECT_EQ(d.logicalName, c.logicalOut);
        EXPECT_EQ(d.fromDirectory, c.fromDirectory);
        EXPECT_EQ(d.defaultServer, c.defaultServer);
        // A target from the directory is reached by pipe like a configured server; the folder row
        // is the only one without it.
        EXPECT_EQ(d.usePipe, c.alertType != 2);
    }
}

TEST_F(PublishedDirectoryTest, AvailabilityIsAskedOncePerProcess) {
    EXPECT_TRUE(kveventu::DirectoryAvailable());
    // The servers vanish, yet the next query still answers true; only forgetting makes the code
    // look again.
    Publish(false);
    EXPECT_TRUE(kveventu::DirectoryAvailable()) << "the answer is held";
    kveventu::ForgetDirectoryAvailability();
    EXPECT_FALSE(kveventu::DirectoryAvailable());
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
        // Opening does not create a key, so success proves that selecting the application did.
        EXPECT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

} // namespace
