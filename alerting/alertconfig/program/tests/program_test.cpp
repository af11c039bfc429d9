// The AlvCnfg program itself on a root: one instance per configured computer, and the transfers
// of the whole configuration without a window.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "alerting/alertconfig/src/config_keys.h"
#include "alerting/alertconfig/tests/registry_fixture.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/window_registry.h"

namespace {

using alvtest::GetText;
using alvtest::Narrow;
using alvtest::SetText;

// The tests start the built program as a separate process, so they can see it only through its
// windows, output, exit code, debug log and registry.
const std::string kProgram = TALVEX_BIN_DIR "/alertconfig/AlvCnfg";

class ProgramTest : public ::testing::Test {
  protected:
    // Sets up two configured computers: WS1, the local one, with install directory C:\Alv and one
    // Forward recipient, and SRV2 with only an install directory. The directory under computers is
    // created before connecting to SRV2's registry.
    void SetUp() override {
        testsupport::gui::App();
        SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                u"ComputerName", u"WS1");
        ASSERT_TRUE(win_.InstallAlerting());
        SetText(HKEY_LOCAL_MACHINE, alvcnfg::kCurrentVersionKey, u"szInstallDir", u"C:\\Alv");
        SetText(HKEY_LOCAL_MACHINE, alvcnfg::kCurrentVersionKey, u"szCentAlertDir", u"C:\\Alv\\central");
        SetText(HKEY_LOCAL_MACHINE, alvcnfg::kRecipientsKey, u"Recipient0",
                u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\LIVE\" ");
        SetText(HKEY_LOCAL_MACHINE, alvcnfg::kLocalComputerNameKey, u"ComputerName", u"WS1");
        std::filesystem::create_directories(win_.Path("computers/SRV2"));
        HKEY srv2 = nullptr;
        ASSERT_EQ(RegConnectRegistryW(alvtest::W(u"SRV2"), HKEY_LOCAL_MACHINE, &srv2), ERROR_SUCCESS);
        SetText(srv2, alvcnfg::kCurrentVersionKey, u"szInstallDir", u"D:\\Alv");
        RegCloseKey(srv2);
    }
    // piped: its standard output is read by the test (message boxes) instead of shared.
    testsupport::ChildProcess& Start(const std::vector<std::string>& args, bool piped = false) {
        testsupport::ChildOptions options =
            piped ? testsupport::ChildOptions() : testsupport::SharedStreams();
        // The offscreen platform lets the program run without a display, and the message box
        // setting lets it get past its boxes without a user.
        options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_MESSAGEBOX=ok"};
        return win_.Start(kProgram, args, options);
    }
    // Counts the configuration sheets by window class. The sheets belong to child processes, so
    // the count covers every running instance and not this process alone.
    size_t ConfigWindows() {
        size_t count = 0;
        for (const talvexui::WindowRecord& w : talvexui::windows::List())
            count += w.className == "TxAlvendConfig";
        return count;
    }
    // Returns the whole log as text, or an empty string when there is no log file, so a failed
    // search shows up as an ordinary test failure.
    std::string DebugLog() {
        std::ifstream in(win_.Path("debug.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    testsupport::WinInstance win_;
};

TEST_F(ProgramTest, ASecondStartForTheSameComputerBringsTheFirstForwardAndEnds) {
    testsupport::ChildProcess& first = Start({"/SERVER", "SRV2"});
    // The second start must come after the first sheet is registered; otherwise there might be no
    // window yet to bring forward.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ConfigWindows() == 1; }, 20000));
    // The name is given in lower case on purpose: srv2 and SRV2 must count as the same computer.
    testsupport::ChildProcess& again = Start({"/SERVER", "srv2"});
    EXPECT_EQ(again.WaitFor(std::chrono::seconds(20)), std::optional<int>(0));
    EXPECT_NE(DebugLog().find("AlvCnfg: another start for SRV2, the sheet comes to the front"),
              std::string::npos)
        << DebugLog();
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(ConfigWindows(), 1u);
    // One for this computer runs beside it.
    testsupport::ChildProcess& local = Start({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return ConfigWindows() == 2; }, 20000));
    EXPECT_TRUE(local.Running());
    EXPECT_TRUE(first.Running());
}

TEST_F(ProgramTest, TransfersWithoutAWindow) {
    // Snapshot of the live configuration, compared after the export to prove that exporting only
    // reads it.
    auto live = alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey);
    EXPECT_EQ(Start({"/REGOUT", "SOFTWARE\\Out", "/FLUSHSETTINGS"}).WaitFor(std::chrono::seconds(20)),
              std::optional<int>(0));
    // The export replaces the install directory by a placeholder: with szInstallDir C:\Alv, the
    // value C:\Alv\central is written as the placeholder followed by \central. The import below
    // turns it back into the local path.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\CurrentVersion", u"szCentAlertDir")),
              "`|'~\\central");
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey), live);
    EXPECT_EQ(ConfigWindows(), 0u);

    // The prepared key of computer OLD comes in bound to this computer.
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\LocalComputerName", u"ComputerName", u"OLD");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\Recipients", u"Recipient0",
            u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\OLD\" ");
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\Recipients", u"Recipient1",
            u" Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" Subject:\"\\\\OLD\" ");
    EXPECT_EQ(Start({"/REGIN", "SOFTWARE\\Out", "/FLUSHSETTINGS"}).WaitFor(std::chrono::seconds(20)),
              std::optional<int>(0));
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, alvcnfg::kCurrentVersionKey, u"szCentAlertDir")),
              "C:\\Alv\\central");
    // Only the Forward address naming the old computer is rebound, from \\OLD to \\WS1. The same
    // text in the e-mail subject must survive, which shows that the import does not replace
    // blindly.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, alvcnfg::kRecipientsKey, u"Recipient0")),
              " Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\WS1\" ");
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, alvcnfg::kRecipientsKey, u"Recipient1")),
              " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" Subject:\"\\\\OLD\" ");
}

