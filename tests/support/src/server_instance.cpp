// The end-to-end tests' server instance: makes it, runs nserver on it, talks to its console and
// removes everything again.
#include "testsupport/server_instance.h"

#include "testsupport/temp_instance.h"

#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"
#include "plclock.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr auto kPoll = 20ms;
// 10 characters of date, a space, 8 of time and two spaces make 21.
constexpr size_t kStampLength = 21; // "YYYY-MM-DD HH:MM:SS  "

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A true result promises at least kStampLength characters, so ConsoleLines can cut the stamp off
// without a range check.
bool HasTimeStamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");
    return line.size() >= kStampLength && std::regex_search(line, stamp);
}

// The running processes of the process group (zombies left out).
std::vector<pid_t> GroupMembers(pid_t group) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the entries of /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ended meanwhile reads as empty text and drops out when its fields are
        // parsed. The name can itself hold spaces and parentheses, so the last closing one counts:
        // "12 (a) b) S 1 7" gives state S, parent 1 and group 7.
        const std::string stat = ReadFile(entry.path() / "stat");
        // Fields after the name in parentheses: state, parent, group.
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string state;
        pid_t parent = 0, pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != "Z")
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

} // namespace

ServerInstance::ServerInstance(InstanceOptions options) : options_(std::move(options)) {
    if (options_.binDir.empty())
        throw std::invalid_argument("ServerInstance needs the program directory (binDir)");
    // The data directory has to exist before the ini file and the fixtures are written.
    root_ = dir_.Path();
    data_ = root_ / "data";
    fs::create_directories(data_);
    WriteIni();
    for (const Fixture& fixture : options_.fixtures)
        CopyFixture(fixture);
    // Made before any process starts on the instance, so that each of them follows it.
    if (options_.testClock && !plclock::CreateInstanceClock((data_ / ".rt").string()))
        throw std::runtime_error("ServerInstance: the instance's test clock cannot be made");
}

ServerInstance::~ServerInstance() {
    // Stop can throw, and an exception that leaves a destructor ends the whole test program.
    try {
        Stop();
    } catch (...) {
    }
    server_.reset(); // kills what is left of its process group
    killed_.clear();
    // Ends the runtime only if RemoteCommand started it for this object and the process is still
    // on this instance; another instance may have taken the process over since.
    if (ownsRuntime_ && ServesThisProcess())
        NotesTerm();
}

