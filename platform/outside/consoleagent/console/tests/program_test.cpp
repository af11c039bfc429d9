// talvexconsole as a program, offscreen: --register writes the plug-in's key, with
// TALVEX_UI_SNAPSHOT_DIR it saves a picture of every node and prints the paths, and with
// TALVEX_CONSOLE_ENFORCE it enforces the values edited on a section's page.
#include "../../tests/av_console_instance.h"
#include "testsupport/child_process.h"
#include "testsupport/gui.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs the built talvexconsole as a child process and judges it by its exit code, its printed
// lines and what it leaves behind. Environment variables choose the mode and point the child at
// the test instance's data directory. The first test registers a plug-in and checks the node
// pictures; the second enforces scripted edits and reads the result back through an agent of its
// own.
TEST(ConsoleProgramTest, RegistersThePluginAndSavesAPictureOfEveryNode) {
    testsupport::gui::App();
    AvConsoleInstance av(false);
    ASSERT_TRUE(consoleagent::Agent::PluginIds().empty());
    const std::string program = std::string(TALVEX_BIN_DIR) + "/talvexconsole";
    testsupport::ChildProcess reg(program,
                                  {"--register", kAvPluginId, std::string(TALVEX_BIN_DIR) + "/vhSVAgnt.dll"});
    ASSERT_EQ(reg.Wait(), 0);
    // The key was written by the child process, so finding it from here shows that it was really
    // stored.
    EXPECT_EQ(consoleagent::Agent::PluginIds(), std::vector<std::string>{kAvPluginId});

    const std::string shots = av.Instance().dataDir() + "/shots";
    testsupport::ChildOptions options;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_SNAPSHOT_DIR=" + shots,
                      "TALVEX_CONSOLE_SERVER=Srv1", "TALVEX_CONSOLE_ROOT=" + av.Instance().dataDir()};
    testsupport::ChildProcess console(program, {}, options);
    std::vector<std::string> paths;
    // Reading ends at the first empty line. The text coder line is also printed, so only lines
    // with the 12-character prefix "screenshot: " are kept, cut down to the path.
    for (std::string line = console.ReadLine(60000); !line.empty(); line = console.ReadLine(60000))
        if (line.rfind("screenshot: ", 0) == 0)
            paths.push_back(line.substr(12));
    EXPECT_EQ(console.Wait(), 0);
    std::vector<std::string> expected;
    for (const char* node :
         {"Srv1", "Srv1-VHDOMINO5300", "Srv1-VHDOMINO5300-OAScanSettings", "Srv1-VHDOMINO5300-MBAttachment",
          "Srv1-VHDOMINO5300-ServerSpecificSettings", "Srv1-VHDOMINO5300-General"})
        expected.push_back(shots + "/console-" + node + ".png");
    for (const std::string& path : expected) {
        // Looks for each path instead of comparing the lists, because the text coder's picture is
        // printed too.
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << path;
    }
}

// The scripted policy edits the mailbox page and enforces it; the plug-in then reads the new values
// from the document.  A property the page lacks fails before anything is sent.
TEST(ConsoleProgramTest, TheScriptedPolicyEditsAPageAndEnforcesIt) {
    testsupport::gui::App();
    AvConsoleInstance av;
    const std::string program = std::string(TALVEX_BIN_DIR) + "/talvexconsole";
    // Appends the child's output to lines, so the caller clears them between runs.
    auto run = [&](const std::string& script, std::vector<std::string>* lines) {
        testsupport::ChildOptions options;
        options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_CONSOLE_SERVER=Srv1",
                          "TALVEX_CONSOLE_ROOT=" + av.Instance().dataDir(),
                          "TALVEX_CONSOLE_ENFORCE=" + script};
        testsupport::ChildProcess console(program, {}, options);
        for (std::string line = console.ReadLine(60000); !line.empty(); line = console.ReadLine(60000))
            lines->push_back(line);
        return console.Wait();
    };
    std::vector<std::string> lines;
    EXPECT_EQ(run("VHDOMINO5300|MBAttachment|OA_AttachScanAction=C", &lines), 0);
    // The page first shows L, the edit puts C in the cell, and the "after" line comes from the
    // list as refilled once the policy was enforced.
    EXPECT_EQ(lines, (std::vector<std::string>{"before: MBAttachment OA_AttachScanAction=L", "enforced: TRUE",
                                               "after: MBAttachment OA_AttachScanAction=C"}));

    // A separate agent in this process shares no memory with the child, so the C it reads must
    // have been stored.
    consoleagent::Agent agent(av.Instance().dataDir());
    std::string error;
    ASSERT_TRUE(agent.Load(kAvPluginId, &error)) << error;
    ASSERT_EQ(agent.GetProperties(kAvPluginId).result, 1);
    std::string action;
    for (const consoleagent::Value& v : agent.Properties(kAvPluginId))
        if (v.section == "MBAttachment" && v.name == "OA_AttachScanAction")
            action = v.text;
    EXPECT_EQ(action, "C") << "read back from the document by a fresh plug-in";

    lines.clear();
    // The first pair changes only the cell; NoSuchItem then ends the run with 1 before
    // EnforcePolicy is reached.
    EXPECT_EQ(run("VHDOMINO5300|MBAttachment|OA_AttachScanAction=L|NoSuchItem=1", &lines), 1);
    // "before" skips the unknown name, and its C shows that the first run's value lasted.
    EXPECT_EQ(lines, std::vector<std::string>{"before: MBAttachment OA_AttachScanAction=C"});
    lines.clear();
    // SelectSection fails here, so the message goes to stderr and no "before" line is printed.
    EXPECT_EQ(run("VHDOMINO5300|NoSuchSection|OA_AttachScanAction=L", &lines), 1);
    EXPECT_TRUE(lines.empty());
}

} // namespace
