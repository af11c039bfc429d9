// The product type and suite flags of the extended version record, from ProductOptions and the
// terminal-server switch, the comparisons of VerifyVersionInfoW, and the terminal-server calls of
// this computer's console session (also as WTSAPI32 and kernel32 exports).
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"
#include "winrt/sysinfo.h"
#include "winrt/winuser.h"
#include "winrt/wtsapi32.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks what the version and terminal-server calls report for a temporary instance root. The
// inputs are the ProductOptions key, written by SetOptions, and the variable
// TALVEX_TERMINAL_SERVER, which belongs to the whole process and is therefore cleared both before
// and after each test. Version and Terminal ask for the same suite flags in two ways, by reading
// the record and by comparing against it. Query and Sessions turn the WTS answers into plain
// strings and free the buffers, while Shown takes the place of the message box and leaves its text
// in g_shown.
class ProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TALVEX_TERMINAL_SERVER");
        WinRtSetRoot(root_.Path().c_str());
    }
    void TearDown() override {
        unsetenv("TALVEX_TERMINAL_SERVER");
        WinRtSetRoot(nullptr);
    }
    // The suites string must carry its own terminators: a REG_MULTI_SZ ends each entry with a NUL
    // and the list with one more. A failing ASSERT leaves only this helper, and the calling test
    // goes on.
    static void SetOptions(const char* type, const std::u16string& suites) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the closing NUL: "ServerNT" is written as 9 bytes.
        RegSetValueExA(key, "ProductType", 0, REG_SZ, reinterpret_cast<const BYTE*>(type),
                       static_cast<DWORD>(std::string(type).size() + 1));
        // The size is in bytes, two for each UTF-16 unit, so 28 units make 56.
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"ProductSuite"), 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(suites.data()), static_cast<DWORD>(suites.size() * 2));
        RegCloseKey(key);
    }
    static OSVERSIONINFOEXW Version() {
        OSVERSIONINFOEXW info{};
        // The size tells GetVersionExW which record it has been given; only the extended one has
        // the product type and suites.
        info.dwOSVersionInfoSize = sizeof info;
        EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
        return info;
    }
    static bool Terminal() {
        OSVERSIONINFOEXW want{};
        want.dwOSVersionInfoSize = sizeof want;
        want.wSuiteMask = VER_SUITE_TERMINAL;
        // VER_AND holds only when every suite bit in want is set on the system.
        return VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_AND));
    }

    testsupport::TempDir root_;
};

