// Starting, reading and always stopping a test's server programs.
#include "server_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a test's server with posix_spawn, hands its standard output to the caller line by line,
// and stops it by signalling its whole process group. The constructor leaves a pid and the read
// end of a pipe for ReadLine and Stop to work on; either can be missing, and both methods check
// for that. Stop leaves the pipe open, and the destructor closes it afterwards. The free functions
// keep no state: one runs a program to its end, two try out ports by binding a socket.
extern char** environ;

namespace talvex::testsupport {

// A failure is not thrown: m_pid stays 0, so Started() is false and Stop does nothing. With an
// empty argv or no pipe, m_out stays -1 as well and ReadLine returns an empty string at once.
ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& directory) {
    int out[2];
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the helpers it starts end with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without this flag the group setting above is ignored. Group 0 makes the child's own pid the
    // group id, which is why Stop can signal -m_pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0].c_str(), &actions, &attributes, args.data(), environ) != 0)
        m_pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Our copy of the write end is closed by now, so a read can report the end of output once the
    // program and its helpers have closed theirs.
    m_out = out[0];
}

ServerProcess::~ServerProcess() {
    Stop();
    if (m_out >= 0)
        ::close(m_out);
}

// One read can bring several lines or part of one, so bytes gather in m_buffer. After "a\nb"
// arrives, the call returns "a" and "b" stays until its line feed comes.
std::string ServerProcess::ReadLine(int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        // The limit covers the whole call, so the time left is worked out anew before each poll.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (m_out < 0 || left <= 0)
            return {};
        pollfd p{m_out, POLLIN, 0};
        int rc = ::poll(&p, 1, left);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return {};
        char chunk[512];
        ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

void ServerProcess::Stop() {
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    // 200 rounds of 20 ms make about four seconds. SIGTERM has the first two to work, then round
    // 100 sends SIGKILL. ECHILD means there is no child left to wait for, so it ends the loop too.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD))
            break;
        if (i == 100)
            ::kill(-m_pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever is left of the group goes too; the leader is reaped at last in any case.
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Makes a second call return at once, such as the destructor's after an explicit Stop.
    m_pid = 0;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    output->clear();
    int out[2];
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    bool started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char chunk[4096];
    ssize_t n;
    // The output is read to its end before the wait: a program that fills the pipe blocks in its
    // write and would never exit if we waited first. After a failed spawn the write end closed
    // above was the last one, so the loop ends at once.
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            output->append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (!started)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with code 3 gives 3; death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port in the address is left 0, which lets the system choose a free one, and getsockname
// reads the choice back. The result is 0 when a call fails. Nothing reserves the port after the
// return.
int FreeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

bool PortIsFree(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The wildcard address makes the bind fail also when the port is taken on a single address,
    // such as loopback.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return free;
}

std::string SupportDirectory() {
    return TALVEX_SUPPORT_DIR;
}

} // namespace talvex::testsupport
