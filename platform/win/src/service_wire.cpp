// Encoding of the service messages and the way to winscm.
#include "service_wire.h"

#include "pipe_path.h"
#include "root.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace winrt::services {

// Packs a list of fields into one packet and splits it again, turns a SERVICE_STATUS into the text
// of one such field and back, and opens the socket the packets travel on. A zero byte closes each
// field, so a field must not contain one itself. ConnectScm gives the caller a descriptor to own
// and close, ready for Send and Receive.
int Send(int fd, const Fields& fields) {
    std::string packet;
    for (const auto& f : fields)
        packet.append(f).push_back('\0');
    for (;;) {
        if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

bool Receive(int fd, Fields& fields) {
    fields.clear();
    // One recv takes one whole packet, so a packet has to fit in these 64 KiB; recv drops what
    // lies beyond.
    std::string packet(64 * 1024, '\0');
    ssize_t n;
    do
        n = ::recv(fd, packet.data(), packet.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    packet.resize(static_cast<size_t>(n));
    size_t at = 0;
    while (at < packet.size()) {
        size_t end = packet.find('\0', at);
        if (end == std::string::npos)
            end = packet.size();
        fields.push_back(packet.substr(at, end - at));
        // Steps over the zero byte: "a\0\0" gives "a" and an empty field, with no third one after
        // the last zero.
        at = end + 1;
    }
    return true;
}

std::string StatusText(const SERVICE_STATUS& s) {
    // Seven numbers of up to ten digits, six spaces and the terminator need at most 77 bytes.
    char text[128];
    std::snprintf(text, sizeof text, "%u %u %u %u %u %u %u", s.dwServiceType, s.dwCurrentState,
                  s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                  s.dwWaitHint);
    return text;
}

bool StatusFrom(const std::string& text, SERVICE_STATUS& s) {
    // With fewer than seven numbers the result is false, but s may already be partly overwritten.
    return std::sscanf(text.c_str(), "%u %u %u %u %u %u %u", &s.dwServiceType, &s.dwCurrentState,
                       &s.dwControlsAccepted, &s.dwWin32ExitCode, &s.dwServiceSpecificExitCode,
                       &s.dwCheckPoint, &s.dwWaitHint) == 7;
}

std::string ScmDirectory(const std::string& computerRoot) {
    std::string root = computerRoot.empty() ? Root() : computerRoot;
    return root.empty() ? root : root + "/scm";
}

int ConnectScm(const std::string& root) {
    sockaddr_un address;
    socklen_t length;
    if (!pipes::SocketAddressIn(ScmDirectory(root), kScmSocket, address, length))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace winrt::services
