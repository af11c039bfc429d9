// The event-log report, impersonating the desktop shell's user and the operating-system tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include "alerting/common/include/alvsystem.h"
#include "testsupport/event_log.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/eventlog.h"
#include "winrt/registry.h"
#include "winrt/securitybase.h"
#include "winrt/tlhelp32.h"

namespace {

// Tests the helpers that deal with the system around the alerting code, using registry values and
// processes of a test instance. A link named EXPLORER.EXE plays the shell; it has to be running
// and listed before impersonation can succeed. Each impersonation is checked both by its result
// and by the state of the thread, and is then reverted so that the next check starts clean. Two
// further tests read back a reported event and vary the product type.
const char* kWinlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The size includes the string's terminator, so this suits string types and not a REG_DWORD.
void SetMachineValue(const char* key, const char* name, DWORD type, const std::string& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// The comparison is exact, case included, unlike the match of the Shell value tested below.
bool Listed(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        found = found || name == entry.szExeFile;
    CloseHandle(snapshot);
    return found;
}

class AlertingSystemTest : public ::testing::Test {
  protected:
    // A running program called EXPLORER.EXE on the instance, standing for the desktop shell.
    void StartShell() {
        std::string link = win_.Path("EXPLORER.EXE");
        // The link's name becomes the process name, and cat without arguments keeps reading its
        // standard input instead of ending at once.
        std::filesystem::create_symlink("/bin/cat", link);
        win_.Start(link, {});
        // Starting is asynchronous; without the wait a test could look for the shell before it is
        // in the process list.
        ASSERT_TRUE(testsupport::WaitUntil([] { return Listed("EXPLORER.EXE"); }));
    }
    testsupport::WinInstance win_;
};

TEST_F(AlertingSystemTest, ShellUserIsImpersonatedOnlyWhenTheNameEqualsTheShellValue) {
    StartShell();
    struct Case {
        const char* shell; // null: no value
        bool impersonates;
    } cases[] = {
        {nullptr, true}, // "Explorer.exe", any case
        {"Explorer.exe", true},
        {"C:\\WINDOWS\\explorer.EXE", true},
        {"MyExplorer.exe", false},   // the running name is only a part of it
        {"EXPLORER.EXE.old", false}, // and here as well
        {"Explorer", false},
    };
    // The row without a value works only as the first one: nothing here deletes Shell, and each
    // later row overwrites it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell ? c.shell : "(no value)");
        if (c.shell)
            SetMachineValue(kWinlogon, "Shell", REG_SZ, c.shell);
        EXPECT_EQ(ImpersonateShellUser() != FALSE, c.impersonates);
        // The result alone could claim success, so the thread itself is asked as well.
        EXPECT_EQ(TalvexThreadImpersonates() != FALSE, c.impersonates);
        // Without this the impersonation would last into the next row and spoil those that expect
        // none.
        RevertToSelf();
    }
}

// A matching Shell value is not enough; a process of that name must be running.
TEST_F(AlertingSystemTest, NoShellRunningMeansNoImpersonation) {
    SetMachineValue(kWinlogon, "Shell", REG_SZ, "Explorer.exe");
    EXPECT_FALSE(ImpersonateShellUser());
    EXPECT_FALSE(TalvexThreadImpersonates());
}

// The kept shell process must be dropped when it ends or the Shell value names another program,
// and a shell started later must still be found.
TEST_F(AlertingSystemTest, AKeptShellUserFollowsTheShellEndingStartingAndBeingRenamed) {
    SetMachineValue(kWinlogon, "Shell", REG_SZ, "Explorer.exe");
    // One object serves all the steps, so what it keeps from one call is put to the test in the
    // next.
    ShellUser shell;
    auto impersonates = [&] {
        BOOL result = shell.Impersonate();
        EXPECT_EQ(result != FALSE, TalvexThreadImpersonates() != FALSE);
        RevertToSelf();
        return result != FALSE;
    };
    // This failed lookup must not be remembered, or the shell started next would not be found.
    EXPECT_FALSE(impersonates());
    StartShell();
    EXPECT_TRUE(testsupport::WaitUntil(impersonates));
    EXPECT_TRUE(impersonates());

    SetMachineValue(kWinlogon, "Shell", REG_SZ, "Other.exe");
    // The old shell is still running here; only the value has changed, and that must be enough to
    // stop using it.
    EXPECT_FALSE(impersonates());
    SetMachineValue(kWinlogon, "Shell", REG_SZ, "Explorer.exe");
    EXPECT_TRUE(impersonates());

    win_.EndAll();
    // Until the process has left the list, an impersonation could still rightly succeed.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !Listed("EXPLORER.EXE"); }));
    EXPECT_FALSE(impersonates());
}

TEST_F(AlertingSystemTest, ErrorReportCarriesSourceAndText) {
    ASSERT_TRUE(ReportAlertingError(reinterpret_cast<LPCWSTR>(u"Alvend Event Interface"),
                                    reinterpret_cast<LPCWSTR>(u"The alerting service is not running.")));
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, ALV_EVENT_MESSAGE_ID);
    EXPECT_EQ(record->type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(record->category, 0);
    EXPECT_EQ(record->source, u"Alvend Event Interface");
    // The text repeats the source, then a colon and a space, the message and two trailing spaces.
    EXPECT_EQ(record->firstString, u"Alvend Event Interface: The alerting service is not running.  ");
}

TEST_F(AlertingSystemTest, OperatingSystemTests) {
    EXPECT_TRUE(IsWindows2000OrLater());
    EXPECT_FALSE(IsNtBefore5());
    const char* options = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    // This has to come before the loop, which creates the value.
    EXPECT_FALSE(IsServerProduct()); // no value
    // The type must match a whole name: "Server" is only part of "ServerNT" and does not count.
    for (const auto& [type, server] : std::vector<std::pair<std::string, bool>>{
             {"WinNT", false}, {"ServerNT", true}, {"LanmanNT", true}, {"Server", false}}) {
        SetMachineValue(options, "ProductType", REG_SZ, type);
        EXPECT_EQ(IsServerProduct() != FALSE, server) << type;
    }
}

} // namespace