// A configuration this user may not change: without write access to its CurrentVersion key the
// program says so and shows no sheet; an import into a live key it may not change is refused
// before anything of the live configuration goes.  Both end with message 1037.
TEST_F(ProgramTest, WhatCannotBeWrittenEndsItWith1037AndLeavesTheConfiguration) {
    // The prepared recipient \\OUT differs from the live \\LIVE, so an import that got through
    // would be visible in Recipient0.
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\Recipients", u"Recipient0",
            u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\OUT\" ");
    const struct {
        const char16_t* readOnly;
        std::vector<std::string> args;
    } cases[] = {
        {alvcnfg::kCurrentVersionKey, {}},
        {alvcnfg::kCurrentVersionKey, {"/SERVER", "ws1"}},
        {alvcnfg::kRecipientsKey, {"/REGIN", "SOFTWARE\\Out"}},
        {alvcnfg::kRecipientsKey, {"/REGIN", "SOFTWARE\\Out", "/FLUSHSETTINGS"}},
    };
    // The first two cases block the sheet, once for the default target and once for the local
    // computer named in lower case; the other two block an import, with and without
    // /FLUSHSETTINGS.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, alvtest::W(c.readOnly), 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        ASSERT_EQ(WinRtSetRegKeyReadOnly(key, nullptr, TRUE), ERROR_SUCCESS);
        auto live = alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey);
        // Piped output is needed here because the message box text is read from the program's
        // standard output.
        testsupport::ChildProcess& program = Start(c.args, true);
        EXPECT_EQ(program.ReadUntil("messagebox:"),
                  "messagebox: The alert configuration cannot be changed: the configuration key of the "
                  "alerting service cannot be written.");
        // The refusal still ends with exit code 0, so a caller cannot tell it from success by the
        // code; the message is what marks it.
        EXPECT_EQ(program.WaitFor(std::chrono::seconds(20)), std::optional<int>(0));
        EXPECT_EQ(ConfigWindows(), 0u);
        EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey), live);
        EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, alvcnfg::kRecipientsKey, u"Recipient0")),
                  " Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\LIVE\" ");
        // Write access has to come back before the next case, or that case could be refused
        // because of this key instead of its own.
        ASSERT_EQ(WinRtSetRegKeyReadOnly(key, nullptr, FALSE), ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

// An event client without EVENT_EVT_EnableAlternateRegistry ends the program with 1050.
TEST_F(ProgramTest, AnIncompleteEventClientEndsItWith1050) {
    std::string dir = win_.Path("platform");
    std::filesystem::create_directories(dir);
    // The directory pairs the regular KVUTILU with a partial KVEventU, so the event client is the
    // only library that differs from a normal start.
    std::filesystem::create_symlink(PLATFORM_DIR "/KVUTILU.so", dir + "/KVUTILU.so");
    std::filesystem::create_symlink(PARTIAL_DIR "/event/KVEventU.so", dir + "/KVEventU.so");
    testsupport::ChildOptions options;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_MESSAGEBOX=ok", "KVG_DEBUGCORE=" + dir};
    // Calls win_.Start directly because the fixture's Start sets its own environment and could not
    // pass KVG_DEBUGCORE. The default options keep the output readable for ReadUntil.
    testsupport::ChildProcess& program = win_.Start(kProgram, {}, options);
    std::string line = program.ReadUntil("messagebox:");
    EXPECT_EQ(program.WaitFor(std::chrono::seconds(20)), std::optional<int>(0));
    EXPECT_NE(line.find("alerting"), std::string::npos) << line; // string 1050 names the libraries
    EXPECT_EQ(ConfigWindows(), 0u);
    EXPECT_NE(DebugLog().find("Error Code is: 0xe"), std::string::npos) << DebugLog();
}

} // namespace
