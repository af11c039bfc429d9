// The stand-in server on temporary instances: start and stop, console commands, tasks it loads and
// stops, the remote console, and the separation of instances.
#include "testsupport/server_instance.h"

#include "notesrt/nstatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "plproc.h"

using testsupport::InstanceOptions;
using testsupport::RunProcess;
using testsupport::ServerInstance;
using namespace std::chrono_literals;

namespace {

// The program is built under its own name and only becomes a loadable task as nTestTask: the
// server looks for a task's program under "n" and the task name, as the answer about nnosuchtask
// further down shows.
const char* const kTestTask = TALVEX_TEST_BIN_DIR "/nserver_child_testtask";

// The ini lines are taken by value and moved on, so a test can pass a braced list. Each call gives
// a fresh record, which a test may change before it makes its server.
InstanceOptions Options(std::vector<std::string> iniLines = {}) {
    InstanceOptions options;
    options.binDir = TALVEX_BIN_DIR;
    options.iniLines = std::move(iniLines);
    return options;
}

// An instance whose program directory holds the test task as nTestTask.
struct TaskServer {
    // The program has to be in place before Start, as a ServerTasks line loads its tasks while the
    // server starts.
    explicit TaskServer(InstanceOptions options = Options()) : server(std::move(options)) {
        server.AddProgram("nTestTask", kTestTask);
    }
    ServerInstance server;
};

// Index of the first line at or after from that matches, or npos.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& pattern, size_t from = 0) {
    std::regex re(pattern);
    for (size_t i = from; i < lines.size(); ++i)
        if (std::regex_search(lines[i], re))
            return i;
    return std::string::npos;
}

} // namespace

TEST(NServer, StartsAndStopsOnQuit) {
    ServerInstance server(Options());
    server.Start();
    EXPECT_TRUE(
        server.WaitForLine(R"(^Server CN=Srv1/O=Org1 started on )" + server.DataDirectory().string()));
    EXPECT_EQ(server.Stop(), 0);
    std::vector<std::string> lines = server.ConsoleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Server shutdown complete");
    // ConsoleLines gives the bare text, as the comparison above shows, while the raw log has
    // something before it, set off by two blanks.
    EXPECT_NE(server.ConsoleLog().find("  Server shutdown complete\n"), std::string::npos);
}

TEST(NServer, StartsFromTheDataDirectoryAndKeepsRunningWithoutInput) {
    InstanceOptions options = Options();
    options.startWithIniArgument = false;
    ServerInstance server(options);
    server.Start();
    // The end of standard input must not count as a quit. After it only the remote console and
    // signals still reach the server.
    server.CloseInput();
    std::string reply;
    // Still serving after the end of its input: the remote console answers.
    EXPECT_EQ(server.RemoteCommand("show tasks", &reply), NOERROR);
    EXPECT_NE(reply.find("Task"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0); // stopped by SIGTERM since its input is gone
    // Stop has returned, so the line must be there already and a wait of 0ms is enough.
    EXPECT_TRUE(server.WaitForLine(R"(^Server shutting down \(SIGTERM\)$)", 0ms));
}

TEST(NServer, AnswersCommandsWithConsoleLines) {
    struct Case {
        const char* command;
        const char* line;
    };
    // The second pair shows that an answer repeats the task name as it was typed. A name with a
    // path in it gets the answer for an invalid name, not the one for a program that was not
    // found.
    const Case cases[] = {
        {"tell nosuch hello", R"(^Task nosuch is not running$)"},
        {"TELL NoSuch hello", R"(^Task NoSuch is not running$)"},
        {"tell nosuch", R"(^Usage: tell <task> <text>$)"},
        {"tell ../x hello", R"(^Invalid task name: \.\./x$)"},
        {"load nosuchtask", R"(^Task nosuchtask not found: no program nnosuchtask in )"},
        {"load ../nserver", R"(^Invalid task name: \.\./nserver$)"},
        {"load a/b", R"(^Invalid task name: a/b$)"},
        {"load", R"(^Usage: load <task> \[arguments\]$)"},
        {"show nothing", R"(^Usage: show tasks$)"},
        {"frobnicate now", R"(^Unknown command: frobnicate$)"},
    };
    ServerInstance server(Options());
    server.Start();
    for (const Case& c : cases) {
        // The mark is a position in the console lines from before the command. Waiting from there
        // keeps a line of an earlier case from passing for the answer to this one.
        size_t mark = server.Command(c.command);
        EXPECT_TRUE(server.WaitForLine(c.line, 10s, mark)) << c.command;
    }
}

TEST(NServer, LoadsATaskTellsItAndShowsItsStatusLine) {
    TaskServer t;
    t.server.Start();
    // The name is in capitals, the program is nTestTask and the next command says testtask, so
    // both load and tell have to find the task whatever the case.
    size_t mark = t.server.Command("load TESTTASK alpha beta");
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started; arguments: alpha beta$)", 10s, mark))
        << t.server.ConsoleLog();

    // The task echoes the whole text but cuts the first seven characters, "status ", before it
    // sets its status line. That is why show tasks is expected to give only "Scanning db1.nsf",
    // under the name the task gave its line.
    mark = t.server.Command("tell testtask status Scanning db1.nsf");
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask received: status Scanning db1.nsf$)", 10s, mark));
    mark = t.server.Command("show tasks");
    EXPECT_TRUE(t.server.WaitForLine(R"(^TestTask +Scanning db1.nsf$)", 10s, mark)) << t.server.ConsoleLog();

    // Each task line reaches the log once: through the server, not also written by the task.
    std::vector<std::string> lines = t.server.ConsoleLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TestTask started; arguments: alpha beta"), 1);
}

