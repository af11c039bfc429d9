// Starts one of the tests' helper programs with its standard output on a pipe, reads its lines, and
// stops it (by its own process id) when the test is done with it, also when the test fails.
#pragma once
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class HelperProcess {
  public:
    HelperProcess(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
    }
    ~HelperProcess() {
        Stop();
        if (m_fd >= 0)
            close(m_fd);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // The next line without its line feed; empty at the end of the output or after waitMs.
    std::string ReadLine(int waitMs = 20000) {
        std::string line;
        char ch;
        while (true) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, waitMs) <= 0 || read(m_fd, &ch, 1) != 1 || ch == '\n')
                return line;
            line += ch;
        }
    }

    // The exit code once it ends by itself; -1 when it did not end normally.
    int Wait() {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Kills it without giving it a chance to clean up, as a crash would.
    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
    int m_fd = -1;
};
