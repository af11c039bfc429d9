// The end-to-end tests' server: a temporary instance (data directory, notes.ini, fixtures), the
// stand-in server running on it, its console, and the clean-up of everything it started.
#pragma once
#include "notesrt/global.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

struct Fixture {
    std::filesystem::path source; // a file or a directory
    std::string target;           // relative to the data directory
};

struct InstanceOptions {
    std::string binDir; // the program directory with nserver: the test's TALVEX_BIN_DIR
    std::string serverName = "CN=Srv1/O=Org1";
    std::vector<std::string> iniLines; // further notes.ini lines, "Name=value"
    std::vector<Fixture> fixtures;
    int quitTimeoutSeconds = 10;      // how long the server waits for its tasks at "quit"
    bool startWithIniArgument = true; // "nserver =<ini>"; false: "nserver <data directory>"
    // One clock for every process of the instance, the test's among them: plclock's controls move it.
    bool testClock = false;
};

class ServerInstance {
  public:
    // Makes the instance; the server starts with Start().
    explicit ServerInstance(InstanceOptions options);
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;
    // Stops the server and its tasks (quit, then kill) and removes the instance (kept when the
    // environment has TALVEX_KEEP_TEST_DIRS).
    ~ServerInstance();

    const std::filesystem::path& Root() const { return root_; }
    const std::filesystem::path& DataDirectory() const { return data_; }
    std::filesystem::path IniPath() const { return data_ / "notes.ini"; }
    std::filesystem::path ConsoleLogPath() const { return data_ / "console.log"; }

    void CopyFixture(const Fixture& fixture);
    // Puts a program under the given name (such as "nTestTask") into a private program directory
    // that the server searches instead of binDir; the programs of binDir stay loadable.
    void AddProgram(const std::string& name, const std::filesystem::path& target);

    // Starts nserver and waits for its start line; throws std::runtime_error with the server's output
    // when it does not start.
    void Start(std::chrono::milliseconds timeout = 20s);
    bool IsRunning();
    pid_t ProcessId() const { return server_ ? server_->pid() : -1; }

    // A command line through the server's standard input.  Returns the console's line count from
    // before, to wait for what the command writes.
    size_t Command(const std::string& line);
    // Ends the server's standard input (the server keeps running).
    void CloseInput();
    // This process's runtime started on the instance's notes.ini, under the program name given, as
    // the server's own programs start theirs (again after notes.ini changed).
    STATUS InitRuntime(const std::string& program) const;
    // A command through the remote console of this process; the process's runtime is moved to this
    // instance when it serves none or another one.
    STATUS RemoteCommand(const std::string& command, std::string* reply);

    std::string ConsoleLog() const;                // the file as written
    std::vector<std::string> ConsoleLines() const; // without their time stamps
    size_t ConsoleLineCount() const { return ConsoleLines().size(); }
    // The processes of the task's starts ("Task <task> started (process N)"), in order; the last of
    // them, -1 when the task never started.
    std::vector<pid_t> TaskProcesses(const std::string& task) const;
    pid_t LastTaskProcess(const std::string& task) const;
    // The first line at or after fromLine that matches the regular expression (ECMAScript).
    std::optional<std::string> WaitForLine(const std::string& pattern,
                                           std::chrono::milliseconds timeout = 10s,
                                           size_t fromLine = 0) const;
    std::string ServerOutput() const; // nserver's standard output and error

    // SIGKILL to nserver alone, as a crash would end it, and a wait for its end; its tasks are left
    // to end by themselves.  Start() then starts a new server on the same instance.  What is left of
    // the killed server's process group is ended with the instance.
    void KillServer();
    // SIGKILL to nserver's whole process group at once (the router and every task it started), as a
    // crash of the machine's server would end them, and a wait until none of them runs.  Start() then
    // starts a new server on the same instance.
    void KillServerGroup();

    // "quit", a wait, then kill.  Returns nserver's exit code, -1 when it had to be killed.
    int Stop(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  private:
    void WriteIni() const;
    std::filesystem::path ServerProgram() const;
    bool ServesThisProcess() const;

    InstanceOptions options_;
    TempDir dir_{"talvex-e2e"};
    std::filesystem::path root_;
    std::filesystem::path data_;
    std::filesystem::path programs_;                    // private program directory, empty until AddProgram
    std::unique_ptr<ChildProcess> server_;              // in a process group of its own, with its tasks
    std::vector<std::unique_ptr<ChildProcess>> killed_; // servers KillServer() ended
    bool inputOpen_ = false;
    int exitCode_ = -1;
    bool ownsRuntime_ = false;
};

} // namespace testsupport