TEST(NServer, StartsServerTasksAndSkipsWhatIsNotOurs) {
    // One value covers four kinds of entry: Router, a task with an argument after a blank, VHXLDI
    // directly after a comma, and a name without a program. The last gets a line that it is
    // skipped, while VHXLDI must leave no trace in the log.
    TaskServer t(Options({"ServerTasks=Router, testtask slowquit,VHXLDI, NoSuchTask"}));
    t.server.Start();
    EXPECT_TRUE(t.server.WaitForLine(R"(^Router: started$)"));
    EXPECT_TRUE(t.server.WaitForLine(R"(^ServerTasks: NoSuchTask skipped)"));
    EXPECT_TRUE(t.server.WaitForLine(R"(^TestTask started; arguments: slowquit$)"));
    EXPECT_EQ(t.server.Stop(), 0);
    std::vector<std::string> lines = t.server.ConsoleLines();
    EXPECT_EQ(IndexOf(lines, "VHXLDI"), std::string::npos);
    // The router ends with the other tasks, before the server.
    EXPECT_LT(IndexOf(lines, R"(^Router: shutdown$)"), IndexOf(lines, R"(^Server shutdown complete$)"));
}

TEST(NServer, QuitWaitsForItsTasks) {
    TaskServer t;
    t.server.Start();
    // With slowquit the task sleeps a second between leaving its loop and writing "TestTask
    // stopped". A server that did not wait would write its own last line first.
    size_t mark = t.server.Command("load testtask slowquit");
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)", 10s, mark));
    EXPECT_EQ(t.server.Stop(), 0);

    std::vector<std::string> lines = t.server.ConsoleLines();
    size_t stopping = IndexOf(lines, R"(^Server shutting down$)");
    size_t taskStopped = IndexOf(lines, R"(^TestTask stopped$)");
    size_t taskEnded = IndexOf(lines, R"(^Task testtask ended$)");
    size_t done = IndexOf(lines, R"(^Server shutdown complete$)");
    // Only the last index needs this check. Each of the others stands on the left of a comparison
    // below, which fails if it is npos.
    ASSERT_NE(done, std::string::npos) << t.server.ConsoleLog();
    EXPECT_LT(stopping, taskStopped);
    EXPECT_LT(taskStopped, taskEnded);
    EXPECT_LT(taskEnded, done);
}

