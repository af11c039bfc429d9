// alertclient through KVEventU: starting the alert configuration program for a server (a recording
// program in its place) with the switches each export gives, and a server name that would add
// switches of its own refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "alerting/eventclient/src/client_config.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

// Each test runs the built alertclient as a process of its own and compares the last line it
// prints, then looks at what the call left behind: the arguments a recording program noted,
// registry values or saved pictures. Test and tool share the temporary Windows-side root that the
// fixture holds, so keys written here before a run are seen by the tool, and what the tool stored
// can be read back afterwards. Dialogs are worked through TALVEX_UI_COMMANDS, set with
// /usr/bin/env so that it holds for a single run.
const std::string kTool = std::string(TALVEX_BIN_DIR) + "/alertclient";

// The tool's own answer: its last line (the toolkit may warn before it).
std::string LastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // For a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    // Only newlines were cut, so a trailing space, as after an empty name, stays.
    return text.substr(text.rfind('\n') + 1);
}

class AlertClientTest : public ::testing::Test {
  protected:
    // The recording program is copied under the name AlvCnfg, and szInstallDir names its
    // directory, so the library starts the copy in place of the real configuration program.
    void SetUp() override {
        std::filesystem::copy_file(std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_showargs",
                                   dir_.Path("AlvCnfg"));
        // Set in the test process and inherited down to the recording program, which learns from
        // it where to write.
        setenv("SHOWARGS_FILE", record_.c_str(), 1);
        // Lets the dialogs open on a machine without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating zero, which belongs to a REG_SZ value.
        RegSetValueExA(key, "szInstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir_.Path().c_str()),
                       static_cast<DWORD>(dir_.Path().size() + 1));
        RegCloseKey(key);
    }
    void TearDown() override { unsetenv("SHOWARGS_FILE"); }

    // The arguments the recording program was started with.
    std::vector<std::string> Recorded() {
        // The configuration program is a process apart from the tool, so its file may appear only
        // after the tool has ended. When it does not come within the 30 seconds WaitUntil allows
        // by default, the list is empty and the caller's comparison fails.
        std::vector<std::string> args;
        if (!testsupport::WaitUntil([&] { return std::filesystem::exists(record_); }))
            return args;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("arg ", 0) == 0)
                args.push_back(line.substr(4));
        // Removed so that the next case waits for its own file and does not read this one again.
        std::filesystem::remove(record_);
        return args;
    }

    testsupport::WinInstance win_;
    testsupport::TempDir dir_;
    // Built from dir_, so it must stay declared after it.
    std::string record_ = dir_.Path("args.txt");
};

TEST_F(AlertClientTest, ExportsStartTheConfigurationProgramForTheServer) {
    // The second row shows a share path cut down to its server, "\\SRV2\share" to "SRV2"; the
    // third shows a name of 20 letters cut to its first 15, A to O.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> recorded;
    } cases[] = {
        {{"--app", "4", "configure-server", "SRV2"}, {"/SERVER", "SRV2"}},
        {{"--app", "4", "configure-server", "\\\\SRV2\\share"}, {"/SERVER", "SRV2"}},
        {{"--app", "4", "messages", "ABCDEFGHIJKLMNOPQRST"}, {"/SERVER", "ABCDEFGHIJKLMNO", "/EDITMESSAGE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv{kTool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = testsupport::RunProcess(argv);
        EXPECT_EQ(LastLine(run.output), "result 0");
        // The whole list is compared, so an additional or reordered switch fails as well.
        EXPECT_EQ(Recorded(), c.recorded);
    }
}

TEST_F(AlertClientTest, AServerNameWithAQuoteIsRefused) {
    // Put unescaped between quotes on a command line, this name would close the quotes after SRV
    // and leave /REGIN standing as a switch of its own.
    auto run = testsupport::RunProcess({"/usr/bin/env", "TALVEX_UI_MESSAGEBOX=ok", kTool, "--app", "4",
                                        "configure-server", "SRV\" /REGIN \"x"});
    // The box (in the library's default language, German) tells why: ERROR_INVALID_NAME.  Nobody
    // answers it here, so its text goes to standard error.
    EXPECT_NE(run.output.find("konnte nicht gestartet werden, GetLastError = 0x7B"), std::string::npos)
        << run.output;
    EXPECT_EQ(LastLine(run.output), "result 1");
    // Looked at directly, since Recorded would wait out its full time-out for a file that must not
    // come.
    EXPECT_FALSE(std::filesystem::exists(record_));
}

} // namespace

