// The worker's sequence over scripted services, its error texts and the program's switches.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "setuptools/txinstnt/txinst_args.h"
#include "setuptools/txinstnt/txinst_worker.h"

namespace txinst {
namespace {

// Stands in for the registry, the processes and the clock, and records what the worker does with
// them. ReportRunning is not overridden, so the base class's version serves here.
struct Fake : WorkerServices {
    std::map<std::string, std::string> commands;
    std::string refused;
    // Keyed by command line. A command without an entry counts as started and ended with 0, so a
    // case lists only the runs that go wrong.
    std::map<std::string, RunResult> results;
    std::vector<std::string> statuses, ran;
    std::vector<unsigned> sleeps;
    void WriteStatus(const std::string& status, const std::string& info) override {
        // Joins both texts into one entry, so "Complete|" means the status Complete with an empty
        // info.
        statuses.push_back(status + "|" + info);
    }
    std::optional<std::string> ReadCommand(const char* name) override {
        auto it = commands.find(name);
        return it == commands.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::string CommandsRefused() override { return refused; }
    RunResult Run(const std::string& line) override {
        ran.push_back(line);
        auto it = results.find(line);
        return it != results.end() ? it->second : RunResult{true, 0, 0u};
    }
    // Notes the time and returns at once, so the worker's pauses cost the tests nothing.
    void Sleep(unsigned ms) override { sleeps.push_back(ms); }
};

// Checks for each case both the full list of statuses and the commands really run, because a right
// final status alone would not show that a command was held back.
TEST(TxInstWorkerTest, StatusSequences) {
    // Built with ErrorText itself, so this table tests the sequence only; the wording has its own
    // test below.
    const std::string five = ErrorText("exit code 5", 5);
    // When Execute2 is missing, not even the first command runs and the status stays at Running. A
    // refused store, in contrast, ends with Failed. An empty exit in a result means that the
    // process ran but its code could not be read.
    struct Case {
        const char* name;
        std::map<std::string, std::string> commands;
        std::string refused;
        std::map<std::string, RunResult> results;
        std::vector<std::string> statuses, ran;
    } cases[] = {
        {"both succeed",
         {{"Execute", "a"}, {"Execute2", "b"}},
         "",
         {},
         {"Running|Remote service started", "Executing|a", "Executing|b", "Complete|"},
         {"a", "b"}},
        {"Execute2 missing", {{"Execute", "a"}}, "", {}, {"Running|Remote service started"}, {}},
        {"first exits 5",
         {{"Execute", "a"}, {"Execute2", "b"}},
         "",
         {{"a", RunResult{true, 0, 5u}}},
         {"Running|Remote service started", "Executing|a", "Failed|" + five},
         {"a"}},
        {"second cannot start",
         {{"Execute", "a"}, {"Execute2", "b"}},
         "",
         {{"b", RunResult{false, 2, {}}}},
         {"Running|Remote service started", "Executing|a", "Executing|b",
          "Failed|" + ErrorText("creating process b", 2)},
         {"a", "b"}},
        {"exit code unknown",
         {{"Execute", "a"}, {"Execute2", "b"}},
         "",
         {{"a", RunResult{true, 0, {}}}},
         {"Running|Remote service started", "Executing|a", "Failed|Could not retrieve exit code"},
         {"a"}},
        {"store others may write",
         {{"Execute", "a"}, {"Execute2", "b"}},
         "Commands refused: why",
         {},
         {"Running|Remote service started", "Failed|Commands refused: why"},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh fake per case, as its lists only ever grow.
        Fake fake;
        fake.commands = c.commands;
        fake.refused = c.refused;
        fake.results = c.results;
        RunCommands(fake);
        EXPECT_EQ(fake.statuses, c.statuses) << c.name;
        EXPECT_EQ(fake.ran, c.ran) << c.name;
    }
}

TEST(TxInstWorkerTest, ErrorTexts) {
    // The three forms: a code with a system message gets a colon and that message, a code without
    // one gets a full stop, and a text that is too long is cut to 255 characters.
    EXPECT_EQ(ErrorText("exit code 5", 5), "Error exit code 5: Access is denied.\r\n");
    EXPECT_EQ(ErrorText("exit code 123456", 123456), "Error exit code 123456.");
    EXPECT_EQ(ErrorText("creating process " + std::string(400, 'x'), 2).size(), 255u);
}

// The program name counts as the first argument, so a switch works only as the second of exactly
// two. An extra word or a missing slash falls back to running as the service.
TEST(TxInstWorkerTest, Switches) {
    struct Case {
        std::vector<const char*> argv;
        Mode mode;
    } cases[] = {
        {{"TxInstNT", "/INSTALL"}, Mode::Install},
        {{"TxInstNT", "/install"}, Mode::Install},
        {{"TxInstNT", "/Remove"}, Mode::Remove},
        {{"TxInstNT", "/INSTALL", "x"}, Mode::Service},
        {{"TxInstNT"}, Mode::Service},
        {{"TxInstNT", "INSTALL"}, Mode::Service},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModeOf(static_cast<int>(c.argv.size()), c.argv.data()), c.mode) << c.argv.size();
}

} // namespace
} // namespace txinst
