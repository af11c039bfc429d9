// The event-type mask, the run-log file and state texts written by other programs.
#include <gtest/gtest.h>

#include "streamupdate/src/run_log.h"
#include "streamupdate/src/state_store.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/update_site.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace flowupd {
namespace {

TEST(RunLog, EventLogLevelChoosesTheTypesWritten) {
    struct Case {
        std::optional<uint32_t> level;
        std::vector<uint32_t> written;
    } cases[] = {{std::nullopt, {5003, 5004}}, {4, {5007}}, {0, {}}, {7, {5003, 5004, 5007}}};
    for (const auto& c : cases) {
        testsupport::WinInstance win;
        if (c.level)
            WriteStateDword(kConfigSubkey, "EventLogLevel", *c.level);
        ReportEvent("App", kEventError, 5003, "archive");
        ReportEvent("App", kEventWarning, 5004, "Read");
        ReportEvent("App", kEventInformation, 5007, "App", "item", "3");
        std::vector<uint32_t> ids;
        for (const auto& line : testsupport::EventLogLines(win.Root()))
            for (uint32_t id : {5003u, 5004u, 5007u})
                if (line.find("Talvex Streaming Updates " + std::to_string(id) + " 2:") != std::string::npos)
                    ids.push_back(id);
        EXPECT_EQ(ids, c.written) << (c.level ? std::to_string(*c.level) : "missing");
    }
}

TEST(RunLog, LinesGoToTheLogFileWithCarriageReturns) {
    testsupport::WinInstance win;
    testsupport::TempDir dir("flowupd-log");
    SetVerbosity(0);
    WriteRunLog("not logged anywhere");
    WriteStateString(kConfigSubkey, "log", dir / "no/such/dir/run.log");
    WriteRunLog("passed over");
    WriteStateString(kConfigSubkey, "log", dir / "run.log");
    WriteRunLog("one");
    WriteRunLog("  two 2");
    EXPECT_EQ(testsupport::ReadWholeFile(dir / "run.log"), "one\r\n  two 2\r\n");
}

TEST(StateStore, TextsWithAndWithoutTerminator) {
    testsupport::WinInstance win;
    ASSERT_TRUE(WriteStateString("App", "ruleVer", "7.1"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvex\\Talvex Streaming Updates\\App", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "ruleVer", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u); // stored without a terminating zero
    const char withZero[] = "C:\\rules";
    RegSetValueExA(key, "P:other", 0, REG_SZ, reinterpret_cast<const BYTE*>(withZero), sizeof withZero);
    const DWORD number = 42;
    RegSetValueExA(key, "Polled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegSetValueExA(key, "blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    std::string text = "unchanged";
    EXPECT_TRUE(ReadStateString("App", "ruleVer", text));
    EXPECT_EQ(text, "7.1");
    EXPECT_TRUE(ReadStateString("App", "P:other", text));
    EXPECT_EQ(text, "C:\\rules");
    EXPECT_TRUE(ReadStateString("App", "Polled", text));
    EXPECT_EQ(text, "42");
    text = "unchanged";
    EXPECT_FALSE(ReadStateString("App", "blob", text));
    EXPECT_FALSE(ReadStateString("App", "missing", text));
    EXPECT_FALSE(ReadStateString("NoSuchApp", "ruleVer", text));
    EXPECT_EQ(text, "unchanged");
    uint32_t value = 0;
    EXPECT_FALSE(ReadStateDword("App", "ruleVer", value));
    EXPECT_TRUE(ReadStateDword("App", "Polled", value));
    EXPECT_EQ(value, 42u);
}

} // namespace
} // namespace flowupd
