// Test child processes: started on pipes or files, watched, and always killed and reaped.
#include "testsupport/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// Runs child processes for tests, either by spawning a program or by forking the test process to
// run a function. Both ways set up the descriptors through Plumbing and then pass the parent's
// ends and the pid to the ChildProcess object. Line reading and ReadAll share one buffer, so they
// can follow each other without losing bytes, and an output_ of -1 means there is nothing more to
// read from the child. Running and WaitStatus alone call waitpid and record the result, so a child
// is reaped once. The destructor and move assignment both go through Release, which kills and
// reaps the child and closes its descriptors.
extern char** environ;

namespace testsupport {

namespace {

constexpr auto kPoll = 10ms;

// The '=' must follow the name directly: for the name "PATH", "PATH=/bin" matches and "PATHS=/bin"
// does not. The size check keeps the index inside the entry.
bool NameIs(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

// Inherited entries that setEnv names again are left out first, so the new value replaces the old
// one instead of standing beside it. A name in both lists ends up set, since setEnv is appended
// last.
std::vector<std::string> Environment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const std::string& name : options.unsetEnv)
            dropped = dropped || NameIs(entry, name);
        for (const std::string& set : options.setEnv)
            dropped = dropped || NameIs(entry, set.substr(0, set.find('=')));
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

// The pointers lead into the given strings, so the vector must stay alive and unchanged until the
// spawn call is over. The null at the end is what posix_spawn needs to find the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The descriptors a child starts with; -1 where it keeps ours.
struct Plumbing {
    int childInput = -1, childOutput = -1; // the child's ends
    int input = -1, output = -1;           // ours
    int error = 0;

