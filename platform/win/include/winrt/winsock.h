// Windows Sockets 2 over the Linux socket calls.  A SOCKET is the descriptor; connect, bind,
// listen, accept, send, recv, shutdown, getsockname, getpeername and inet_addr are the system's own.
// What differs is offered here: the start-up call, closesocket, the error numbers, and time-outs
// in milliseconds.  A shutdown from another thread ends a blocking recv or accept at once.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "winrt/wintypes.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001

#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// Versions 1.0 to 2.2 are offered; an older one gives WSAVERNOTSUPPORTED.  Every start needs its
// WSACleanup; the calls below work whether or not the library was started.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup(void);
// The WinSock number of the calling thread's last socket error: a receive or send that ran into
// its time-out gives WSAETIMEDOUT.
int WSAGetLastError(void);
void WSASetLastError(int error);
int closesocket(SOCKET s);

// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds (0: no time-out), as WinSock has them;
// other options pass through.  Chosen over the system's setsockopt by its argument types.
int setsockopt(SOCKET s, int level, int name, const char* value, int length);

// The first IPv4 address of a host name or dotted address, in network order; false (and
// WSAHOST_NOT_FOUND) when there is none.
bool WinSockResolveIPv4(const char* host, in_addr* address);

// The installed protocols: TCP and UDP over IPv4, and over IPv6 when the system offers it.
#include "winrt/objbase.h"
#define WSAENOBUFS 10055
#define WSAPROTOCOL_LEN 255
#define MAX_PROTOCOL_CHAIN 7
struct WSAPROTOCOLCHAIN {
    int ChainLen;
    DWORD ChainEntries[MAX_PROTOCOL_CHAIN];
};
struct WSAPROTOCOL_INFOW {
    DWORD dwServiceFlags1;
    DWORD dwServiceFlags2;
    DWORD dwServiceFlags3;
    DWORD dwServiceFlags4;
    DWORD dwProviderFlags;
    GUID ProviderId;
    DWORD dwCatalogEntryId;
    WSAPROTOCOLCHAIN ProtocolChain;
    int iVersion;
    int iAddressFamily;
    int iMaxSockAddr;
    int iMinSockAddr;
    int iSocketType;
    int iProtocol;
    int iProtocolMaxOffset;
    int iNetworkByteOrder;
    int iSecurityScheme;
    DWORD dwMessageSize;
    DWORD dwProviderReserved;
    WCHAR szProtocol[WSAPROTOCOL_LEN + 1];
};
typedef WSAPROTOCOL_INFOW* LPWSAPROTOCOL_INFOW;
// protocols: a zero-ended list of protocol numbers to keep, or null for all.  *bufferLength is the
// buffer's size in bytes; too small gives SOCKET_ERROR with WSAENOBUFS and the size needed.  Returns
// the number of entries written.
int WSAEnumProtocolsW(const int* protocols, LPWSAPROTOCOL_INFOW buffer, LPDWORD bufferLength);
