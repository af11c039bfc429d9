// VHXConfigWizard as a program offscreen: "/p" opens the programmers pane (its picture saved, Exit
// clicked by the session); without arguments, from a path holding "/p", it looks for the
// installation instead and, finding none, says so.
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    std::string output;
    int code = -1;
};

ProgramRun Start(const std::string& program, const std::vector<std::string>& args, const std::string& root) {
    testsupport::ChildOptions options;
    options.mergeErrors = true;
    options.setEnv = {"TALVEX_WINROOT=" + root,         "QT_QPA_PLATFORM=offscreen",
                      "TALVEX_UI_SNAPSHOT_DIR=" + root, "TALVEX_UI_MESSAGEBOX=ok",
                      "TALVEX_UI_COMMANDS=1",           "LANG=C"};
    testsupport::ChildProcess child(program, args, options);
    ProgramRun run;
    for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
        run.output += line + "\n";
    }
    run.code = child.Wait();
    return run;
}

TEST(ConfigWizardProgram, SlashPOpensThePaneAndAPathHoldingItDoesNot) {
    testsupport::TempDir root("cfgwizprog");
    const std::string program = std::string(TALVEX_BIN_DIR) + "/VHXConfigWizard";
    const ProgramRun pane = Start(program, {"/p"}, root.Path());
    EXPECT_EQ(pane.code, 0) << pane.output;
    EXPECT_EQ(pane.output.find("messagebox:"), std::string::npos) << pane.output;
    const QImage shot(QString::fromStdString(root.Path() + "/102.png"));
    EXPECT_TRUE(testsupport::gui::NonBlank(shot)) << "the programmers pane (template 102)";

    // The same program under a directory named "p": the path is not an argument.
    const std::string dir = root.Path() + "/p";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(program, dir + "/VHXConfigWizard");
    std::filesystem::remove(root.Path() + "/102.png");
    const ProgramRun wizard = Start(dir + "/VHXConfigWizard", {}, root.Path());
    EXPECT_EQ(wizard.code, 1) << wizard.output;
    EXPECT_NE(wizard.output.find("messagebox: Vorholt for Lotus Domino is not installed on your system!"),
              std::string::npos)
        << wizard.output;
    EXPECT_FALSE(std::filesystem::exists(root.Path() + "/102.png"));
}

} // namespace
