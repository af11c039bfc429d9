// Starting task programs and keeping track of them until they end.
#include "tasks.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the server has other threads.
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

void TaskTable::Reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        int status = 0;
        pid_t done = ::waitpid(it->pid, &status, WNOHANG);
        if (done == it->pid || (done < 0 && errno == ECHILD)) {
            Ended(*it, done == it->pid ? status : 0);
            it = tasks_.erase(it);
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
