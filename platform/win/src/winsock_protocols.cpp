// The protocol catalogue WinSock reports: what this system's sockets offer.
#include <cstring>
#include <unistd.h>
#include <vector>
#include "file_text.h"
#include "winrt/winsock.h"

namespace {

// Builds a catalogue of TCP and UDP entries for IPv4 and IPv6 and copies out those the caller
// wants. Offers probes a family with a short-lived datagram socket, Entry fills one record, and
// Wanted filters by the caller's list. WSAEnumProtocolsW runs them in that order on each call and
// returns the number of entries, or reports the needed size when the buffer is too small.
bool Offers(int family) {
    int s = socket(family, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    close(s);
    return true;
}

WSAPROTOCOL_INFOW Entry(DWORD id, int family, int type, int protocol, const char* name) {
    WSAPROTOCOL_INFOW info{};
    info.dwCatalogEntryId = id;
    info.ProtocolChain.ChainLen = 1;
    info.iVersion = 2;
    info.iAddressFamily = family;
    info.iMaxSockAddr = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    info.iMinSockAddr = info.iMaxSockAddr;
    info.iSocketType = type;
    info.iProtocol = protocol;
    info.iNetworkByteOrder = 0; // big-endian
    // 0 marks a stream, which has no message boundaries and so no size limit for one.
    info.dwMessageSize = type == SOCK_STREAM ? 0 : 65467;
    winrt::text::CopyOut(winrt::text::ToUtf16(name), info.szProtocol, WSAPROTOCOL_LEN + 1);
    return info;
}

bool Wanted(const int* protocols, int protocol) {
    if (!protocols)
        return true;
    // The list ends at a 0, so a list holding only that 0 selects nothing, unlike a null list,
    // which selects everything.
    for (const int* p = protocols; *p; ++p)
        if (*p == protocol)
            return true;
    return false;
}

} // namespace

int WSAEnumProtocolsW(const int* protocols, LPWSAPROTOCOL_INFOW buffer, LPDWORD bufferLength) {
    if (!bufferLength) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::vector<WSAPROTOCOL_INFOW> all;
    if (Offers(AF_INET)) {
        all.push_back(Entry(1001, AF_INET, SOCK_STREAM, IPPROTO_TCP, "MSAFD Tcpip [TCP/IP]"));
        all.push_back(Entry(1002, AF_INET, SOCK_DGRAM, IPPROTO_UDP, "MSAFD Tcpip [UDP/IP]"));
    }
    if (Offers(AF_INET6)) {
        all.push_back(Entry(1003, AF_INET6, SOCK_STREAM, IPPROTO_TCP, "MSAFD Tcpip [TCP/IPv6]"));
        all.push_back(Entry(1004, AF_INET6, SOCK_DGRAM, IPPROTO_UDP, "MSAFD Tcpip [UDP/IPv6]"));
    }
    std::vector<WSAPROTOCOL_INFOW> kept;
    for (const WSAPROTOCOL_INFOW& info : all)
        if (Wanted(protocols, info.iProtocol))
            kept.push_back(info);
    DWORD needed = static_cast<DWORD>(kept.size() * sizeof(WSAPROTOCOL_INFOW));
    // Callers can pass a null buffer to learn the size: it comes back in bytes through
    // bufferLength, with WSAENOBUFS. The buffer is filled whole or not at all.
    if (!buffer || *bufferLength < needed) {
        *bufferLength = needed;
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    if (!kept.empty())
        std::memcpy(buffer, kept.data(), needed);
    return static_cast<int>(kept.size());
}
