// The server's life: take the instance, clear what earlier runs left, open the server queues, start
// the ServerTasks, serve commands, and on "quit" or a signal stop the tasks (then kill the rest).
#include "server.h"

#include "commands.h"
#include "console.h"
#include "inbox.h"
#include "programs.h"
#include "readers.h"
#include "tasks.h"

#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"
#include "notesrt/rtobjects.h"
#include "notesrt/serverlink.h"
#include "winrt/kernel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace sl = notesrt::serverlink;

namespace nserver {

namespace {

constexpr long kDefaultQuitTimeoutSeconds = 60;
// The longest Serve waits for an event before it looks again for ended tasks and at the deadline.
constexpr auto kLoopTick = std::chrono::milliseconds(100);
constexpr auto kFlushWait = std::chrono::seconds(2);

// Falls back to the bare number when no message text can be loaded, so an error line is never left
// without a reason.
std::string StatusText(STATUS status) {
    char buf[256] = {};
    OSLoadString(NULLHANDLE, ERR(status), buf, sizeof buf);
    return buf[0] != '\0' ? std::string(buf) : "status " + std::to_string(ERR(status));
}

// A variable that can't be read and one with an empty value both give an empty string.
std::string IniText(const char* variable) {
    std::vector<char> buf(MAXENVVALUE + 1);
    if (!OSGetEnvironmentString(variable, buf.data(), static_cast<WORD>(buf.size())))
        return {};
    return buf.data();
}

// A server queue, created fresh and held open for the server's life.
class ServerQueue {
  public:
    ServerQueue() = default;
    ServerQueue(const ServerQueue&) = delete;
    ServerQueue& operator=(const ServerQueue&) = delete;
    ~ServerQueue() {
        if (handle_ != NULLHANDLE)
            MQClose(handle_, 0);
    }
    // A queue that already exists is no error: it is opened as it is, and the quota given here
    // then has no effect on it.
    STATUS Open(const char* name, WORD quota) {
        STATUS status = MQCreate(name, quota, 0);
        if (status != NOERROR && ERR(status) != ERR_MQ_EXISTS)
            return status;
        return MQOpen(name, 0, &handle_);
    }
    MQHANDLE get() const { return handle_; }

  private:
    MQHANDLE handle_ = NULLHANDLE;
};

// The runtime for the process, ended on every way out.
class RuntimeSession {
  public:
    RuntimeSession() = default;
    RuntimeSession(const RuntimeSession&) = delete;
    RuntimeSession& operator=(const RuntimeSession&) = delete;
    ~RuntimeSession() {
        if (started_)
            NotesTerm();
    }
    STATUS Start(const std::optional<std::string>& iniArgument) {
        std::string arg0 = "nserver";
        std::string arg1 = iniArgument.value_or("");
        // argv points into arg0 and arg1, so both strings must stay alive and unchanged until the
        // call below returns.
        std::vector<char*> argv{arg0.data()};
        // The hooks load once the instance is ours and a dead run's objects are cleared.
        NotesDeferAddins(TRUE);
        if (iniArgument)
            argv.push_back(arg1.data());
        argv.push_back(nullptr);
        // The closing null pointer isn't counted: with an ini argument the vector has three
        // entries and argc is 2.
        STATUS status = NotesInitExtended(static_cast<int>(argv.size() - 1), argv.data());
        // Remembered so that the destructor calls NotesTerm only after a successful start.
        started_ = status == NOERROR;
        return status;
    }

  private:
    bool started_ = false;
};

class Server {
  public:
    int Run(const std::optional<std::string>& iniArgument);

  private:
    bool TakeInstance(const std::optional<std::string>& iniArgument);
    void PrepareChildEnvironment();
    void StartServerTasks();
    void Serve();
    void Handle(const ServerEvent& event);
    void BeginShutdown();
    void FinishShutdown();

