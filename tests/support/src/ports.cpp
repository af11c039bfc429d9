// Loopback ports for the test servers.
#include "testsupport/ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The port `address` binds to, 0 when it cannot be bound.
int Bind(sockaddr_in address) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    int port = 0;
    // For port 0 the system picks a free port, and only getsockname tells which one. It overwrites
    // the local copy of the address, not the caller's.
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Closing gives the port back, so the result holds only for this moment and another process
    // may take the port before the caller does.
    if (s >= 0)
        ::close(s);
    return port;
}

} // namespace

// The port field stays 0, which asks the system to choose.
int FreeLoopbackPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Bind(address);
}

bool PortIsFree(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to all addresses fails if the port is in use on even one of them, not only on
    // loopback.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return Bind(address) == port;
}

// Makes a real connection and drops it at once, so the server sees a client that sends nothing.
bool AcceptsOnLoopback(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

} // namespace testsupport