TEST_F(ProductTest, ProductTypeAndSuitesComeFromProductOptions) {
    // Nothing has been written to ProductOptions yet, so these are the defaults for an empty
    // registry.
    OSVERSIONINFOEXW plain = Version();
    EXPECT_EQ(plain.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(plain.wSuiteMask, 0);
    EXPECT_FALSE(Terminal());
    // A comparison that simply does not hold is reported with this error, unlike a badly formed
    // call, which gives ERROR_BAD_ARGUMENTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));

    // The length is given because the literal contains NULs: 10 + 1 for the first name, 15 + 1 for
    // the second and 1 to end the list make 28.
    SetOptions("ServerNT", std::u16string(u"Enterprise\0Terminal Server\0\0", 28));
    OSVERSIONINFOEXW server = Version();
    EXPECT_EQ(server.wProductType, VER_NT_SERVER);
    EXPECT_EQ(server.wSuiteMask, VER_SUITE_ENTERPRISE | VER_SUITE_TERMINAL);
    EXPECT_TRUE(Terminal());

    // A single NUL is an empty list. It replaces the earlier suites, so the terminal flag must go
    // away.
    SetOptions("LanmanNT", std::u16string(u"\0", 1));
    EXPECT_EQ(Version().wProductType, VER_NT_DOMAIN_CONTROLLER);
    EXPECT_FALSE(Terminal());
    // The switch takes effect on the next call, without setting the root again.
    setenv("TALVEX_TERMINAL_SERVER", "1", 1);
    EXPECT_EQ(Version().wSuiteMask, VER_SUITE_TERMINAL) << "the switch stands for a terminal server";
    EXPECT_TRUE(Terminal());

    // The plain record is filled and nothing past it is touched.
    struct {
        OSVERSIONINFOW info;
        WORD guard;
    } small{};
    small.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // The guard lies directly behind the plain record, where the extended one continues, so
    // filling in too much would overwrite it.
    small.guard = 0xABCD;
    EXPECT_TRUE(GetVersionExW(&small.info));
    EXPECT_EQ(small.info.dwMajorVersion, 5u);
    EXPECT_EQ(small.guard, 0xABCD);
    // A size that fits neither record is refused.
    small.info.dwOSVersionInfoSize = 20;
    EXPECT_FALSE(GetVersionExW(&small.info));
}

TEST_F(ProductTest, VersionComparisons) {
    struct Case {
        DWORD major, minor;
        BYTE condition;
        BOOL expected;
    };
    // The condition reads "system against wanted", with the system at 5.1. The row 5.0 with
    // VER_GREATER shows why the fields must be joined: the majors are equal, so major alone would
    // fail, yet 5.1 is greater than 5.0.
    const Case cases[] = {
        {5, 1, VER_EQUAL, TRUE}, {5, 0, VER_GREATER_EQUAL, TRUE},  {5, 0, VER_GREATER, TRUE},
        {5, 2, VER_LESS, TRUE},  {6, 0, VER_GREATER_EQUAL, FALSE}, {5, 1, VER_LESS_EQUAL, TRUE},
        {4, 0, VER_LESS, FALSE},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOEXW want{};
        want.dwOSVersionInfoSize = sizeof want;
        want.dwMajorVersion = c.major;
        want.dwMinorVersion = c.minor;
        // Each call adds one field's condition to the mask passed in, so the second must start
        // from the first one's result.
        ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, c.condition);
        mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
        // 5.1 against major.minor as one number.
        EXPECT_EQ(VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION, mask) != 0, c.expected != 0)
            << c.major << "." << c.minor << " " << int(c.condition);
    }
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.wProductType = VER_NT_WORKSTATION;
    EXPECT_TRUE(
        VerifyVersionInfoW(&want, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_PRODUCT_TYPE, 0)) << "no condition for the field";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    // The switch gives only the terminal bit. VER_OR is content with one of the two wanted bits,
    // VER_AND needs both and fails.
    want.wSuiteMask = VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS;
    setenv("TALVEX_TERMINAL_SERVER", "1", 1);
    EXPECT_TRUE(VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_OR)));
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_AND)));
}

// A failure comes back as "error" and its code, so that one string comparison covers both
// outcomes.
std::string Query(DWORD session, WTS_INFO_CLASS infoClass) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, infoClass, &buffer, &bytes))
        return "error " + std::to_string(GetLastError());
    std::string text;
    // These two classes return a number in the buffer; the others asked for here return
    // NUL-terminated UTF-16, narrowed unit by unit, which suits ASCII only.
    if (infoClass == WTSSessionId || infoClass == WTSConnectState)
        text = std::to_string(*reinterpret_cast<DWORD*>(buffer));
    else
        for (const char16_t* p = reinterpret_cast<const char16_t*>(buffer); *p; ++p)
            text += static_cast<char>(*p);
    WTSFreeMemory(buffer);
    return text;
}

// Gives one line for each session: its id, station name and state number.
std::vector<std::string> Sessions() {
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    std::vector<std::string> lines;
    for (DWORD i = 0; i < count; ++i) {
        std::string station;
        for (const char16_t* p = reinterpret_cast<const char16_t*>(sessions[i].pWinStationName); *p; ++p)
            station += static_cast<char>(*p);
        lines.push_back(std::to_string(sessions[i].SessionId) + " " + station + " " +
                        std::to_string(sessions[i].State));
    }
    // The station names are reached through this block, so they are copied out before it is freed.
    WTSFreeMemory(sessions);
    return lines;
}

