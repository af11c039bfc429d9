// The download library's socket layer: one TCP socket with the 60-second time-outs, sending all of
// a text and reading a line.  Every socket of a session registers in the session's socket set, so
// that a stop from another thread can shut all of them down and end a blocking call at once.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include "winrt/winsock.h"

namespace ulka {

constexpr DWORD kSocketTimeoutMs = 60000;
// Longest control, listing or status line, line end included.
constexpr size_t kMaxLine = 1024;

// The live sockets of one session and its stop flag.
class SocketSet {
  public:
    // False when the set is already stopped: the socket is then shut down at once.
    bool Add(SOCKET s);
    void Remove(SOCKET s);
    // Sets the stop flag and shuts down every socket of the set.
    void StopAll();
    bool Stopped() const;

  private:
    mutable std::mutex m_mutex;
    std::set<SOCKET> m_sockets;
    bool m_stopped = false;
};

enum class ConnectResult { Connected, NotResolved, Failed };

class Socket {
  public:
    explicit Socket(SocketSet* set) : m_set(set) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A dotted address when the host begins with a digit, else the first IPv4 address of the name.
    ConnectResult Connect(const std::string& host, int port);
    // Binds to any local address and the port and listens with a backlog of 1.
    bool Listen(int port);
    // The next connection on a listening socket, into `accepted`; its peer address into `peer`.
    bool Accept(Socket* accepted, in_addr* peer);
    bool SendAll(const std::string& data);
    // One line of at most kMaxLine bytes, up to and including a line feed, one byte at a time.
    // False when the peer closed before any byte or on an error.
    bool ReadLine(std::string* line, bool* sawLineFeed = nullptr);
    // recv of up to `size` bytes: the count, 0 at the peer's close, SOCKET_ERROR on an error.
    int Receive(char* buffer, int size);
    bool LocalAddress(in_addr* address) const;
    bool PeerAddress(in_addr* address) const;
    bool IsOpen() const { return m_socket != INVALID_SOCKET; }
    void Close();

  private:
    bool Create();
    bool Adopt(SOCKET s);

    SocketSet* m_set;
    SOCKET m_socket = INVALID_SOCKET;
};

} // namespace ulka
