// Sockets of the download library over WinSock.
#include "UlkaSocket.h"

#include <cctype>
#include <cstring>

namespace ulka {

bool SocketSet::Add(SOCKET s) {
    std::lock_guard lock(m_mutex);
    m_sockets.insert(s);
    if (m_stopped)
        shutdown(s, SD_BOTH);
    return !m_stopped;
}

void SocketSet::Remove(SOCKET s) {
    std::lock_guard lock(m_mutex);
    m_sockets.erase(s);
}

void SocketSet::StopAll() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (SOCKET s : m_sockets)
        shutdown(s, SD_BOTH);
}

bool SocketSet::Stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool Socket::Adopt(SOCKET s) {
    if (s == INVALID_SOCKET)
        return false;
    m_socket = s;
    m_set->Add(s);
    DWORD ms = kSocketTimeoutMs;
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0 &&
           setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

bool Socket::Create() {
    Close();
    return Adopt(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

void Socket::Close() {
    if (m_socket == INVALID_SOCKET)
        return;
    // Out of the set first, so that a stop never reaches a descriptor number that was reused.
    m_set->Remove(m_socket);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

ConnectResult Socket::Connect(const std::string& host, int port) {
    if (!Create())
        return ConnectResult::Failed;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0]))) {
        if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
            Close();
            return ConnectResult::Failed;
        }
    } else if (!WinSockResolveIPv4(host.c_str(), &address.sin_addr)) {
        Close();
        return ConnectResult::NotResolved;
    }
    if (port <= 0 || port > 65535 ||
        connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return ConnectResult::Failed;
    }
    return ConnectResult::Connected;
}

bool Socket::Listen(int port) {
    if (!Create())
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The port is chosen from the clock; one left in TIME_WAIT by the last transfer may be reused.
    int reuse = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_socket, 1) != 0) {
        Close();
        return false;
    }
    return true;
}

bool Socket::Accept(Socket* accepted, in_addr* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    SOCKET s = accept4(m_socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (s == INVALID_SOCKET)
        return false;
    accepted->Close();
    *peer = address.sin_addr;
    return accepted->Adopt(s);
}

bool Socket::SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(m_socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Socket::ReadLine(std::string* line, bool* sawLineFeed) {
    line->clear();
    if (sawLineFeed)
        *sawLineFeed = false;
    while (line->size() < kMaxLine) {
        char c;
        ssize_t n = recv(m_socket, &c, 1, 0);
        if (n <= 0)
            return n == 0 && !line->empty();
        line->push_back(c);
        if (c == '\n') {
            if (sawLineFeed)
                *sawLineFeed = true;
            break;
        }
    }
    return true;
}

int Socket::Receive(char* buffer, int size) {
    ssize_t n = recv(m_socket, buffer, static_cast<size_t>(size), 0);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

bool Socket::LocalAddress(in_addr* address) const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    *address = local.sin_addr;
    return true;
}

bool Socket::PeerAddress(in_addr* address) const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    *address = peer.sin_addr;
    return true;
}

} // namespace ulka