TEST(NServer, QuitKillsATaskThatDoesNotStop) {
    InstanceOptions options = Options();
    // The task never leaves its loop on its own, so the test always runs into this limit; one
    // second keeps it short.
    options.quitTimeoutSeconds = 1;
    TaskServer t(options);
    t.server.Start();
    size_t mark = t.server.Command("load testtask ignorequit");
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)", 10s, mark));
    // Having to kill a task does not make the stop a failure: the exit code is still 0.
    EXPECT_EQ(t.server.Stop(), 0);
    std::vector<std::string> lines = t.server.ConsoleLines();
    size_t killed = IndexOf(lines, R"(^Task testtask did not stop in time and is killed$)");
    // Signal 9 is SIGKILL, which a process can neither catch nor ignore, so this end does not
    // depend on the task's help.
    size_t ended = IndexOf(lines, R"(^Task testtask ended by signal 9$)");
    size_t done = IndexOf(lines, R"(^Server shutdown complete$)");
    EXPECT_LT(killed, ended) << t.server.ConsoleLog();
    EXPECT_LT(ended, done);
}

TEST(NServer, SigtermStopsInOrder) {
    TaskServer t;
    t.server.Start();
    size_t mark = t.server.Command("load testtask");
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)", 10s, mark));
    // The signal goes straight to the process and the shutdown line is awaited before Stop is
    // called, so nothing but SIGTERM can have caused the shutdown. Stop then only has to give the
    // exit code.
    ASSERT_EQ(::kill(t.server.ProcessId(), SIGTERM), 0);
    EXPECT_TRUE(t.server.WaitForLine(R"(^Server shutdown complete$)", 20s, mark));
    EXPECT_EQ(t.server.Stop(), 0);
    std::vector<std::string> lines = t.server.ConsoleLines();
    EXPECT_LT(IndexOf(lines, R"(^TestTask stopped$)"), IndexOf(lines, R"(^Server shutdown complete$)"));
}

TEST(NServer, SecondServerOnOneInstanceIsRefused) {
    ServerInstance server(Options());
    server.Start();
    // The second server gets the same ini file and runs as a plain process with its output
    // collected. It has to give up by itself, hence the check that it did not time out.
    testsupport::ProcessResult second =
        RunProcess({TALVEX_BIN_DIR "/nserver", "=" + server.IniPath().string()});
    EXPECT_FALSE(second.timedOut);
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE(second.output.find("another server is already running"), std::string::npos) << second.output;
    // The first one is untouched.
    size_t mark = server.Command("tell nosuch hello");
    EXPECT_TRUE(server.WaitForLine(R"(^Task nosuch is not running$)", 10s, mark));
    EXPECT_EQ(server.Stop(), 0);
}

TEST(NServer, TwoInstancesSideBySideStaySeparate) {
    // Both instances hold the same program, and the task opens a queue of the same name,
    // MQ$TESTTASK, in each. Only the separation of the instances keeps the two apart.
    TaskServer a;
    TaskServer b;
    a.server.Start();
    b.server.Start();
    size_t mark = a.server.Command("load testtask");
    ASSERT_TRUE(a.server.WaitForLine(R"(^TestTask started)", 10s, mark));

    // The task of A is not reachable from B.
    mark = b.server.Command("tell testtask hello");
    EXPECT_TRUE(b.server.WaitForLine(R"(^Task testtask is not running$)", 10s, mark));
    mark = a.server.Command("tell testtask hello");
    EXPECT_TRUE(a.server.WaitForLine(R"(^TestTask received: hello$)", 10s, mark));

    // B stops first, while the task of A is still running, to show that a stopping server ends no
    // task of another instance.
    EXPECT_EQ(b.server.Stop(), 0);
    mark = a.server.Command("tell testtask still here");
    EXPECT_TRUE(a.server.WaitForLine(R"(^TestTask received: still here$)", 10s, mark));
    EXPECT_EQ(a.server.Stop(), 0);

    // The pattern is case-sensitive: B's own answer "Task testtask is not running" does not match
    // it, but a line written by the task would.
    EXPECT_EQ(IndexOf(b.server.ConsoleLines(), "TestTask"), std::string::npos);
    EXPECT_EQ(a.server.ConsoleLog().find(b.server.DataDirectory().string()), std::string::npos);
    EXPECT_EQ(b.server.ConsoleLog().find(a.server.DataDirectory().string()), std::string::npos);
}

