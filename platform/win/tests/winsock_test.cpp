// WinSock on the Windows side: start-up, time-outs in milliseconds, shutdowns from another thread,
// addresses of names.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <unistd.h>
#include "winrt/winsock.h"

namespace {

// A connected pair of loopback sockets and the listener they came from.
struct Pair {
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    // The port stays 0 at bind, so the system picks a free one; getsockname then writes it into
    // the address that connect uses. The checks are EXPECT because gtest's ASSERT macros return
    // from the function, which a constructor does not allow.
    Pair() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // Completes before accept runs: the listener's backlog holds the connection, so one thread
        // can make both ends.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server = accept(listener, nullptr, nullptr);
    }
    ~Pair() {
        for (SOCKET s : {listener, client, server})
            if (s != INVALID_SOCKET)
                closesocket(s);
    }
};

// Start-ups are counted: 2.2 and 3.0 succeed, 0.9 fails and does not count, so two clean-ups
// succeed and the third fails. The count must be 0 when the test begins, so other tests in this
// process must balance their calls.
TEST(WinSockTest, StartsForVersionsUpTo22) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinSockTest, AReceiveTimeOutInMillisecondsGivesWSAETIMEDOUT) {
    Pair pair;
    DWORD ms = 50;
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms),
              0);
    timeval tv{};
    socklen_t n = sizeof tv;
    // Reads the option back as a timeval: with a 4 ms tick, 50 ms becomes 13 ticks, tv_usec 52000
    // and kept 52, within the bounds below.
    ASSERT_EQ(::getsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, &tv, &n), 0);
    // The kernel rounds up to its tick.
    long kept = static_cast<long>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    EXPECT_GE(kept, 50);
    EXPECT_LT(kept, 70);
    char c;
    EXPECT_EQ(recv(pair.client, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), 2),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(WinSockTest, AShutdownFromAnotherThreadEndsBlockingCalls) {
    Pair pair;
    // A deferred call would not start until get, so a thread is forced. Both futures are declared
    // after the pair, so their threads are joined before the sockets close.
    auto received = std::async(std::launch::async, [&] {
        char c;
        return recv(pair.client, &c, 1, 0);
    });
    auto accepted = std::async(std::launch::async, [&] { return accept(pair.listener, nullptr, nullptr); });
    // Neither call can end by itself: no data comes and no one connects.
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(shutdown(pair.client, SD_BOTH), 0);
    EXPECT_EQ(shutdown(pair.listener, SD_BOTH), 0);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(received.get(), 0);
    EXPECT_EQ(accepted.get(), INVALID_SOCKET);
}

TEST(WinSockTest, AddressesOfNamesAndNumbers) {
    in_addr address{};
    ASSERT_TRUE(WinSockResolveIPv4("127.0.0.1", &address));
    EXPECT_EQ(address.s_addr, inet_addr("127.0.0.1"));
    ASSERT_TRUE(WinSockResolveIPv4("localhost", &address));
    EXPECT_EQ(address.s_addr & 0xFF, 127u);
    // The top-level domain .invalid is reserved, so no real host can answer to this name.
    EXPECT_FALSE(WinSockResolveIPv4("no-such-host.invalid", &address));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(inet_addr("10.0.0.300"), INADDR_NONE);
    EXPECT_EQ(closesocket(-5), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

} // namespace
