// Test helper: letting another account (a test running as root acts as one) reach a file.
#pragma once
#include <sys/stat.h>

#include <string>

namespace testsupport {

// Lets another account reach a socket: search rights added to every directory up to the root, never
// taken (the walk passes /tmp, whose sticky bit and write rights must stay), and the socket opened.
inline void LetOtherUsersReach(const std::string& socket) {
    for (std::string dir = socket.substr(0, socket.rfind('/')); dir.size() > 1;
         dir = dir.substr(0, dir.rfind('/'))) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0)
            ::chmod(dir.c_str(), (st.st_mode & 07777) | 0755);
    }
    ::chmod(socket.c_str(), 0777);
}

} // namespace testsupport
