// Installing one manifest item: target directories by the application's switches, the installed
// state, and the system-state report with its date stamp.
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>

#include "streamupdate/src/archives.h"
#include "streamupdate/src/local_files.h"
#include "streamupdate/src/state_store.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace flowupd {
namespace {

struct Fixture {
    testsupport::WinInstance win;
    testsupport::TempDir dir{"flowupd-install"};
    StreamingUpdateAppInfo app;
    StreamingUpdateSettings settings;
    Session session;
    UpdateArchive archive;
    DownloadList list{&archive};
    ManifestItem item{"rules-main", "main.cf", "spam/en", "3", "", "", {}};
    Fixture() {
        app.applicationName = "InstTest";
        app.rulesDirectory = dir / "rules";
        app.ruleSetVersion = "7";
        session.app = &app;
        session.settings = &settings;
        archive.name = "a";
        archive.localPath = dir / "db/a.zip";
        CreateDirectoryPath(archive.localPath);
        ReplaceFile(archive.localPath + "/main.cf", Bytes{'r', 'u', 'l', 'e'});
    }
};

TEST(InstallItem, TargetDirectoryBySwitches) {
    struct Case {
        unsigned char versioned, flat;
        std::string target;
    } cases[] = {{0, 0, "rules/spam/en/main.cf"},
                 {1, 0, "rules/7/spam/en/main.cf"},
                 {0, 1, "rules/main.cf"},
                 {1, 1, "rules/7/main.cf"}};
    for (const auto& c : cases) {
        Fixture f;
        f.app.versionedDirectories = c.versioned;
        f.app.flatInstall = c.flat;
        ASSERT_TRUE(InstallManifestItem(f.session, f.list, 0, f.item)) << c.target;
        EXPECT_EQ(testsupport::ReadWholeFile(f.dir / c.target), "rule") << c.target;
        std::string path;
        EXPECT_TRUE(ReadStateString("InstTest", "P:rules-main", path));
        EXPECT_EQ(path, f.dir / c.target);
        // Installed at that version: nothing is copied again.
        std::remove((f.dir / c.target).c_str());
        ASSERT_TRUE(InstallManifestItem(f.session, f.list, 0, f.item));
        EXPECT_FALSE(PathExists(f.dir / c.target));
    }
}

TEST(InstallItem, MissingSourceFailsAndRecordsNothing) {
    Fixture f;
    f.item.file = "absent.cf";
    EXPECT_FALSE(InstallManifestItem(f.session, f.list, 0, f.item));
    std::string text;
    EXPECT_FALSE(ReadStateString("InstTest", "V:rules-main", text));
    f.archive.items.push_back(f.item);
    EXPECT_FALSE(InstallArchive(f.session, f.list, 0));
    uint32_t installedAt = 0;
    EXPECT_FALSE(ReadStateDword("InstTest", "U:a", installedAt));
}

TEST(InstallItem, SystemStateAndDateStamp) {
    Fixture f;
    f.app.reportSystemState = 1;
    f.session.dateFormat = "Rules %Y";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\InstTest\\SystemState", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char stamp[] = "old part Rules 1999";
    RegSetValueExA(key, "SpamRulesDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(stamp), sizeof stamp - 1);
    ASSERT_TRUE(InstallManifestItem(f.session, f.list, 0, f.item));
    char value[64] = {};
    DWORD size = sizeof value - 1;
    ASSERT_EQ(RegQueryValueExA(key, "SpamRulesDate", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    EXPECT_EQ(std::string(value, size), "old part Rules " + std::to_string(1900 + utc.tm_year));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Kelvara Group\\InstTest\\SystemState\\StreamingUpdates", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    size = sizeof value - 1;
    ASSERT_EQ(RegQueryValueExA(key, "rules-main", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(value, size), "3");
    RegCloseKey(key);
}

} // namespace
} // namespace flowupd
