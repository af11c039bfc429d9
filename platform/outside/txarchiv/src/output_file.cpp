// The replace-by-rename writer of unpacked members.
#include "output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace txarc {

namespace {

// Writes a file so that the target changes only once the content is complete. WriteOutputFile
// creates a sibling of the target, lets the producer fill it, and renames it over the target, or
// unlinks it on failure. Being in the same directory keeps both names on one file system, which
// rename needs.
constexpr int kNameAttempts = 100;

// A new file of its own beside the target; -1 when none can be made.
int CreateSibling(const std::string& target, std::string& path) {
    std::string stem = target + ".~txarc" + std::to_string(getpid()) + ".";
    for (int i = 0; i < kNameAttempts; ++i) {
        path = stem + std::to_string(i);
        // O_EXCL fails on a name that exists, even as a link. Only that failure is worth another
        // number.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from there.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteOutputFile(const std::string& target, const Producer& produce) {
    if (target.empty() || target.back() == '/')
        return false;
    std::string temp;
    int fd = CreateSibling(target, temp);
    if (fd < 0)
        return false;
    bool written = true;
    bool complete = produce([&](const void* data, size_t size) {
        written = written && WriteAll(fd, data, size);
        return written;
    });
    // Closed whatever happened before; a late write error may show only here.
    bool closed = close(fd) == 0;
    if (complete && written && closed && rename(temp.c_str(), target.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

} // namespace txarc