// A global, because the handler is a plain function with no argument to carry a context.
std::string g_shown;
int Shown(HWND, const char* text, const char* caption, UINT) {
    g_shown = std::string(caption) + ": " + text;
    return IDOK;
}

TEST_F(ProductTest, TheConsoleSessionAndItsListenerOnATerminalServer) {
    // State 0 is WTSActive, and 6, seen on the listener below, is WTSListen.
    EXPECT_EQ(Sessions(), std::vector<std::string>{"0 Console 0"});
    setenv("TALVEX_TERMINAL_SERVER", "1", 1);
    EXPECT_EQ(Sessions(), (std::vector<std::string>{"0 Console 0", "65536 RDP-Tcp 6"}));

    setenv("USERNAME", "admin", 1);
    EXPECT_EQ(Query(0, WTSUserName), "admin");
    EXPECT_EQ(Query(0, WTSWinStationName), "Console");
    EXPECT_EQ(Query(0, WTSClientName), "");
    EXPECT_EQ(Query(WTS_CURRENT_SESSION, WTSSessionId), "0");
    EXPECT_EQ(Query(65536, WTSConnectState), "6");
    // The listener exists but has no user, so the answer is an empty name and not an error as for
    // session 7.
    EXPECT_EQ(Query(65536, WTSUserName), "");
    EXPECT_EQ(Query(7, WTSUserName), "error 2");

    WinRtSetMessageBoxHandler(Shown);
    std::u16string title = u"Alert", text = u"Virus found";
    DWORD response = 0;
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 0, reinterpret_cast<LPWSTR>(title.data()),
                                static_cast<DWORD>(title.size() * 2), reinterpret_cast<LPWSTR>(text.data()),
                                static_cast<DWORD>(text.size() * 2), MB_OK, 0, &response, TRUE));
    EXPECT_EQ(g_shown, "Alert: Virus found");
    EXPECT_EQ(response, static_cast<DWORD>(IDOK));
    // 10 bytes are five UTF-16 units, which cuts "Virus found" to "Virus". Without waiting the
    // response is IDASYNC, but the handler has already run when the call returns.
    EXPECT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 0, reinterpret_cast<LPWSTR>(title.data()), 10,
                                reinterpret_cast<LPWSTR>(text.data()), 10, MB_OK, 0, &response, FALSE));
    EXPECT_EQ(g_shown, "Alert: Virus") << "the lengths count bytes";
    EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));
    EXPECT_FALSE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, 65536, reinterpret_cast<LPWSTR>(title.data()), 10,
                                 reinterpret_cast<LPWSTR>(text.data()), 10, MB_OK, 0, &response, TRUE));
    WinRtSetMessageBoxHandler(nullptr);

    // Starts at a value that is not the expected one, so that a call which wrote nothing would be
    // noticed.
    DWORD session = 99;
    EXPECT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(getpid()), &session));
    EXPECT_EQ(session, 0u);
    // Far above the pids Linux hands out, so no such process exists.
    EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session));
}

TEST_F(ProductTest, TheCallsAreExportsOfWtsapi32AndKernel32) {
    HMODULE wts = LoadLibraryW(reinterpret_cast<LPCWSTR>(u"WTSAPI32.DLL"));
    ASSERT_NE(wts, nullptr);
    for (const char* name :
         {"WTSFreeMemory", "WTSSendMessageW", "WTSQuerySessionInformationW", "WTSEnumerateSessionsW"})
        EXPECT_NE(GetProcAddress(wts, name), nullptr) << name;
    EXPECT_TRUE(FreeLibrary(wts));
    // GetModuleHandleW takes no reference, so unlike wts this handle is not freed.
    HMODULE kernel = GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"kernel32"));
    ASSERT_NE(kernel, nullptr);
    auto toSession =
        reinterpret_cast<BOOL (*)(DWORD, DWORD*)>(GetProcAddress(kernel, "ProcessIdToSessionId"));
    ASSERT_NE(toSession, nullptr);
    DWORD session = 5;
    EXPECT_TRUE(toSession(static_cast<DWORD>(getpid()), &session));
    EXPECT_EQ(session, 0u);
}

} // namespace
