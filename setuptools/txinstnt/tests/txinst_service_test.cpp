// TxInstNT under winscm: installed by its switch, started with two commands it runs them and
// reports Complete; a failing first command leaves Failed; a registry store that others may write
// runs nothing; "/REMOVE" stops and deletes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "testsupport/child_process.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include "winrt/winsvc.h"

namespace {

using testsupport::RunProcess;
namespace fs = std::filesystem;

// Both paths come from the build. The second program is a helper that ends with the code given
// after "plain", so "plain 5" exits with 5.
const std::string kProgram = std::string(TALVEX_BIN_DIR) + "/TxInstNT";
const std::string kExitCode = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_exitcode";

// Gives each test its own Windows instance with a running service manager and the service freshly
// installed by the real program. The tests then talk to it only through the registry, the service
// functions and the files its commands create.
class TxInstServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(win_.StartScm());
        auto install = RunProcess({kProgram, "/install"});
        ASSERT_EQ(install.exitCode, 0);
        ASSERT_EQ(install.output, "Talvex Installation Tool installation successful.\n");
    }
    // Creates the key if needed and stores both commands with their terminating null, hence size()
    // + 1. Status is deleted so that RunService can't mistake a value left by an earlier run for a
    // new one.
    void SetCommands(const std::string& first, const std::string& second) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvex\\Installation", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (auto [name, value] : {std::pair{"Execute", first}, std::pair{"Execute2", second}})
            RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        RegDeleteValueA(key, "Status");
        RegCloseKey(key);
    }
    std::string Value(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvex\\Installation", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return "<no key>";
        char value[1024] = {};
        DWORD size = sizeof value, type = 0;
        LSTATUS r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? std::string(value) : "<none>";
    }
    // Starts the service and waits until it has stopped again; the Status values seen meanwhile.
    std::vector<std::string> RunService() {
        // Polls Status until the service manager reports the service stopped. A status that comes
        // and goes between two polls is not seen, so a test can rely on the order of the list but
        // not on its being complete.
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceA(manager, "TxInstNT", SERVICE_ALL_ACCESS);
        std::vector<std::string> seen;
        EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
        SERVICE_STATUS status{};
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            std::string now = Value("Status");
            // Adds a value only when it differs from the last one, so a status that lasts for many
            // polls is listed once.
            if (now != "<none>" && (seen.empty() || seen.back() != now))
                seen.push_back(now);
            return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
        }));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return seen;
    }
    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"txinst"};
};

TEST_F(TxInstServiceTest, BothCommandsRunAndTheStatusEndsComplete) {
    const std::string first = dir_ / "first", second = dir_ / "second with blank";
    // The quotes are part of the stored command. Without them touch would get three names and
    // create three files, and the check for the full name would fail.
    SetCommands("/usr/bin/touch " + first, "/usr/bin/touch \"" + second + "\"");
    std::vector<std::string> seen = RunService();
    EXPECT_EQ(Value("Status"), "Complete");
    EXPECT_EQ(Value("Info"), "");
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second)) << "the second command's quoted word is one argument";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Complete");

    // The output is compared whole: any "Stopping service" text before it would show that a stop
    // had been accepted.
    auto remove = RunProcess({kProgram, "/REMOVE"});
    EXPECT_EQ(remove.output, "Service was removed successfully.\n")
        << "a stopped service is not stopped again";
    auto again = RunProcess({kProgram, "/REMOVE"});
    EXPECT_EQ(again.output, "Unable to open service.\n");
}

TEST_F(TxInstServiceTest, AFirstCommandExitingFiveStopsTheSequence) {
    const std::string second = dir_ / "second";
    SetCommands(kExitCode + " plain 5", "/usr/bin/touch " + second);
    RunService();
    EXPECT_EQ(Value("Status"), "Failed");
    // The text is the step "exit code 5" followed by the system's message for error 5, which
    // brings its own line end.
    EXPECT_EQ(Value("Info"), "Error exit code 5: Access is denied.\r\n");
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(TxInstServiceTest, ARegistryStoreOthersMayWriteRunsNothing) {
    const std::string first = dir_ / "first";
    // Both commands touch the same file, so its absence shows that neither ran.
    SetCommands("/usr/bin/touch " + first, "/usr/bin/touch " + first);
    const std::string store = win_.Path("registry.db");
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    // Adds write permission for others to the store's existing mode. The mode is put back after
    // the run, before the results are read.
    ASSERT_EQ(::chmod(store.c_str(), st.st_mode | S_IWOTH), 0);
    RunService();
    ::chmod(store.c_str(), st.st_mode);
    EXPECT_EQ(Value("Status"), "Failed");
    EXPECT_NE(Value("Info").find("can be written by others than its owner"), std::string::npos)
        << Value("Info");
    EXPECT_FALSE(fs::exists(first));
}

} // namespace
