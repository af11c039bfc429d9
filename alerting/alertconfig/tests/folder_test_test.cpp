// The Centralized Alert test against a writable folder, a read-only one, a missing sample file and
// a stopped service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "alerting/alertconfig/src/folder_test.h"
#include "alerting/alertconfig/src/recipient_test.h"
#include "alerting/alertconfig/src/transfer.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

TEST(FolderTestTest, AppendsToCentalrtAndCopiesTheSample) {
    testsupport::TempInstance instance;
    testsupport::WinInstance win;
    ASSERT_TRUE(win.StartScm());
    ASSERT_TRUE(win.InstallAlertingService(instance.iniPath(), {}));
    alvcnfg::UtilityCalls utility;
    utility.UTIL_GetOsVersion = UTIL_GetOsVersion;
    std::u16string install = alvcnfg::ReadInstallDirectory(HKEY_LOCAL_MACHINE);
    ASSERT_FALSE(install.empty()); // the service's setup wrote it, with the sample beside
    std::string folder = win.Path("central");
    fs::create_directories(folder);
    std::ofstream(folder + "/Centalrt.txt") << "earlier\r\n";
    std::ofstream(folder + "/test.alr") << "stale";
    unsigned long error = 0;
    EXPECT_EQ(alvcnfg::TestAlertFolder(utility, u"", Wide(folder), install, error), alvcnfg::kTestSent);
    EXPECT_EQ(Read(folder + "/Centalrt.txt"), "earlier\r\n"); // opened for appending, kept
    EXPECT_EQ(Read(folder + "/test.alr"), Read(std::string(install.begin(), install.end()) + "/test.alr"));
    EXPECT_NE(Read(folder + "/test.alr").find("uMessageID=2001"), std::string::npos);

    std::string locked = win.Path("locked");
    fs::create_directories(locked);
    chmod(locked.c_str(), 0555);
    if (access(locked.c_str(), W_OK) != 0) { // root may write anyway
        EXPECT_EQ(alvcnfg::TestAlertFolder(utility, u"", Wide(locked), install, error),
                  alvcnfg::kFolderNotWritable);
        EXPECT_FALSE(fs::exists(locked + "/test.alr"));
    }
    chmod(locked.c_str(), 0755);
    // Where no file can be created (root writes into read-only folders): a file in the folder's place.
    std::ofstream(win.Path("plainfile")) << "x";
    EXPECT_EQ(alvcnfg::TestAlertFolder(utility, u"", Wide(win.Path("plainfile")), install, error),
              alvcnfg::kFolderNotWritable);

    EXPECT_EQ(alvcnfg::TestAlertFolder(utility, u"", Wide(folder), Wide(win.Path("nowhere")), error),
              alvcnfg::kTestFailed);
    EXPECT_NE(error, 0u);
    ASSERT_TRUE(win.StopAlertingService());
    EXPECT_EQ(alvcnfg::TestAlertFolder(utility, u"", Wide(folder), install, error),
              alvcnfg::kServiceNotRunning);
}

} // namespace
