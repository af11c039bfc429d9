// winscm: the service control manager stand-in of one Windows-side root.  It starts the
// auto-start services, serves the service calls on <root>/scm/control, and at its end (SIGTERM or
// SIGINT) sends shutdown to the services and ends those that stay.
// Usage: winscm [--root <dir>]   (else TALVEX_WINROOT or NOTES_INI gives the root)
// TALVEX_SCM_START_TIMEOUT_MS, TALVEX_SCM_CONTROL_TIMEOUT_MS and TALVEX_SCM_SHUTDOWN_MS shorten
// its waits (30 s, 30 s, 20 s).
#include "pipe_path.h"
#include "service_manager.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

DWORD Setting(const char* name, DWORD fallback) {
    const char* value = std::getenv(name);
    return value && *value ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : fallback;
}

// The listening socket; a socket file of an ended winscm is replaced, a live one refuses.
int Listen(const std::string& dir) {
    sockaddr_un address;
    socklen_t length;
    if (!winrt::pipes::SocketAddressIn(dir, winrt::services::kScmSocket, address, length))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    for (int attempt = 0; fd >= 0 && attempt < 2; ++attempt) {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0)
            return fd;
        int probe = winrt::services::ConnectScm();
        if (probe >= 0) {
            ::close(probe);
            break;
        }
        ::unlink((dir + "/" + winrt::services::kScmSocket).c_str());
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            WinRtSetRoot(argv[++i]);
        } else {
            std::cerr << "usage: winscm [--root <dir>]\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // threads made from here on block them too
    sigdelset(&signals, SIGPIPE);
    int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    std::string dir = winrt::services::ScmDirectory();
    int listener = dir.empty() ? -1 : Listen(dir);
    if (listener < 0) {
        std::cerr << "winscm: another winscm serves " << WinRtGetRoot() << ", or its socket cannot be made\n";
        return 1;
    }
    std::ofstream(dir + "/pid") << ::getpid() << "\n";
    winscm::ServiceManager manager(Setting("TALVEX_SCM_START_TIMEOUT_MS", 30000),
                                   Setting("TALVEX_SCM_CONTROL_TIMEOUT_MS", 30000));
    // Requests are served while the auto-start services start (one may ask about another).
    std::thread([&manager] { manager.StartAutomatic(); }).detach();
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::thread([&manager, client] {
            winrt::services::Fields request;
            if (winrt::services::Receive(client, request))
                winrt::services::Send(client, manager.Handle(request));
            ::close(client);
        }).detach();
    }
    ::close(listener);
    ::unlink((dir + "/" + winrt::services::kScmSocket).c_str());
    manager.Shutdown(Setting("TALVEX_SCM_SHUTDOWN_MS", 20000));
    ::unlink((dir + "/pid").c_str());
    return 0;
}