    // Errors are kept in a field and not thrown, so the destructor still runs and closes what was
    // opened before the failure. A pipe wins over a file when both are asked for.
    explicit Plumbing(const ChildOptions& options) {
        if (options.pipeInput) {
            // A socket rather than a pipe: writing to a child that has gone must not raise SIGPIPE here.
            int sockets[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
                error = errno;
                return;
            }
            input = sockets[0];
            childInput = sockets[1];
        } else if (!options.inputFile.empty()) {
            childInput = ::open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (options.pipeOutput) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                error = errno;
                return;
            }
            output = fds[0];
            childOutput = fds[1];
        } else if (!options.outputFile.empty()) {
            // Append mode adds to a file that is already there, so several children can write to
            // one log in turn.
            childOutput = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if ((!options.inputFile.empty() && childInput < 0) ||
            (!options.outputFile.empty() && childOutput < 0))
            error = errno;
    }
    // The child's ends are closed here in either case. Ours are closed only on an error; otherwise
    // the ChildProcess has taken them over, and closing them here would leave it with dead
    // descriptors.
    ~Plumbing() {
        CloseChildEnds();
        if (error != 0) {
            if (input >= 0)
                ::close(input);
            if (output >= 0)
                ::close(output);
        }
    }
    void CloseChildEnds() {
        if (childInput >= 0)
            ::close(childInput);
        if (childOutput >= 0)
            ::close(childOutput);
        // Reset so that the destructor does not close the same numbers again after an explicit
        // call.
        childInput = childOutput = -1;
    }
};

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           ChildOptions options) {
    Spawn(program, args, options);
}

void ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options) {
    Plumbing plumbing(options);
    if (plumbing.error != 0) {
        startError_ = plumbing.error;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (plumbing.childInput >= 0)
        posix_spawn_file_actions_adddup2(&actions, plumbing.childInput, STDIN_FILENO);
    if (plumbing.childOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, plumbing.childOutput, STDOUT_FILENO);
    // This has to come after the output action, because it copies whatever standard output is at
    // that moment. The other way round, errors would still go to the parent's output.
    if (options.mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    // By convention the first argument is the program's own name, so the path goes in front of the
    // caller's arguments.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = Environment(options);
    std::vector<char*> argv = CStrings(argStrings);
    std::vector<char*> envp = CStrings(envStrings);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report it through errno.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // Marks the plumbing as failed, so that its destructor closes our ends too; no
        // ChildProcess will take them.
        plumbing.error = rc;
        startError_ = rc;
        return;
    }
    pid_ = pid;
    reaped_ = false;
    ownGroup_ = options.ownGroup;
    input_ = plumbing.input;
    output_ = plumbing.output;
}

// The function runs in a copy of the test process, so it sees the state at the time of the fork,
// and its changes to memory do not reach the parent. Its return value becomes the exit code.
ChildProcess::ChildProcess(const std::function<int()>& body, ChildOptions options) {
    Plumbing plumbing(options);
    if (plumbing.error != 0) {
        startError_ = plumbing.error;
        return;
    }
    std::fflush(nullptr); // what is still buffered here must not be written twice
    std::cout.flush();
    pid_t pid = ::fork();
    if (pid < 0) {
        plumbing.error = errno;
        startError_ = plumbing.error;
        return;
    }
    if (pid == 0) {
        // The child must not keep the parent's end of its own input: while it held one, it would
        // see no end of input after the parent's CloseInput.
        if (plumbing.input >= 0)
            ::close(plumbing.input);
        if (plumbing.output >= 0)
            ::close(plumbing.output);
        if (options.ownGroup)
            ::setpgid(0, 0);
        if (plumbing.childInput >= 0)
            ::dup2(plumbing.childInput, STDIN_FILENO);
        if (plumbing.childOutput >= 0)
            ::dup2(plumbing.childOutput, STDOUT_FILENO);
        if (options.mergeErrors)
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        for (const std::string& name : options.unsetEnv)
            ::unsetenv(name.c_str());
        // putenv keeps the pointer instead of copying the text. That holds here because options
        // lives until the child leaves through _exit.
        for (const std::string& set : options.setEnv)
            ::putenv(const_cast<char*>(set.c_str()));
        // Stays 1 when the body throws, so an exception shows as a failed exit instead of
        // unwinding into the copied test code.
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        // _exit writes out no buffers, so both kinds of output are flushed by hand first.
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(code); // no exit handlers or destructors of the test run
    }
    pid_ = pid;
    reaped_ = false;
    ownGroup_ = options.ownGroup;
    input_ = plumbing.input;
    output_ = plumbing.output;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

// A child this object already runs is killed and reaped before the other is taken over. The source
// is left with no pid and no descriptors, so its destructor touches nothing that now belongs here.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Release();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        ownGroup_ = std::exchange(other.ownGroup_, false);
        startError_ = other.startError_;
        status_ = other.status_;
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Release();
}

void ChildProcess::Release() {
    // The kill comes first and also reaps, so closing the descriptors afterwards cannot disturb a
    // child that is still working.
    Kill();
    CloseInput();
    if (output_ >= 0)
        ::close(output_);
    output_ = -1;
    pid_ = -1;
}

// False when there is no input pipe or the child's end is gone; part of the line may have been
// sent by then.
bool ChildProcess::Send(const std::string& line) {
    if (input_ < 0)
        return false;
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // send can take fewer bytes than offered, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a broken connection into an error return, and send itself works only
        // on a socket, which is why the input is not a pipe.
        ssize_t n = ::send(input_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The child sees the end of its input once this end is closed. Repeated calls do nothing.
void ChildProcess::CloseInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

// Gives the next line, or nullopt when the deadline passes or the output has ended with nothing
// left. A line already in the buffer is returned even after the deadline, and on a timeout an
// unfinished line stays there for the next call. From "a\nb" followed by the end of output, three
// calls give "a", "b" and nullopt.
std::optional<std::string> ChildProcess::NextLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (output_ < 0) {
            if (buffer_.empty())
                return std::nullopt;
            return std::exchange(buffer_, std::string()); // a last line without its line feed
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{output_, POLLIN, 0};
        // A negative timeout would make poll wait without limit, so time that has run out becomes
        // 0, which still picks up data that is ready.
        int rc = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return std::nullopt;
        char chunk[512];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(output_);
            // Goes round again instead of returning, so that the branch for ended output can hand
            // over what is left in the buffer.
            output_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// An empty line, a timeout and the end of the output all come back as an empty string here.
std::string ChildProcess::ReadLine(int limitMs) {
    return NextLine(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)).value_or("");
}

// Lines before the match are consumed and lost to later reads. The one deadline covers them all
// together, not each line.
std::string ChildProcess::ReadUntil(const std::string& prefix, int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::optional<std::string> line = NextLine(deadline))
        if (line->rfind(prefix, 0) == 0)
            return *line;
    return "";
}

std::string ChildProcess::Ask(const std::string& line) {
    if (!Send(line))
        return "";
    return ReadLine();
}

// True when the output has ended, false when the limit ran out first; in both cases output holds
// what was read. Text is appended, so what the caller had in it stays.
bool ChildProcess::ReadAll(std::string& output, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes that line reading took in but did not hand out belong before anything read now.
    output += buffer_;
    buffer_.clear();
    char chunk[4096];
    while (output_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        pollfd p{output_, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (rc <= 0)
            continue;
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            break;
        }
        output.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// A negative status stands for a wait that failed and must not reach the macros. An exit with code
// 3 gives 3, while a child killed by a signal gives -1.
int ChildProcess::ExitCode(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Running() {
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child lives. An interrupted call tells nothing yet, so it counts
    // as running and the next call asks again.
    if (done == 0 || (done < 0 && errno == EINTR))
        return true;
    reaped_ = true;
    status_ = done == pid_ ? status : -1;
    return false;
}

// Blocks until the child ends. The status is kept because a reaped child cannot be waited for
// again; later calls return the stored one, or -1 if the wait failed.
int ChildProcess::WaitStatus() {
    if (pid_ <= 0)
        return -1;
    if (!reaped_) {
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = done == pid_ ? status : -1;
    }
    return status_;
}

int ChildProcess::Wait() {
    return ExitCode(WaitStatus());
}

// Checks at least once, even with a limit of 0. On nullopt the child is left running, and the
// caller decides whether to kill it.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    // Running has stored the status by the time it returns false, so no further wait is needed.
    return pid_ > 0 ? ExitCode(status_) : -1;
}

void ChildProcess::Signal(int signal) {
    // After reaping, the system may give the pid to another process, so it must not be signalled
    // any more.
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, signal);
}

void ChildProcess::Kill() {
    if (pid_ <= 0)
        return;
    if (ownGroup_)
        ::kill(-pid_, SIGKILL); // the group outlives its leader while members are left
    else
        Signal(SIGKILL);
    // SIGKILL cannot be caught or ignored, so a wait without a limit is acceptable here. For a
    // child reaped earlier this only returns the stored status.
    WaitStatus();
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty())
        throw std::invalid_argument("RunProcess needs a program");
    ChildOptions options;
    options.pipeInput = false;
    // The program finds the end of its input at once instead of waiting on the terminal of the
    // test run.
    options.inputFile = "/dev/null";
    options.mergeErrors = true;
    ChildProcess child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    if (!child.Started())
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(child.StartError()));
    ProcessResult result;
    // Reading comes before waiting, since a child that fills the pipe would otherwise block and
    // never exit. The output ends only when the last holder of the pipe closes it, so a helper
    // that inherited it also counts against the timeout.
    if (!child.ReadAll(result.output, timeout)) {
        result.timedOut = true;
        child.Kill();
        return result;
    }
    result.exitCode = child.Wait();
    return result;
}

// Only spaces separate words; runs of them and those at either end give no empty words. In "a  b "
// the second space is found at its own position 2, so end equals pos and nothing is added, and the
// result is "a" and "b".
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos)
            end = line.size();
        if (end > pos)
            words.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

} // namespace testsupport