namespace {

TEST_F(AlertClientTest, TheClientDialogSwitchesTheApplicationToTheFolderAndWritesIt) {
    // Selects the application for ReadConfig in this process; the tool selects the same one for
    // itself through --app 4.
    ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
    kveventu::AlertClientConfig before;
    ASSERT_TRUE(kveventu::ReadConfig(nullptr, before));
    // The stored type must differ from the folder at the start, or the change checked below would
    // prove nothing.
    ASSERT_EQ(before.alertType, kveventu::kAlertServer);
    const std::string shots = dir_.Path("shots");
    // Presses 1015, which chooses the folder, and then 1, which is OK and stores it.
    auto run = testsupport::RunProcess({"/usr/bin/env", "TALVEX_UI_COMMANDS=1015,1",
                                        "TALVEX_UI_SNAPSHOT_DIR=" + shots, kTool, "--app", "4", "client"});
    EXPECT_EQ(LastLine(run.output), "result 0") << run.output;
    kveventu::AlertClientConfig after;
    ASSERT_TRUE(kveventu::ReadConfig(nullptr, after));
    EXPECT_EQ(after.alertType, kveventu::kAlertFolder);
    // Cancel keeps what is stored.
    run =
        testsupport::RunProcess({"/usr/bin/env", "TALVEX_UI_COMMANDS=1018,2", kTool, "--app", "4", "client"});
    // A cancelled dialog comes back as 13, so a caller can tell it from a stored one.
    EXPECT_EQ(LastLine(run.output), "result 13") << run.output;
    ASSERT_TRUE(kveventu::ReadConfig(nullptr, after));
    EXPECT_EQ(after.alertType, kveventu::kAlertFolder);
    // The pictures come from the first run, as the second names no picture directory.
    EXPECT_FALSE(std::filesystem::is_empty(shots));
}

} // namespace

namespace {

TEST_F(AlertClientTest, SelectingADestinationByNameBrowsesTheKnownComputers) {
    // A directory under computers/ is enough to make a computer known to the browser.
    std::filesystem::create_directories(win_.Path("computers/SRV2"));
    std::filesystem::create_directories(win_.Path("computers/alpha"));
    // By byte value "SRV2" would come before "alpha" ("S" is 0x53, "a" is 0x61), so the first row
    // holds only when case is ignored. The last row presses nothing: with an empty list the script
    // starts no timer, and the call has to return without a dialog.
    struct Case {
        std::string commands, mode, answer;
    } cases[] = {
        {"1", "0", "result 0 mode 0 name \\\\alpha"}, // the first, sorted without regard to case
        {"2", "0", "result 1 mode 0 name "},
        {"", "1", "result 11 mode 0 name "}, // nothing published
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands + "/" + c.mode);
        auto run = testsupport::RunProcess(
            {"/usr/bin/env", "TALVEX_UI_COMMANDS=" + c.commands, kTool, "select-destination", c.mode});
        EXPECT_EQ(LastLine(run.output + "\n"), c.answer) << run.output;
    }
}

TEST_F(AlertClientTest, SelectingADestinationInTheDirectoryGivesAPublishedLogicalName) {
    HKEY published = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\DirLookup\\Published", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &published, nullptr),
              ERROR_SUCCESS);
    // The value's name is the logical name that the selection returns, not its data. 13 is the 12
    // characters of "ALVMAIN.corp" and the terminating zero.
    RegSetValueExA(published, "Main office", 0, REG_SZ, reinterpret_cast<const BYTE*>("ALVMAIN.corp"), 13);
    RegCloseKey(published);
    // Cancelling here gives 11 and sets the mode back to 0, the same answer as when nothing is
    // published, whereas cancelling the choice by name gives 1.
    struct Case {
        std::string commands, mode, answer;
    } cases[] = {
        {"1", "1", "result 0 mode 1 name Main office"},
        {"2", "1", "result 11 mode 0 name "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands + "/" + c.mode);
        auto run = testsupport::RunProcess(
            {"/usr/bin/env", "TALVEX_UI_COMMANDS=" + c.commands, kTool, "select-destination", c.mode});
        EXPECT_EQ(LastLine(run.output + "\n"), c.answer) << run.output;
    }
}

} // namespace

namespace {

TEST_F(AlertClientTest, TheAlertingProductsMessagesOpenInTheEditorOnTheFolderOfItsResourceDirectory) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "szResourceDir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Alv\\Res0901\\"), 15);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901\\1804", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The description is the only value stored beforehand, so Enabled and Severity can be there
    // later only because the editor wrote them. The event's key lies under 0901, the digits that
    // end the resource directory's name.
    RegSetValueExA(key, "SHORTDESCRIPT", 0, REG_SZ, reinterpret_cast<const BYTE*>("Virus found"), 12);
    RegCloseKey(key);

    const std::string shots = dir_.Path("shots");
    auto run = testsupport::RunProcess({"/usr/bin/env", "TALVEX_UI_COMMANDS=1",
                                        "TALVEX_UI_SNAPSHOT_DIR=" + shots, kTool, "--app", "9", "messages"});
    EXPECT_EQ(LastLine(run.output), "result 0") << run.output;
    // OK wrote every value of the event, the absent ones with their defaults.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901\\1804", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD enabled = 0, severity = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Enabled", nullptr, nullptr, reinterpret_cast<LPBYTE>(&enabled), &size),
              ERROR_SUCCESS);
    // The query overwrites the size with the length it found, so it is set again before the next
    // one.
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Severity", nullptr, nullptr, reinterpret_cast<LPBYTE>(&severity), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Both variables started at 0, so a 1 must have come from the registry.
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(severity, 1u);
    EXPECT_FALSE(std::filesystem::is_empty(shots));
}

} // namespace
