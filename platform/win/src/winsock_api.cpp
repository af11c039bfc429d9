// The WinSock calls that differ from the system's socket calls.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/time.h>
#include <unistd.h>
#include "winrt/winsock.h"

namespace {

// Errors of our own calls; errno is cleared with them, so that a later failing system call wins.
thread_local int t_lastError = 0;

// Maps WinSock start-up, error, close, option and name-lookup calls onto the system's. A failing
// system call leaves its code in errno, which WSAGetLastError translates through FromErrno; other
// failures go through Fail, which stores a WinSock code for the thread and clears errno so that
// the stored code is seen. A counter of starts pairs WSAStartup with WSACleanup.
int Fail(int error) {
    t_lastError = error;
    errno = 0;
    return SOCKET_ERROR;
}
std::atomic<int> g_starts{0};

int FromErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case EAGAIN:
        // Our sockets block; a blocking call that gives EAGAIN ran into its time-out.
        return WSAETIMEDOUT;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
        return WSAEMFILE;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

} // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    BYTE major = versionRequested & 0xFF;
    BYTE minor = versionRequested >> 8;
    if (!data)
        return WSAEFAULT;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    // The major version is in the low byte. A request for 2.3 (0x0302) is answered with 2.2, while
    // 1.1 (0x0101) or 2.0 is given back as asked.
    data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.2 over Linux sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_starts;
    return 0;
}

int WSACleanup(void) {
    int starts = g_starts.load();
    // A failed exchange reloads starts, so the test runs again on the new count and two threads
    // cannot both take the last start.
    while (starts > 0 && !g_starts.compare_exchange_weak(starts, starts - 1)) {
    }
    if (starts <= 0)
        return Fail(WSANOTINITIALISED);
    return 0;
}

int WSAGetLastError(void) {
    return errno != 0 ? FromErrno(errno) : t_lastError;
}

void WSASetLastError(int error) {
    // An error of 0 clears both the stored code and errno.
    Fail(error);
}

int closesocket(SOCKET s) {
    if (::close(s) != 0)
        return SOCKET_ERROR;
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
        if (!value || length < static_cast<int>(sizeof(DWORD)))
            return Fail(WSAEFAULT);
        DWORD ms;
        std::memcpy(&ms, value, sizeof ms);
        // WinSock passes the time-out as milliseconds in a DWORD, the system wants a timeval: 2500
        // becomes 2 s and 500000 microseconds, and 0 means no limit in both.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(s, level, name, &tv, sizeof tv) == 0 ? 0 : SOCKET_ERROR;
    }
    return ::setsockopt(s, level, name, static_cast<const void*>(value), static_cast<socklen_t>(length)) == 0
               ? 0
               : SOCKET_ERROR;
}

bool WinSockResolveIPv4(const char* host, in_addr* address) {
    if (!host || !address) {
        Fail(WSAEFAULT);
        return false;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
        // getaddrinfo returns codes of its own kind, so its failures are all reported as
        // WSAHOST_NOT_FOUND.
        Fail(WSAHOST_NOT_FOUND);
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}