void ServerInstance::WriteIni() const {
    IniSettings settings = {{"ServerName", options_.serverName},
                            {"TALVEX_COMMON_PATH", options_.binDir},
                            {"NSERVER_QUIT_TIMEOUT", std::to_string(options_.quitTimeoutSeconds)}};
    for (const std::string& line : options_.iniLines) {
        // Splits at the first equals sign: "A=b=c" gives the name A and the value "b=c". A line
        // without one becomes a name with an empty value.
        size_t eq = line.find('=');
        settings.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    std::ofstream ini(IniPath());
    ini << InstanceIni(data_.string(), settings);
    if (!ini)
        throw std::runtime_error("cannot write " + IniPath().string());
}

void ServerInstance::CopyFixture(const Fixture& fixture) {
    fs::path target = data_ / fixture.target;
    fs::create_directories(target.parent_path());
    // Takes a single file or a whole directory tree and replaces files that are there already.
    fs::copy(fixture.source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Puts a program of the test's own under the given name into a private program directory, which
// the first call sets up. Start hands that directory to the server through the environment, so a
// program added later is seen by a running server only if an earlier call had made the directory
// before the start.
void ServerInstance::AddProgram(const std::string& name, const fs::path& target) {
    if (programs_.empty()) {
        programs_ = root_ / "programs";
        fs::create_directories(programs_);
        // The real programs stay loadable from the private directory.
        for (const auto& entry : fs::directory_iterator(options_.binDir)) {
            std::string file = entry.path().filename().string();
            // Links executable regular files whose names begin with n or N. nserver is left out
            // because ServerProgram takes it from binDir.
            if ((file[0] == 'n' || file[0] == 'N') && file != "nserver" && entry.is_regular_file() &&
                ::access(entry.path().c_str(), X_OK) == 0)
                fs::create_symlink(entry.path(), programs_ / file);
        }
    }
    fs::path link = programs_ / name;
    std::error_code ignored;
    // Clears the name first, as a link cannot be made over an existing one. This is how a test
    // program takes the place of a real one; a name that was not there is no error.
    fs::remove(link, ignored);
    // A relative link target would be resolved from the link's own directory, hence the absolute
    // path.
    fs::create_symlink(fs::absolute(target), link);
}

fs::path ServerInstance::ServerProgram() const {
    return fs::path(options_.binDir) / "nserver";
}

void ServerInstance::Start(std::chrono::milliseconds timeout) {
    if (server_ && server_->Running())
        throw std::logic_error("the server of this instance runs already");
    ChildOptions options;
    // Input is a pipe so that Command can type console lines. Output and errors go to one file,
    // which ServerOutput reads back when the start fails.
    options.pipeInput = true;
    options.pipeOutput = false;
    options.outputFile = (root_ / "nserver.out").string();
    options.mergeErrors = true;
    options.ownGroup = true; // Stop() can end all of it
    // Nothing inherited that names another instance.
    options.unsetEnv = {"NOTES_INI", "TALVEX_WINROOT", "TALVEX_PROGRAM_DIR"};
    if (!programs_.empty())
        options.setEnv.push_back("TALVEX_PROGRAM_DIR=" + programs_.string());
    // The instance's own markers, so that its process list (winrt's) shows the server on its root.
    // A start from the data directory is left to find notes.ini by itself.
    options.setEnv.push_back("TALVEX_WINROOT=" + (data_ / ".win").string());
    if (options_.startWithIniArgument)
        options.setEnv.push_back("NOTES_INI=" + IniPath().string());
    std::string program = ServerProgram().string();
    server_ = std::make_unique<ChildProcess>(
        program,
        std::vector<std::string>{options_.startWithIniArgument ? "=" + IniPath().string() : data_.string()},
        options);
    if (!server_->Started()) {
        // The error number is read before reset destroys the object that holds it.
        int error = server_->StartError();
        server_.reset();
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    inputOpen_ = true;
    exitCode_ = -1;

    // The pattern is matched against lines without their time stamp, so ^ stands at the start of
    // the message. It fits both "Server started on" and a form with a name in between.
    if (WaitForLine(R"(^Server (.* )?started on )", timeout))
        return;
    // The reason is put together before Stop, which ends the server and overwrites the exit code.
    std::string why =
        IsRunning() ? "no start line in time" : "it ended with exit code " + std::to_string(exitCode_);
    Stop(2s);
    throw std::runtime_error("nserver did not start (" + why + "):\n" + ServerOutput());
}

bool ServerInstance::IsRunning() {
    if (!server_)
        return false;
    // A wait of zero only asks. When the server has ended, its exit code is kept in exitCode_,
    // where Start and Stop pick it up.
    std::optional<int> code = server_->WaitFor(0ms);
    if (!code)
        return true;
    exitCode_ = *code;
    return false;
}

// Returns the number of console lines before the command was sent. Given to WaitForLine as
// fromLine, it keeps older lines from being taken for the answer.
size_t ServerInstance::Command(const std::string& line) {
    size_t before = ConsoleLineCount();
    if (!server_ || !inputOpen_)
        throw std::logic_error("the server's input is closed");
    if (!server_->Send(line))
        throw std::runtime_error("the server does not take input: " + std::string(std::strerror(errno)));
    return before;
}

void ServerInstance::CloseInput() {
    if (server_)
        server_->CloseInput();
    inputOpen_ = false;
}

STATUS ServerInstance::InitRuntime(const std::string& program) const {
    // The runtime takes writable argument strings, so local copies are made that live until the
    // call returns.
    std::string arg0 = program;
    std::string arg1 = "=" + IniPath().string();
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    return NotesInitExtended(2, argv);
}

STATUS ServerInstance::RemoteCommand(const std::string& command, std::string* reply) {
    // The first call starts the runtime inside the test process on this instance's ini file; later
    // calls find it there and go straight to the command.
    if (!ServesThisProcess()) {
        STATUS status = InitRuntime("e2e"); // moves the process to this instance
        if (status != NOERROR)
            return status;
        ownsRuntime_ = true;
    }
    MEMHANDLE response = NULLHANDLE;
    STATUS status = NSFRemoteConsole(nullptr, command.c_str(), &response);
    // Cleared before the response is looked at, so a failed command does not leave the text of an
    // earlier one.
    if (reply != nullptr)
        reply->clear();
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
    // Compares the files themselves, so two spellings of one path count as equal. An error, such
    // as a missing file, counts as no.
    return !ini.empty() && fs::equivalent(ini, IniPath(), ec);
}

std::string ServerInstance::ConsoleLog() const {
    return ReadFile(ConsoleLogPath());
}

// Collects process numbers in the order of the log: "Task Router started (process 4711)" gives
// 4711. A task started twice appears twice, and numbers of ended processes stay in the list. The
// task name goes into the regular expression as it is, so special characters in it act as a
// pattern.
std::vector<pid_t> ServerInstance::TaskProcesses(const std::string& task) const {
    const std::regex started("Task " + task + " started \\(process ([0-9]+)\\)");
    std::vector<pid_t> pids;
    for (const std::string& line : ConsoleLines()) {
        std::smatch m;
        if (std::regex_search(line, m, started))
            pids.push_back(static_cast<pid_t>(std::stol(m[1])));
    }
    return pids;
}

pid_t ServerInstance::LastTaskProcess(const std::string& task) const {
    const std::vector<pid_t> pids = TaskProcesses(task);
    // -1 means the task has not been started. Check for it before signalling, because kill takes
    // -1 as every process it may reach.
    return pids.empty() ? -1 : pids.back();
}

std::vector<std::string> ServerInstance::ConsoleLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ConsoleLog());
    std::string line;
    // getline reports the end of input along with a line only when no line feed closed it. Leaving
    // that line out keeps the line count steady and spares WaitForLine half a message.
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
        // The whole log is read anew on each round, and the look comes before the deadline check,
        // so a timeout of zero still searches once.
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

// Simulates a crash of the server alone: its tasks are not signalled here.
void ServerInstance::KillServer() {
    if (!server_)
        return;
    server_->Signal(SIGKILL);
    server_->WaitFor(std::chrono::seconds(10));
    inputOpen_ = false;
    exitCode_ = -1;
    // The process object is kept until the destructor, since destroying it kills the rest of its
    // group. server_ is empty from here on, so Start can run a new server beside the orphaned
    // tasks.
    killed_.push_back(std::move(server_));
}

void ServerInstance::KillServerGroup() {
    if (!server_)
        return;
    // The server was started in its own group, so its pid is also the group number, and a negative
    // number signals the whole group.
    const pid_t group = server_->pid();
    ::kill(-group, SIGKILL);
    server_->WaitFor(std::chrono::seconds(10));
    // The tasks, orphaned now, are reaped by someone else: they are gone once none of them runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the tasks to disappear from /proc, but gives up after 10 seconds.
    while (!GroupMembers(group).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    inputOpen_ = false;
    exitCode_ = -1;
    killed_.push_back(std::move(server_));
}

int ServerInstance::Stop(std::optional<std::chrono::milliseconds> timeout) {
    // A server that was never started or has ended already needs no signal; the last known exit
    // code is returned.
    if (!IsRunning()) {
        CloseInput();
        return exitCode_;
    }
    // By default the wait is 10 seconds longer than the server's own limit for quitting, so that
    // limit runs out first: 30 seconds there make 40 here.
    auto wait = timeout.value_or(std::chrono::seconds(options_.quitTimeoutSeconds + 10));
    try {
        if (inputOpen_)
            Command("quit");
    } catch (const std::exception&) {
        server_->Signal(SIGTERM); // no input any more: the other orderly way
    }
    // After CloseInput no quit can be typed, so the server is asked to end by signal.
    if (!inputOpen_)
        server_->Signal(SIGTERM);
    std::optional<int> code = server_->WaitFor(wait);
    // -1 stands for a server that did not end in time.
    exitCode_ = code.value_or(-1);
    server_->Kill(); // tasks the server could not stop, and the server when it did not end in time
    CloseInput();
    return exitCode_;
}

} // namespace testsupport