    // The order of these members matters, because they are destroyed from the last to the first.
    // The readers go first and join their threads, then the queues, the inbox and the console
    // those threads use, then the instance lock, and the runtime last.
    RuntimeSession runtime_;
    sl::ServerLock lock_;
    Console console_;
    Inbox inbox_;
    TaskTable tasks_{console_};
    std::unique_ptr<CommandProcessor> commands_;
    ServerQueue consoleQueue_;
    ServerQueue commandQueue_;
    std::unique_ptr<ConsoleQueueReader> consoleReader_;
    std::unique_ptr<CommandQueueReader> commandReader_;
    std::unique_ptr<StdinReader> stdinReader_;
    std::unique_ptr<SignalWatcher> signalWatcher_;
    std::string serverName_;
    std::string programDirectory_;
    bool stopping_ = false;
    // Set by BeginShutdown and meaningful only while stopping_ is true.
    std::chrono::steady_clock::time_point deadline_;
};

int Server::Run(const std::optional<std::string>& iniArgument) {
    if (!TakeInstance(iniArgument))
        return 1;
    // Must come before the reader threads start, since setenv is not safe while other threads read
    // the environment, and before the first task, which inherits these variables.
    PrepareChildEnvironment();
    ::signal(SIGPIPE, SIG_IGN);
    SignalWatcher::BlockStopSignals(); // before any thread starts, so that every thread inherits it

    STATUS status = consoleQueue_.Open(sl::kConsoleQueue, sl::kConsoleQueueQuota);
    if (status == NOERROR)
        status = commandQueue_.Open(sl::kCommandQueue, 0);
    if (status != NOERROR) {
        std::fprintf(stderr, "nserver: cannot create the server queues: %s\n", StatusText(status).c_str());
        return 1;
    }
    consoleReader_ = std::make_unique<ConsoleQueueReader>(consoleQueue_.get(), console_);
    // Runs before each "Task ... ended" line, so that what the task queued before it ended is
    // printed above that line. The callback uses consoleReader_, which must therefore exist before
    // a task can end.
    tasks_.SetBeforeEndLine([this] { consoleReader_->Flush(kFlushWait); });
    commandReader_ = std::make_unique<CommandQueueReader>(commandQueue_.get(), inbox_);
    signalWatcher_ = std::make_unique<SignalWatcher>(inbox_);
    programDirectory_ = ProgramDirectory();
    commands_ =
        std::make_unique<CommandProcessor>(CommandContext{programDirectory_, "=" + sl::IniPath(), tasks_});

    console_.Line("Server " + (serverName_.empty() ? "" : serverName_ + " ") + "started on " +
                  sl::DataDirectory());
    NotesLoadAddins();
    StartServerTasks();
    // The router is the ServerTasks entry "Router": its program nrouter started above with the other
    // tasks, and it ends with them at quit.
    stdinReader_ = std::make_unique<StdinReader>(inbox_);
    Serve();
    FinishShutdown();
    return 0;
}

// Starts the runtime, takes the lock, and only then cleans up. The lock must come first: without
// it the clean-up could kill the tasks of a server that is still running. On failure the reason
// goes to standard error, as the server's queues and readers don't exist yet.
bool Server::TakeInstance(const std::optional<std::string>& iniArgument) {
    STATUS status = runtime_.Start(iniArgument);
    if (status != NOERROR) {
        // The + 1 skips the leading "=", so that the message shows the plain path.
        std::fprintf(stderr, "nserver: cannot open the instance%s%s: %s\n", iniArgument ? " " : "",
                     iniArgument ? iniArgument->c_str() + 1 : "", StatusText(status).c_str());
        return false;
    }
    std::string runtime = sl::RuntimeDirectory();
    if (!lock_.Acquire(runtime)) {
        // With these two errors the lock is held by another process; any other one means that
        // locking itself failed. The holder's process id is shown only if it could be found.
        if (lock_.error() == EAGAIN || lock_.error() == EACCES) {
            long holder = sl::ServerLock::HolderProcessId(runtime);
            std::fprintf(stderr, "nserver: another server is already running on %s%s\n",
                         sl::DataDirectory().c_str(),
                         holder > 0 ? (" (process " + std::to_string(holder) + ")").c_str() : "");
        } else {
            std::fprintf(stderr, "nserver: cannot lock %s/%s: %s\n", runtime.c_str(), sl::kLockFile,
                         std::strerror(lock_.error()));
        }
        return false;
    }
    // Tasks a killed server left running end first: what they hold is then stale with the rest.
    if (int ended = EndTasksOfDeadRun(); ended > 0)
        std::fprintf(stderr, "nserver: ended %d task(s) of an earlier run\n", ended);
    // What earlier runs left and no live process holds is stale now; so are their status lines and a
    // shutdown that never completed.
    OSClearStaleObjects();
    sl::SetShutdownRequested(false);
    sl::ReadStatusLines();
    serverName_ = IniText("ServerName");
    return true;
}

void Server::PrepareChildEnvironment() {
    ::setenv("NOTES_INI", sl::IniPath().c_str(), 1);
    // A root that is already set in the environment wins; the default is ".win" in the data
    // directory.
    const char* winRoot = std::getenv("TALVEX_WINROOT");
    if (winRoot == nullptr || *winRoot == '\0')
        ::setenv("TALVEX_WINROOT", (sl::DataDirectory() + "/.win").c_str(), 1);
    // Read back from the environment, so the server uses the same root as the tasks that inherit
    // it.
    WinRtSetRoot(std::getenv("TALVEX_WINROOT"));
    WinRtClearStaleObjects();
}

void Server::StartServerTasks() {
    std::string list = IniText("ServerTasks");
    size_t start = 0;
    // Splits the list at its commas. "Router, Update" has 14 characters: the first round takes
    // "Router" and moves start to 8-1=7, the second finds no comma, takes " Update" and sets start
    // to 15, which ends the loop. An empty list gives one empty entry, which is skipped below.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view entry =
            std::string_view(list).substr(start, comma == std::string::npos ? comma : comma - start);
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        std::string_view arguments;
        std::string task(FirstWord(entry, &arguments));
        if (task.empty() || ::strcasecmp(task.c_str(), "VHXLDI") == 0) // the debug viewer is not ours
            continue;
        CommandOutput out(console_);
        // Checked before Load so that an entry without a program here gets a plain "skipped" line,
        // and the rest of the list still starts.
        if (!FindTaskProgram(programDirectory_, task)) {
            out.Line("ServerTasks: " + task + " skipped, no program n" + task + " here");
            continue;
        }
        commands_->Load(task, arguments, out);
    }
}

// Each round handles at most one event and then collects ended tasks. During a shutdown events are
// still taken, so a remote requester gets its reply. The loop ends when no task is left, or at the
// deadline.
void Server::Serve() {
    while (true) {
        if (std::optional<ServerEvent> event = inbox_.WaitFor(kLoopTick))
            Handle(*event);
        tasks_.Reap();
        if (!stopping_)
            continue;
        if (tasks_.Empty())
            return;
        // KillAll also waits for the tasks it kills, so none is left when the loop returns.
        if (std::chrono::steady_clock::now() >= deadline_) {
            tasks_.KillAll();
            return;
        }
    }
}

void Server::Handle(const ServerEvent& event) {
    if (event.kind == ServerEvent::Kind::Stop) {
        // A second signal during the shutdown changes nothing; in particular it doesn't push the
        // deadline back.
        if (!stopping_) {
            console_.Line("Server shutting down (" + event.text + ")");
            BeginShutdown();
        }
        return;
    }
    std::string line(Trim(event.text));
    bool remote = !event.replyQueue.empty();
    // An empty line from standard input is ignored. A remote one goes on, because its requester
    // needs a reply.
    if (line.empty() && !remote)
        return;
    if (remote)
        consoleReader_->Flush(kFlushWait);
    console_.Line("> " + line +
                  (remote ? "  (remote console, process " + std::to_string(event.requester) + ")" : ""));

    CommandOutput out(console_);
    bool quit = false;
    if (stopping_)
        out.Line("Server is shutting down; command ignored");
    else
        quit = commands_->Run(line, out);
    if (quit)
        out.Line("Server shutting down");
    // The status is NOERROR whatever the command did; the outcome is in the text, and a command
    // without output is answered with "OK". The reply goes out before the shutdown begins.
    if (remote)
        SendReply(event.replyQueue, NOERROR, out.Text().empty() ? "OK" : out.Text());
    if (quit)
        BeginShutdown();
}

// Raises the shutdown flag, then puts a quit message into the queue of each running task. A task
// whose queue can't be opened gets no message; if it doesn't end by itself, Serve kills it at the
// deadline.
void Server::BeginShutdown() {
    stopping_ = true;
    sl::SetShutdownRequested(true);
    for (const std::string& task : tasks_.TaskNames()) {
        MQHANDLE queue = NULLHANDLE;
        if (MQOpen(TaskQueueName(task).c_str(), 0, &queue) == NOERROR) {
            MQPutQuitMsg(queue);
            MQClose(queue, 0);
        }
    }
    long seconds = OSGetEnvironmentLong("NSERVER_QUIT_TIMEOUT");
    // A missing, zero or negative setting gives the default of 60 seconds.
    if (seconds <= 0)
        seconds = kDefaultQuitTimeoutSeconds;
    // The steady clock keeps the time allowed the same when the system time is changed.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

void Server::FinishShutdown() {
    // All at once: each reader notices within one poll interval.
    stdinReader_->RequestStop();
    commandReader_->RequestStop();
    signalWatcher_->RequestStop();
    consoleReader_->RequestStop();
    // Destroying a reader joins its thread. The requests above were made together, so the waits
    // overlap instead of adding up.
    stdinReader_.reset();
    commandReader_.reset();
    signalWatcher_.reset();
    consoleReader_->Stop(); // the tasks' last lines come before the server's last one
    sl::SetShutdownRequested(false);
    console_.Line("Server shutdown complete");
}

} // namespace

int RunServer(const std::optional<std::string>& iniArgument) {
    // The destructor of this local object does the clean-up on the early returns of Run as well.
    Server server;
    return server.Run(iniArgument);
}

} // namespace nserver
