// VirPopup as a program: three processes give one window whose rows are their notifications, newest
// first; a message that lacks a name shows "<Unknown>" for it; without either variable the
// missing-variables box is shown and no window opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

const std::string kProgram = std::string(TALVEX_BIN_DIR) + "/virpopup/VirPopup";

class VirPopupProgramTest : public ::testing::Test {
  protected:
    // Builds an env command line in the order env demands: options, assignments, then the program.
    // The two -u options remove values inherited from the test's own environment, so a variable is
    // set only when the caller passes it.
    std::vector<std::string> Command(const std::vector<std::string>& variables,
                                     const std::string& commands = "") {
        std::vector<std::string> all = {"/usr/bin/env",
                                        "-u",
                                        "INFFILENAME",
                                        "-u",
                                        "VIRUSNAME",
                                        "QT_QPA_PLATFORM=offscreen",
                                        "TALVEX_UI_MESSAGEBOX=ok",
                                        "TALVEX_UI_SNAPSHOT_DIR=" + shots_,
                                        "LANG=en_US.UTF-8"};
        if (!commands.empty())
            all.push_back("TALVEX_UI_COMMANDS=" + commands);
        all.insert(all.end(), variables.begin(), variables.end());
        all.push_back(kProgram);
        return all;
    }
    // Must stay declared before shots_, whose initialiser calls win_.Path().
    testsupport::WinInstance win_;
    std::string shots_ = win_.Path("shots");
};

// The first process keeps running while the later ones come and go. Its first line is read before
// the second starts: the program prints that row only after creating the pipe and its listener, so
// the later instance has somewhere to send.
TEST_F(VirPopupProgramTest, LaterInstancesAddTheirRowsToTheFirstWindow) {
    std::vector<std::string> first = Command({"INFFILENAME=C:\\mail\\one.exe", "VIRUSNAME=EICAR-Test"});
    // The child takes the program and its arguments apart: first[0] is env, the rest are its
    // arguments.
    testsupport::ChildProcess window(first[0], std::vector<std::string>(first.begin() + 1, first.end()));
    EXPECT_EQ(window.ReadLine(), "rows 1: C:\\mail\\one.exe | EICAR-Test");
    auto second = testsupport::RunProcess(Command({"INFFILENAME=C:\\mail\\two.doc", "VIRUSNAME=W97M.Test"}));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(window.ReadLine(), "rows 2: C:\\mail\\two.doc | W97M.Test");
    // With INFFILENAME unset, the file text keeps the kUnknown value the program starts from, and
    // that travels through the pipe like any other text.
    auto third = testsupport::RunProcess(Command({"VIRUSNAME=Only.Virus"}));
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_EQ(window.ReadLine(), "rows 3: <Unknown> | Only.Virus");
    // The later instances opened no window of their own.
    EXPECT_EQ(second.output.find("rows"), std::string::npos);
    // Every added row prints a "rows" line, so its absence shows that the process added none to a
    // window of its own.
    EXPECT_EQ(third.output.find("rows"), std::string::npos);
}

TEST_F(VirPopupProgramTest, WithoutEitherVariableOnlyTheBoxIsShown) {
    struct Case {
        const char* preferred;
        std::string box;
    } cases[] = {
        {nullptr, "messagebox: VirPopup braucht INFFILENAME oder VIRUSNAME"}, // the first language found
        {"0901", "messagebox: VirPopup needs INFFILENAME or VIRUSNAME"},
    };
    // The order of the cases matters: the first runs before PreferredLanguage is written, and the
    // value then stays in place for the second.
    for (const auto& c : cases) {
        if (c.preferred) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components",
                                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            // The size counts the terminating zero: four digits and one byte more make 5.
            RegSetValueExA(key, "PreferredLanguage", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.preferred),
                           5);
            RegCloseKey(key);
        }
        // No variables are passed and env removes both, so the program ends at its message box,
        // before the mutex and the pipe.
        auto run = testsupport::RunProcess(Command({}));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.output.find(c.box), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("rows"), std::string::npos);
    }
}

} // namespace
