// Starting task programs and keeping track of them until they end.
#include "tasks.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "notesrt/serverlink.h"
#include "plproc.h"

namespace nserver {

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return -1;
    }
    const pid_t server = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the server has other threads.
        // A task ends with its server, also when the server is killed; set before the exec so that
        // no moment is left in which a dead server leaves it running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != server)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_IGN);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0 && devnull != STDIN_FILENO) {
            ::dup2(devnull, STDIN_FILENO);
            ::close(devnull);
        }
        ::execv(argv[0], argv.data());
        int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(report[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        ::waitpid(pid, nullptr, 0);
        *error = std::strerror(childErrno);
        return -1;
    }
    return pid;
}

namespace {

constexpr const char kTaskList[] = "tasks.list";

std::string TaskListPath() {
    const std::string runtime = notesrt::serverlink::RuntimeDirectory();
    return runtime.empty() ? std::string() : runtime + "/" + kTaskList;
}

} // namespace

// One line per running task, "pid start-time name", so that the next server can end what a dead
// one left running.
void TaskTable::WriteList() const {
    const std::string path = TaskListPath();
    if (path.empty())
        return;
    std::ofstream out(path + ".new", std::ios::trunc);
    for (const Task& task : tasks_)
        out << task.pid << ' ' << plproc::StartTime(task.pid) << ' ' << task.name << '\n';
    out.close();
    if (out)
        ::rename((path + ".new").c_str(), path.c_str());
}

void TaskTable::Add(pid_t pid, const std::string& taskName) {
    tasks_.push_back({pid, taskName});
    WriteList();
}

int EndTasksOfDeadRun() {
    const std::string path = TaskListPath();
    if (path.empty())
        return 0;
    std::ifstream in(path);
    std::vector<pid_t> ended;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long pid = 0;
        std::string started;
        if (!(fields >> pid >> started) || pid <= 1 || pid == ::getpid())
            continue;
        // The start time tells the task from a later process that got its number.
        if (plproc::StartTime(static_cast<pid_t>(pid)) != started)
            continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ended.push_back(static_cast<pid_t>(pid));
    }
    in.close();
    for (pid_t pid : ended) {
        for (int i = 0; i < 5000 && !plproc::StartTime(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::unlink(path.c_str());
    return static_cast<int>(ended.size());
}

void TaskTable::Reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        int status = 0;
        pid_t done = ::waitpid(it->pid, &status, WNOHANG);
        if (done == it->pid || (done < 0 && errno == ECHILD)) {
            Ended(*it, done == it->pid ? status : 0);
            it = tasks_.erase(it);
            WriteList();
        } else {
            ++it;
        }
    }
}

void TaskTable::KillAll() {
    for (const Task& task : tasks_) {
        console_.Line("Task " + task.name + " did not stop in time and is killed");
        ::kill(task.pid, SIGKILL);
    }
    for (const Task& task : tasks_) {
        int status = 0;
        while (::waitpid(task.pid, &status, 0) < 0 && errno == EINTR) {
        }
        Ended(task, status);
    }
    tasks_.clear();
    WriteList();
}

std::vector<std::string> TaskTable::TaskNames() const {
    std::vector<std::string> names;
    for (const Task& task : tasks_)
        names.push_back(task.name);
    return names;
}

void TaskTable::Ended(const Task& task, int waitStatus) {
    if (beforeEndLine_)
        beforeEndLine_();
    std::string line = "Task " + task.name + " ended";
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0)
        line += " with exit code " + std::to_string(WEXITSTATUS(waitStatus));
    else if (WIFSIGNALED(waitStatus))
        line += " by signal " + std::to_string(WTERMSIG(waitStatus));
    console_.Line(line);
}

} // namespace nserver
