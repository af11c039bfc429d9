// Test helper: a child program (or a forked copy of the test) that is always killed and reaped when
// the test lets go of it, also when an assertion ends the test early.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A piped output that the test never reads stops a child once the pipe is full: a child whose output
// nobody reads gets SharedStreams() or an outputFile.
struct ChildOptions {
    bool pipeInput = true;           // Send() writes its standard input; otherwise it reads inputFile or ours
    bool pipeOutput = true;          // ReadLine() reads its standard output; otherwise outputFile or ours
    bool mergeErrors = false;        // its standard error goes where its standard output goes
    std::string inputFile;           // standard input from this file when not piped
    std::string outputFile;          // standard output appended to this file when not piped
    bool ownGroup = false;           // a process group of its own: Kill() ends everything it started
    std::vector<std::string> setEnv; // "NAME=value", added to or replacing what it inherits
    std::vector<std::string> unsetEnv; // names it does not inherit
};

// A child on the test's own standard streams.
inline ChildOptions SharedStreams() {
    ChildOptions options;
    options.pipeInput = false;
    options.pipeOutput = false;
    return options;
}

class ChildProcess {
  public:
    // Starts program (a path, not searched for; no shell) with args; Started() is false when it could
    // not.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, ChildOptions options = {});
    // Runs body in a forked copy of this process; its result is the copy's exit code.
    explicit ChildProcess(const std::function<int()>& body, ChildOptions options = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // Kill()

    bool Started() const { return pid_ > 0; }
    int StartError() const { return startError_; } // errno of a failed start
    pid_t pid() const { return pid_; }

    // A line (a line feed is added) to its standard input; false when it takes no more input.
    bool Send(const std::string& line);
    // Ends its standard input.
    void CloseInput();
    // The next line of its standard output without the line feed; empty at the end of the output or
    // when none came within the limit (which only keeps a broken child from hanging the run).
    std::string ReadLine(int limitMs = 20000);
    // Reads lines until one that begins with prefix and returns it; empty when the output ends first.
    std::string ReadUntil(const std::string& prefix, int limitMs = 20000);
    // Sends a command and returns its one-line answer.
    std::string Ask(const std::string& line);
    // All further output up to its end; false when it did not end within the limit.
    bool ReadAll(std::string& output, std::chrono::milliseconds limit);

    // True while it runs; reaps it when it has ended.
    bool Running();
    // Waits for its end: the exit code, -1 when a signal ended it or it was not running.
    int Wait();
    // Waits for its end: the status as waitpid gives it, -1 when it was not running.
    int WaitStatus();
    // Waits up to the limit: the exit code (-1 for a signal), nullopt while it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds limit);
    // Sends a signal to it (not to its group) and does not wait.
    void Signal(int signal);
    // SIGKILL, as a crash would end it, and reaps it; with its own group, everything left in it.
    void Kill();

  private:
    void Spawn(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options);
    void Release();
    // The next line, nullopt at the end of the output or at the deadline.
    std::optional<std::string> NextLine(std::chrono::steady_clock::time_point deadline);
    static int ExitCode(int status);

    pid_t pid_ = -1;
    bool reaped_ = true;
    bool ownGroup_ = false;
    int startError_ = 0;
    int status_ = -1; // once reaped
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

struct ProcessResult {
    int exitCode = -1; // -1: ended by a signal or killed after the time-out
    bool timedOut = false;
    std::string output; // standard output and error
};
// Runs a program (no shell) on /dev/null input and collects its output; kills it after the time-out.
// Throws std::runtime_error when it cannot start.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s);

// Splits a command line at blanks (the helper programs' own command reader).
std::vector<std::string> Words(const std::string& line);

} // namespace testsupport