TEST(NServer, RemoteConsoleRunsCommandsAndReturnsTheirLines) {
    TaskServer t;
    t.server.Start();
    std::string reply;
    EXPECT_EQ(t.server.RemoteCommand("tell nosuch hello", &reply), NOERROR);
    EXPECT_EQ(reply, "Task nosuch is not running");

    // A task uses it too: loading a task through it, as the configuration manager does.
    EXPECT_EQ(t.server.RemoteCommand("load testtask", &reply), NOERROR);
    EXPECT_TRUE(std::regex_search(reply, std::regex(R"(^Task testtask started \(process \d+\)$)"))) << reply;
    ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)"));
    // The reply has several lines. The task turns each line break into "|" before it logs the
    // reply, so the heading and the task's row are expected in one console line.
    size_t mark = t.server.Command("tell testtask remote show tasks");
    EXPECT_TRUE(
        t.server.WaitForLine(R"(^TestTask remote reply: Task +Description\|TestTask +Idle$)", 10s, mark))
        << t.server.ConsoleLog();
    // What the task wrote before it asked comes before the command in the log.
    std::vector<std::string> lines = t.server.ConsoleLines();
    size_t told = IndexOf(lines, R"(^TestTask received: remote show tasks$)", mark);
    size_t asked = IndexOf(lines, R"(^> show tasks  \(remote console, process \d+\)$)", mark);
    ASSERT_NE(asked, std::string::npos);
    EXPECT_LT(told, asked);

    // A command without lines of its own gets a short acknowledgement; quit ends the server.
    EXPECT_EQ(t.server.RemoteCommand("tell testtask hello", &reply), NOERROR);
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(t.server.RemoteCommand("quit", &reply), NOERROR);
    EXPECT_EQ(reply, "Server shutting down");
    EXPECT_TRUE(t.server.WaitForLine(R"(^Server shutdown complete$)", 20s));
    // Asked only after the last line of the shutdown, since a server that is still stopping might
    // answer.
    EXPECT_EQ(t.server.RemoteCommand("show tasks", &reply), ERR_NO_SERVER);
}

