// Pipe names: "\\.\pipe\<name>" and "\\<this computer>\pipe\<name>"; sockets under <root>/pipes.
#include "pipe_path.h"

#include "computer_name.h"
#include "computers.h"
#include "keep_forever.h"
#include "plshm/names.h"
#include "plshm/segment.h"
#include "root.h"
#include "winrt/namedpipeapi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace winrt::pipes {
namespace {

// Turns a pipe path into a key and a directory, and these into a socket address. Names are
// lower-cased, so spellings that differ in case meet at one socket, and FileOf keeps the file name
// short. The address runs through a kept descriptor of the directory, which makes its length
// independent of the root's. Server and client must both go through FileOf, or they would look for
// different files.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The name's file: short enough for a socket address behind "/proc/self/fd/<n>/".
std::string FileOf(const std::string& key) {
    std::string file = plshm::SafeFileName(key);
    if (file.size() <= 80)
        return file;
    // The hash covers the whole key, so long names that share their first 60 characters still get
    // different files. The result is 60 characters plus a dash and 16 hex digits, 77 in all and
    // within the limit of 80.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : key)
        hash = (hash ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    return file.substr(0, 60) + tail;
}

std::string Directory() {
    std::string root = Root();
    // An empty root stays empty, which SocketAddressIn treats as a failure; adding the suffix
    // would point at a directory at the top of the file system.
    return root.empty() ? root : root + "/pipes";
}

// A descriptor of the pipe directory of each root this process used; kept open for the run.
int DirectoryFd(const std::string& dir) {
    static std::mutex lock;
    static auto* fds = winrt::KeepForever(new std::map<std::string, int>);
    std::lock_guard guard(lock);
    if (auto it = fds->find(dir); it != fds->end())
        return it->second;
    if (plshm::MakeDirectories(dir) != 0)
        return -1;
    // O_PATH is enough, as the descriptor serves only as the start of a path and is never read.
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Failures are not stored, so a later call tries again.
    if (fd >= 0)
        (*fds)[dir] = fd;
    return fd;
}

} // namespace

bool IsPipePath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.size() < 3 || p.compare(0, 2, "\\\\") != 0)
        return false;
    // The search starts behind the two leading separators. In "\\.\pipe\x" it finds index 3, and
    // the six characters from there must be "\pipe\".
    size_t server = p.find('\\', 2);
    return server != std::string::npos && Lower(p.substr(server, 6)) == "\\pipe\\";
}

bool ParsePipeName(const std::string& path, std::string& key, std::string* directory) {
    if (!IsPipePath(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    size_t server = p.find('\\', 2);
    std::string host = Lower(p.substr(2, server - 2));
    if (host.empty() || !IsThisComputer(host)) {
        std::string root;
        // Another computer passes only if the caller asked for a directory and the root knows the
        // host, so creating a pipe there is refused.
        if (!directory || !ComputerRoot(host, &root)) {
            SetLastError(ERROR_BAD_NETPATH);
            return false;
        }
        *directory = root + "/pipes";
    } else if (directory) {
        *directory = Directory();
    }
    // Everything behind the second separator is the key, further separators included: in
    // "\\.\pipe\A\b" it starts at index 9 and becomes "a\b".
    key = Lower(p.substr(server + 6));
    if (key.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool SocketAddress(const std::string& key, sockaddr_un& address, socklen_t& length) {
    return SocketAddressIn(Directory(), FileOf(key), address, length);
}

bool SocketAddressAt(const std::string& directory, const std::string& key, sockaddr_un& address,
                     socklen_t& length) {
    return SocketAddressIn(directory, FileOf(key), address, length);
}

bool SocketAddressIn(const std::string& dir, const std::string& file, sockaddr_un& address,
                     socklen_t& length) {
    int fd = dir.empty() ? -1 : DirectoryFd(dir);
    if (fd < 0)
        return false;
    std::string path = "/proc/self/fd/" + std::to_string(fd) + "/" + file;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator. With descriptor 12 the prefix is 17 characters,
    // so an 80-character file name makes 97, below the 108 bytes Linux offers.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

std::string SocketPath(const std::string& key) {
    return Directory() + "/" + FileOf(key);
}

} // namespace winrt::pipes
