// The share-mode locks: bytes 0-2 "opened for read/write/delete", bytes 3-5 "refuses to share
// read/write/delete", byte 8 a guard held while one open checks and takes its bytes.
#include "share_modes.h"

#include "plshm/segment.h"
#include "root.h"
#include "winrt/fileapi.h"
#include "winrt/winerror.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace winrt::shares {
namespace {

// Enforces share modes through byte locks on a lock file kept for each file. Take opens the lock
// file anew, tests the bytes that conflict with the request, then locks its own and leaves the
// descriptor in a ShareHold, whose closing releases them. MayDelete makes the same kind of test
// for deletion but keeps nothing. Both test under Guard, so that two opens cannot each find the
// bytes free and then both lock them. Where the lock file cannot be opened, both allow the
// request.
constexpr off_t kAccessByte = 0, kRefuseByte = 3, kGuardByte = 8;

int Lock(int fd, int command, short type, off_t at) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    int rc;
    do
        rc = ::fcntl(fd, command, &lock);
    while (rc != 0 && errno == EINTR);
    if (command == F_OFD_GETLK)
        return rc == 0 && lock.l_type != F_UNLCK ? 1 : 0;
    return rc;
}

// Whether another open holds byte at.
bool Held(int fd, off_t at) {
    // Probing for a write lock finds shared locks too. Locks of fd's own description do not
    // conflict and are not reported.
    return Lock(fd, F_OFD_GETLK, F_WRLCK, at) == 1;
}

int OpenLockFile(const struct stat& st) {
    std::string root = Root();
    if (root.empty())
        return -1;
    std::string dir = root + "/shares";
    if (plshm::MakeDirectories(dir) != 0)
        return -1;
    std::string path = dir + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

class Guard {
  public:
    explicit Guard(int fd) : fd_(fd) { Lock(fd_, F_OFD_SETLKW, F_WRLCK, kGuardByte); }
    // Unlocked by hand, because after a successful Take the descriptor lives on in the hold and
    // would keep the guard byte locked.
    ~Guard() { Lock(fd_, F_OFD_SETLK, F_UNLCK, kGuardByte); }

  private:
    int fd_;
};

} // namespace

ShareHold& ShareHold::operator=(ShareHold&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ShareHold::~ShareHold() {
    if (fd_ >= 0)
        ::close(fd_);
}

DWORD AccessOf(DWORD desiredAccess) {
    return ((desiredAccess & GENERIC_READ) ? kRead : 0) | ((desiredAccess & GENERIC_WRITE) ? kWrite : 0) |
           ((desiredAccess & DELETE) ? kDelete : 0);
}

bool Take(const struct stat& st, DWORD access, DWORD share, ShareHold& hold) {
    int fd = OpenLockFile(st);
    if (fd < 0)
        return true;
    ShareHold taken(fd);
    Guard guard(fd);
    const DWORD shareBits[3] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
    for (off_t i = 0; i < 3; ++i) {
        bool uses = access & (1u << i), refuses = !(share & shareBits[i]);
        // An earlier open that reads and shares only read holds bytes 0, 4 and 5. A new open for
        // writing then fails on byte 4, and one that refuses to share read fails on byte 0.
        if ((uses && Held(fd, kRefuseByte + i)) || (refuses && Held(fd, kAccessByte + i))) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    for (off_t i = 0; i < 3; ++i) {
        if (access & (1u << i))
            Lock(fd, F_OFD_SETLK, F_RDLCK, kAccessByte + i);
        if (!(share & shareBits[i]))
            Lock(fd, F_OFD_SETLK, F_RDLCK, kRefuseByte + i);
    }
    // The move closes whatever hold had before. The descriptor stays open, so guard can still
    // unlock through it on return.
    hold = std::move(taken);
    return true;
}

bool MayDelete(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    int fd = OpenLockFile(st);
    if (fd < 0)
        return true;
    ShareHold probe(fd);
    Guard guard(fd);
    if (Held(fd, kRefuseByte + 2)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return true;
}

} // namespace winrt::shares
