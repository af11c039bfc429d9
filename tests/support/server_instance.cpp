// The end-to-end tests' server instance: makes it, runs nserver on it, talks to its console and
// removes everything again.
#include "server_instance.h"

#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Gives each test a private server: a temporary directory with its own ini file and data, and an
// nserver child process running on it. The constructor lays out the files, AddProgram can add
// programs before Start, and Start spawns the child and waits for its start line in the console
// log. Commands go in through a socket, while answers are found by polling the log. pid_, input_
// and exitCode_ carry the state of the child between the methods; a pid_ above 0 means a child not
// yet reaped. RunProcess stands apart and runs any program to its end, collecting its output.
extern char** environ;

namespace fs = std::filesystem;

namespace talvex::e2e {

namespace {

constexpr auto kPoll = 20ms;
// The date takes 10 characters, the time 8, with one space between and two after: 10 + 1 + 8 + 2 =
// 21. The pattern in HasTimeStamp must keep the same length, because ConsoleLines cuts off this
// many characters.
constexpr size_t kStampLength = 21; // "YYYY-MM-DD HH:MM:SS  "

fs::path MakeTempRoot() {
    std::string pattern = (fs::temp_directory_path() / "talvex-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so pattern holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory: " + std::string(std::strerror(errno)));
    return pattern;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasTimeStamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");
    return line.size() >= kStampLength && std::regex_search(line, stamp);
}

// The environment for a server of this instance: nothing inherited that names another instance.
std::vector<std::string> ServerEnvironment(const fs::path& programs) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        if (entry.starts_with("NOTES_INI=") || entry.starts_with("TALVEX_WINROOT=") ||
            entry.starts_with("TALVEX_PROGRAM_DIR="))
            continue;
        env.emplace_back(entry);
    }
    // Set only once AddProgram has made the private directory; otherwise the server gets no such
    // variable at all, since an inherited one was dropped above.
    if (!programs.empty())
        env.push_back("TALVEX_PROGRAM_DIR=" + programs.string());
    return env;
}

// The pointers refer into the strings passed in, so that vector must outlive the result and stay
// unchanged until the spawn. The closing null pointer is the end mark posix_spawn needs.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Waits for a child up to the deadline; the exit code, or nullopt while it still runs.
std::optional<int> WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // The child is checked before the clock, so a deadline of now makes one check without
    // sleeping, which is how IsRunning uses it. A child that has ended is reaped here and its pid
    // must not be waited for again. An end by signal gives -1, as does a failing waitpid.
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
}

} // namespace

ServerInstance::ServerInstance(InstanceOptions options) : options_(std::move(options)) {
    // Checked before the temporary directory is made, so a refused instance leaves nothing on
    // disk.
    if (options_.binDir.empty())
        throw std::invalid_argument("ServerInstance needs the program directory (binDir)");
    root_ = MakeTempRoot();
    data_ = root_ / "data";
    fs::create_directories(data_);
    WriteIni();
    for (const Fixture& fixture : options_.fixtures)
        CopyFixture(fixture);
}

