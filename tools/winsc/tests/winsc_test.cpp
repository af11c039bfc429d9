// winsc against the root's winscm: a demand-start service installed, started, given a user code,
// queried, stopped and deleted, each step's line read for its state.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"

namespace {

// Exit code and captured output of one winsc run, in the member order that the brace return in
// Winsc fills.
struct WinscRun {
    int code;
    std::string out;
};

// Puts the program and its root in front of the given arguments, so {"query", "Probe"} runs as
// winsc --root <root> query Probe and reaches the winscm of this test's root.
WinscRun Winsc(const testsupport::WinInstance& root, std::vector<std::string> args) {
    args.insert(args.begin(), {std::string(TALVEX_BIN_DIR) + "/winsc", "--root", root.Root()});
    testsupport::ProcessResult r = testsupport::RunProcess(args);
    return {r.exitCode, r.output};
}

TEST(WinscTest, AServiceIsInstalledStartedControlledStoppedAndDeleted) {
    testsupport::WinInstance root;
    ASSERT_TRUE(root.StartScm());
    std::string program = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_service";
    // The steps share one root and build on each other, so their order matters: the second install
    // fails because the first one succeeded, and the last start fails because Probe was deleted.
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string out;
    } steps[] = {
        {{"query", "Probe"}, 1, "winsc: opening the service failed (1060)\n"},
        {{"install", "Probe", program}, 0, "Probe installed\n"},
        {{"install", "Probe", program}, 1, "winsc: install failed (1073)\n"},
        {{"query", "Probe"}, 0, "Probe STOPPED exit 0\n"},
        {{"start", "Probe", "one"}, 0, "Probe RUNNING\n"},
        {{"control", "Probe", "130"}, 0, "Probe RUNNING\n"},
        {{"control", "Probe", "12"}, 2, "usage: winsc"},
        {{"stop", "Probe"}, 0, "Probe STOPPED exit 0\n"},
        {{"delete", "Probe"}, 0, "Probe deleted\n"},
        {{"start", "Probe"}, 1, "winsc: opening the service failed (1060)\n"},
    };
    for (const Step& s : steps) {
        WinscRun r = Winsc(root, s.args);
        EXPECT_EQ(r.code, s.code) << s.args[0] << ": " << r.out;
        // Only the beginning is compared here, because the usage text goes on after "usage:
        // winsc". Successful steps must match in full below.
        EXPECT_EQ(r.out.substr(0, s.out.size()), s.out) << s.args[0];
        if (s.code == 0) {
            EXPECT_EQ(r.out, s.out) << s.args[0];
        }
    }
    std::ifstream controls(root.Path("controls"));
    std::stringstream text;
    text << controls.rdbuf();
    // Code 12 is missing since winsc refuses anything outside 128 to 255 before it calls the
    // service; the 1 is the stop control.
    EXPECT_EQ(text.str(), "130\n1\n");
}

} // namespace