namespace {

// Reads the process id from the server's own line, for example 4711 from "Task testtask started
// (process 4711)". Gives -1 when no such line comes within ten seconds, so callers check for a
// positive number before they use it. When a task is loaded more than once, from must lie after
// the earlier load, or the old number is found. The task name becomes part of a regular
// expression.
pid_t TaskProcess(ServerInstance& server, const std::string& task, size_t from = 0) {
    auto line = server.WaitForLine("^Task " + task + R"( started \(process [0-9]+\))", 10s, from);
    if (!line)
        return -1;
    std::smatch m;
    std::regex_search(*line, m, std::regex(R"(process ([0-9]+))"));
    return static_cast<pid_t>(std::stol(m[1]));
}

// The task is a child of the server, not of the test, so waitpid cannot be used here. Instead this
// asks for the start time up to 10000 times, a millisecond apart, and takes an empty one as the
// end of the process.
bool WaitGone(pid_t pid) {
    for (int i = 0; i < 10000; ++i) {
        if (plproc::StartTime(pid).empty())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

} // namespace

TEST(NServer, TasksEndWithAKilledServerAndANewServerStartsOnTheInstance) {
    TaskServer instance;
    ServerInstance& server = instance.server;
    server.Start();
    // With ignorequit the task goes on even when its queue is quitting or the server asks it to
    // stop. Its end after KillServer can therefore only come from a signal.
    const pid_t task = TaskProcess(server, "testtask", server.Command("load testtask ignorequit"));
    ASSERT_GT(task, 0);
    server.KillServer();
    EXPECT_TRUE(WaitGone(task)) << "the parent-death signal ends the task with its server";

    // The console lines run on over both starts, so this count separates the second run from the
    // killed one.
    const size_t before = server.ConsoleLineCount();
    server.Start();
    const pid_t again = TaskProcess(server, "testtask", server.Command("load testtask"));
    EXPECT_GT(again, 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(IndexOf(server.ConsoleLines(), "^Server shutdown complete$", before), std::string::npos);
}

TEST(NServer, AStartingServerEndsTheTasksADeadRunLeftBeforeItClearsTheRest) {
    TaskServer instance;
    ServerInstance& server = instance.server;
    server.Start();
    // A complete run first leaves the data directory with its .rt directory, which the stream
    // below needs, as it creates the file but no directory.
    EXPECT_EQ(server.Stop(), 0);
    // A task of a dead run that outlived it, as the dead run's list names it; and a line whose start
    // time names an earlier process of a number now in use, which is left alone.
    testsupport::ChildProcess left("/bin/sleep", {"60"});
    testsupport::ChildProcess other("/bin/sleep", {"60"});
    ASSERT_TRUE(left.Started() && other.Started());
    // Each line holds the process id, the start time and the task name. The second has 1 as its
    // start time, which does not match the running process. The stream is a temporary, so the file
    // is written and closed at the end of this statement, before the server starts.
    std::ofstream(server.DataDirectory() / ".rt" / "tasks.list")
        << left.pid() << ' ' << plproc::StartTime(left.pid()) << " leftover\n"
        << other.pid() << " 1 reused\n";
    server.Start();
    EXPECT_TRUE(left.WaitFor(10s).has_value()) << "the dead run's task is ended";
    // Both processes are children of the test, so WaitFor can see their end. No value after a wait
    // of 0ms means that this one is still running.
    EXPECT_FALSE(other.WaitFor(0ms).has_value()) << "a process that only has the number keeps running";
    EXPECT_FALSE(std::filesystem::exists(server.DataDirectory() / ".rt" / "tasks.list.new"));
    EXPECT_EQ(server.Stop(), 0);
}

// "tell <task> quit" is the task's queue's quit, from the console and the remote console alike: a
// task that takes a text "quit" for nothing stops, and a task loaded again gets a fresh queue.
TEST(NServer, TellQuitPostsTheQueuesQuit) {
    struct Case {
        const char* name;
        bool remote;
        const char* quit;
    };
    // The second line has other capitals, two blanks before the word and one after it, and must
    // still be taken as the quit.
    for (const Case& c : {Case{"console", false, "tell testtask quit"},
                          Case{"remote console", true, "tell TestTask  QUIT "}}) {
        SCOPED_TRACE(c.name);
        TaskServer t;
        t.server.Start();
        // Sends a line in the way the case asks for and returns the mark to wait from. For the
        // remote console the lines are counted before the call, as the answer may be in the log by
        // the time it returns.
        auto command = [&](const std::string& line) {
            if (!c.remote)
                return t.server.Command(line);
            size_t mark = t.server.ConsoleLineCount();
            std::string reply;
            EXPECT_EQ(t.server.RemoteCommand(line, &reply), NOERROR) << line;
            return mark;
        };
        // The second round is the check on the queue. The task also accepts a queue that exists
        // already, so one left in its quitting state would end the new task before it could answer
        // "hello".
        for (int round = 0; round < 2; ++round) {
            size_t mark = command("load testtask queuequit");
            ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)", 10s, mark)) << t.server.ConsoleLog();
            mark = command("tell testtask hello");
            ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask received: hello$)", 10s, mark))
                << t.server.ConsoleLog();
            mark = command(c.quit);
            ASSERT_TRUE(t.server.WaitForLine(R"(^Task testtask ended$)", 10s, mark)) << t.server.ConsoleLog();
            std::vector<std::string> lines = t.server.ConsoleLines();
            // A text would have been echoed as received, and with queuequit the task would have
            // gone on running. The line "TestTask stopped" shows that it left its loop itself and
            // was not killed.
            EXPECT_EQ(IndexOf(lines, R"(^TestTask received: quit)", mark), std::string::npos);
            EXPECT_NE(IndexOf(lines, R"(^TestTask stopped$)", mark), std::string::npos);
        }
        // Other texts still arrive as texts, "quit" within a longer one too.
        size_t mark = command("load testtask");
        ASSERT_TRUE(t.server.WaitForLine(R"(^TestTask started)", 10s, mark));
        mark = command("tell testtask quit now");
        EXPECT_TRUE(t.server.WaitForLine(R"(^TestTask received: quit now$)", 10s, mark))
            << t.server.ConsoleLog();

        // The router stops on it as before.
        mark = command("load router");
        ASSERT_TRUE(t.server.WaitForLine(R"(^Router: started$)", 10s, mark)) << t.server.ConsoleLog();
        mark = command("tell router quit");
        EXPECT_TRUE(t.server.WaitForLine(R"(^Router: shutdown$)", 10s, mark)) << t.server.ConsoleLog();
        EXPECT_EQ(t.server.Stop(), 0);
    }
}