ServerInstance::~ServerInstance() {
    // Stop can throw, and an exception must not leave a destructor. KillGroup then still ends the
    // group if pid_ was not cleared.
    try {
        Stop();
    } catch (...) {
    }
    KillGroup();
    // Has to come before the directory is removed: ServesThisProcess compares ini files on disk
    // and would answer false once they are gone.
    if (ownsRuntime_ && ServesThisProcess())
        NotesTerm();
    // The mere presence of the variable keeps the directory, even with an empty value.
    if (std::getenv("TALVEX_KEEP_TEST_DIRS") == nullptr) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

void ServerInstance::WriteIni() const {
    std::ofstream ini(IniPath());
    ini << "Directory=" << data_.string() << "\n"
        << "ServerName=" << options_.serverName << "\n"
        << "TALVEX_COMMON_PATH=" << options_.binDir << "\n"
        << "NSERVER_QUIT_TIMEOUT=" << options_.quitTimeoutSeconds << "\n";
    for (const std::string& line : options_.iniLines)
        ini << line << "\n";
    if (!ini)
        throw std::runtime_error("cannot write " + IniPath().string());
}

// The source may be a file or a whole directory. Fixtures are copied in the order given, so a
// later one replaces files of an earlier one at the same target.
void ServerInstance::CopyFixture(const Fixture& fixture) {
    fs::path target = data_ / fixture.target;
    fs::create_directories(target.parent_path());
    fs::copy(fixture.source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void ServerInstance::AddProgram(const std::string& name, const fs::path& target) {
    // The first call creates the directory and links the real programs into it; later calls only
    // add or replace one link. A running server does not learn of the directory, because its path
    // travels in the environment that Start builds.
    if (programs_.empty()) {
        programs_ = root_ / "programs";
        fs::create_directories(programs_);
        // The real programs stay loadable from the private directory.
        for (const auto& entry : fs::directory_iterator(options_.binDir)) {
            std::string file = entry.path().filename().string();
            if ((file[0] == 'n' || file[0] == 'N') && file != "nserver" && entry.is_regular_file() &&
                ::access(entry.path().c_str(), X_OK) == 0)
                fs::create_symlink(entry.path(), programs_ / file);
        }
    }
    fs::path link = programs_ / name;
    std::error_code ignored;
    // Removing the old link first lets a test put its own program in place of a real one with the
    // same name.
    fs::remove(link, ignored);
    fs::create_symlink(fs::absolute(target), link);
}

fs::path ServerInstance::ServerProgram() const {
    return fs::path(options_.binDir) / "nserver";
}

void ServerInstance::Start(std::chrono::milliseconds timeout) {
    if (pid_ > 0)
        throw std::logic_error("the server of this instance runs already");
    int sockets[2];
    // A socket rather than a pipe: writing to a server that has gone must not raise SIGPIPE here.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));

    std::vector<std::string> args{ServerProgram().string(),
                                  options_.startWithIniArgument ? "=" + IniPath().string() : data_.string()};
    std::vector<std::string> env = ServerEnvironment(programs_);
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);
    std::string output = (root_ / "nserver.out").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    // O_APPEND keeps the output of earlier runs when the same instance is started again, and
    // standard error joins the same file below.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP); // its own group: Stop() can end all of it
    // Group 0 means a new group whose id is the child's own pid, which is what lets KillGroup
    // signal -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sockets[1]);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ::close(sockets[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    pid_ = pid;
    input_ = sockets[0];
    exitCode_ = -1;

    // The optional part accepts a line with or without a name, such as "Server started on" and
    // "Server X started on". Time stamps are already stripped, so ^ meets the text itself.
    if (WaitForLine(R"(^Server (.* )?started on )", timeout))
        return;
    // IsRunning runs first and stores the exit code of an ended child, so exitCode_ is current
    // when the message reads it. The output is read after Stop, so it includes what the server
    // wrote while ending.
    std::string why =
        IsRunning() ? "no start line in time" : "it ended with exit code " + std::to_string(exitCode_);
    Stop(2s);
    throw std::runtime_error("nserver did not start (" + why + "):\n" + ServerOutput());
}

bool ServerInstance::IsRunning() {
    if (pid_ <= 0)
        return false;
    // A deadline of now makes this a single check. When the child has ended, the check has reaped
    // it, so pid_ must be cleared for no later call to wait on or signal that number.
    std::optional<int> code = WaitUntil(pid_, std::chrono::steady_clock::now());
    if (!code)
        return true;
    exitCode_ = *code;
    pid_ = -1;
    return false;
}

size_t ServerInstance::Command(const std::string& line) {
    // Counted before sending, so the answer cannot slip in ahead of the mark. Passed to
    // WaitForLine as fromLine, a count of 12 starts the search at index 12, the thirteenth line,
    // and skips older matches.
    size_t before = ConsoleLineCount();
    if (input_ < 0)
        throw std::logic_error("the server's input is closed");
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
        // vanished server into an error return, which becomes the exception Stop catches.
        ssize_t n = ::send(input_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("the server does not take input: " + std::string(std::strerror(errno)));
        done += static_cast<size_t>(n);
    }
    return before;
}

void ServerInstance::CloseInput() {
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

STATUS ServerInstance::RemoteCommand(const std::string& command, std::string* reply) {
    if (!ServesThisProcess()) {
        std::string arg0 = "e2e";
        std::string arg1 = "=" + IniPath().string();
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        STATUS status = NotesInitExtended(2, argv); // moves the process to this instance
        if (status != NOERROR)
            return status;
        // Remembered so that the destructor ends only a runtime that was started here.
        ownsRuntime_ = true;
    }
    MEMHANDLE response = NULLHANDLE;
    STATUS status = NSFRemoteConsole(nullptr, command.c_str(), &response);
    if (reply != nullptr)
        reply->clear();
    // The handle is locked, copied and freed whatever the status says, so a reply that comes with
    // an error still reaches the caller and the memory is released.
    if (response != NULLHANDLE) {
        if (const char* text = OSLock(const char, response); text != nullptr && reply != nullptr)
            *reply = text;
        OSUnlock(response);
        OSMemFree(response);
    }
    return status;
}

bool ServerInstance::ServesThisProcess() const {
    std::string ini = notesrt::serverlink::IniPath();
    std::error_code ec;
    // Compares the files rather than the path strings, so two spellings of one path match. An
    // error, such as a missing file, counts as false.
    return !ini.empty() && fs::equivalent(ini, IniPath(), ec);
}

std::string ServerInstance::ConsoleLog() const {
    return ReadFile(ConsoleLogPath());
}

std::vector<std::string> ServerInstance::ConsoleLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ConsoleLog());
    std::string line;
    // With "a\nb" in the log only "a" is returned: reading "b" hits the end of the file, and the
    // line shows up in a later call once its line feed is there.
    while (std::getline(in, line)) // a last line without its line feed is still being written
        if (!in.eof())
            lines.push_back(HasTimeStamp(line) ? line.substr(kStampLength) : line);
    return lines;
}

std::optional<std::string> ServerInstance::WaitForLine(const std::string& pattern,
                                                       std::chrono::milliseconds timeout,
                                                       size_t fromLine) const {
    std::regex re(pattern);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The whole log is read anew on each round, and before the clock is checked, so even a
        // timeout of zero searches once. A fromLine past the end simply finds nothing until the
        // log has grown.
        std::vector<std::string> lines = ConsoleLines();
        for (size_t i = fromLine; i < lines.size(); ++i)
            if (std::regex_search(lines[i], re))
                return lines[i];
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
}

std::string ServerInstance::ServerOutput() const {
    return ReadFile(root_ / "nserver.out");
}

int ServerInstance::Stop(std::optional<std::chrono::milliseconds> timeout) {
    // Makes a second Stop harmless: it returns the stored exit code and closes the input if it is
    // still open.
    if (!IsRunning()) {
        CloseInput();
        return exitCode_;
    }
    // The default leaves the server 10 seconds beyond its own quit timeout from the ini file; with
    // 20 configured there, the wait is 30.
    auto wait = timeout.value_or(std::chrono::seconds(options_.quitTimeoutSeconds + 10));
    try {
        if (input_ >= 0)
            Command("quit");
    } catch (const std::exception&) {
        ::kill(pid_, SIGTERM); // no input any more: the other orderly way
    }
    // Covers an input closed earlier through CloseInput. After a failed Command input_ is still
    // open, so the signal is not sent twice.
    if (input_ < 0)
        ::kill(pid_, SIGTERM);
    std::optional<int> code = WaitUntil(pid_, std::chrono::steady_clock::now() + wait);
    if (!code) {
        KillGroup();
        // Reaps the killed child. The result is dropped because a forced end is reported as -1.
        WaitUntil(pid_, std::chrono::steady_clock::now() + 5s);
        code = -1;
    }
    exitCode_ = *code;
    // Must run before pid_ is cleared, since KillGroup takes the group id from it.
    KillGroup(); // tasks the server could not stop
    pid_ = -1;
    CloseInput();
    return exitCode_;
}

void ServerInstance::KillGroup() {
    // The guard matters because -pid_ addresses a group only for a positive pid_: with -1 the call
    // would signal process 1.
    if (pid_ > 0)
        ::kill(-pid_, SIGKILL);
}

ProcessResult RunProcess(const std::vector<std::string>& argvIn, std::chrono::milliseconds timeout) {
    ProcessResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    std::vector<std::string> args = argvIn;
    std::vector<char*> argv = CStrings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. The
    // child inherits this process's environment unchanged, unlike the server in Start.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The time left is cut to whole milliseconds, so less than 1 ms counts as expired. The
        // output read so far stays in the result.
        if (left <= 0ms) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that ran out of time goes back to the top, where the deadline check ends the
        // loop.
        if (ready <= 0)
            continue;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // Zero bytes means every write end of the pipe is closed, which is why the parent closed
        // its own copy after the spawn.
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode keeps its initial value after a timeout or an end by signal.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace talvex::e2e
