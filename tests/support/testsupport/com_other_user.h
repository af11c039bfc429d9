// Test helper: a call into a process's COM socket made by another account (the test must run as
// root), for the checks of the callers a server lets in.
#pragma once
#include "testsupport/other_users.h"
#include "winrt/objbase.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Connects to the process's COM socket as another user and sends the activation service a call:
// 0 when the connection was cut without an answer, 1 when an answer came, 2 when it could not try.
inline int CallAsOtherUser(const std::string& socket, REFCLSID clsid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 2;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof address.sun_path)
        return 2;
    std::memcpy(address.sun_path, socket.c_str(), socket.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 2;
    // A service call of the activation service: object 0, method 1, the clsid and an iid.
    std::vector<uint8_t> body;
    for (const GUID* g : {&clsid, &IID_IUnknown}) {
        body.push_back(4);
        const auto* b = reinterpret_cast<const uint8_t*>(g);
        body.insert(body.end(), b, b + 16);
    }
    std::vector<uint8_t> frame = {1};
    auto put = [&frame](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        frame.insert(frame.end(), b, b + n);
    };
    uint32_t callId = 9, method = 1, bodySize = static_cast<uint32_t>(body.size()), refs = 0;
    uint64_t object = 0;
    put(&callId, 4);
    put(&object, 8);
    put(&IID_IUnknown, 16);
    put(&method, 4);
    put(&bodySize, 4);
    put(body.data(), body.size());
    put(&refs, 4);
    uint32_t length = static_cast<uint32_t>(frame.size());
    if (::send(fd, &length, 4, MSG_NOSIGNAL) != 4 ||
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return 0; // already cut off
    char answer[64];
    return ::read(fd, answer, sizeof answer) > 0 ? 1 : 0;
}

} // namespace testsupport
