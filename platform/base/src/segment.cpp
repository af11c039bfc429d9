// Segment files and their holders.  Each holder keeps a shared flock on the file; creation and removal
// happen under the directory lock, so "nobody holds it" (an exclusive flock that succeeds at once) is a
// reliable test for a file that is new, left by dead processes, or losing its last holder.
#include "plshm/segment.h"

#include "dirlock.h"
#include "plshm/names.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plshm {
namespace {

constexpr const char* kSuffix = ".shm";

bool TryExclusive(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int TakeShared(int fd) {
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Whether path still names the file open on fd.
bool IsLinkedAs(const std::string& path, int fd) {
    struct stat byFd = {};
    struct stat byPath = {};
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

void UnlinkIfSame(const std::string& path, int fd) {
    if (IsLinkedAs(path, fd))
        ::unlink(path.c_str());
}

bool EndsWith(const std::string& text, const char* suffix) {
    std::string_view s(suffix);
    return text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

} // namespace

int MakeDirectories(const std::string& dir) {
    if (dir.empty())
        return EINVAL;
    // The common case, an existing directory, costs one call.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno == ENOENT) {
            auto slash = dir.find_last_of('/');
            if (slash == std::string::npos || slash == 0)
                return ENOENT;
            if (int rc = MakeDirectories(dir.substr(0, slash)))
                return rc;
            if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
                return 0;
            return errno;
        }
        if (errno != EEXIST)
            return errno;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0)
            return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    return 0;
}

Segment::Segment(std::string dir, std::string path, int fd, Lifetime lifetime, bool created)
    : dir_(std::move(dir)), path_(std::move(path)), fd_(fd), lifetime_(lifetime), created_(created) {}

std::unique_ptr<Segment> Segment::Open(const SegmentRequest& request, int& error) {
    error = 0;
    if (request.disposition != Disposition::OpenExisting) {
        if (int rc = MakeDirectories(request.dir)) {
            error = rc;
            return nullptr;
        }
    }
    std::string path = request.dir + "/" + SafeFileName(request.name) + kSuffix;
    if (request.lifetime == Lifetime::UntilRemoved)
        return OpenPersistent(request, path, error);
    DirLock lock(request.dir);
    if (lock.error()) {
        // A missing directory holds no segments.
        error = (lock.error() == ENOENT || lock.error() == ENOTDIR) ? ENOENT : lock.error();
        return nullptr;
    }
    return OpenLocked(request, path, error);
}

// Without the directory lock: creation is atomic (O_EXCL), and a file that ClearStale removes between
// our open and our flock shows as no longer linked, so we start over.
std::unique_ptr<Segment> Segment::OpenPersistent(const SegmentRequest& request, const std::string& path,
                                                 int& error) {
    const bool mayCreate = request.disposition != Disposition::OpenExisting;
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool created = false;
        int fd = -1;
        if (mayCreate) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            created = fd >= 0;
            if (!created && errno != EEXIST) {
                error = errno;
                return nullptr;
            }
            if (!created && request.disposition == Disposition::CreateNew) {
                error = EEXIST;
                return nullptr;
            }
        }
        if (fd < 0) {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && mayCreate)
                continue; // removed since our try to create it
            if (fd < 0) {
                error = errno;
                return nullptr;
            }
        }
        if (int rc = TakeShared(fd)) {
            ::close(fd);
            error = rc;
            return nullptr;
        }
        if (!IsLinkedAs(path, fd)) {
            ::close(fd);
            if (!mayCreate) {
                error = ENOENT;
                return nullptr;
            }
            continue;
        }
        auto segment =
            std::unique_ptr<Segment>(new Segment(request.dir, path, fd, request.lifetime, created));
        // Every opener asks for the same size, so growing here only covers a creator that has not
        // sized the file yet.
        if (mayCreate && segment->FileSize() < request.size &&
            ::ftruncate(fd, static_cast<off_t>(request.size)) != 0) {
            error = errno;
            if (created)
                segment->Remove();
            return nullptr;
        }
        if (created && request.initialise && !request.initialise(*segment)) {
            segment->Remove();
            error = ECANCELED;
            return nullptr;
        }
        return segment;
    }
    error = EAGAIN;
    return nullptr;
}

std::unique_ptr<Segment> Segment::OpenLocked(const SegmentRequest& request, const std::string& path,
                                             int& error) {
    const bool mayCreate = request.disposition != Disposition::OpenExisting;
    bool created = false;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
        if (mayCreate) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST) {
                error = errno;
                return nullptr;
            }
        }
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        if (request.lifetime == Lifetime::WhileHeld && TryExclusive(fd)) {
            // Left behind by processes that are gone: it counts as not existing.  A new file rather
            // than a truncated one: truncating makes the file system flush the old pages on close.
            UnlinkIfSame(path, fd);
            ::close(fd);
            fd = -1;
            if (!mayCreate) {
                error = ENOENT;
                return nullptr;
            }
        }
    }
    if (fd < 0) {
        error = EAGAIN;
        return nullptr;
    }
    auto fail = [&](int code) -> std::unique_ptr<Segment> {
        if (created)
            UnlinkIfSame(path, fd);
        ::close(fd);
        error = code;
        return nullptr;
    };
    if (!created && request.disposition == Disposition::CreateNew)
        return fail(EEXIST);

    auto segment = std::unique_ptr<Segment>(new Segment(request.dir, path, fd, request.lifetime, created));
    if (created) {
        if (::ftruncate(fd, static_cast<off_t>(request.size)) != 0) {
            segment->fd_ = -1;
            return fail(errno);
        }
        if (request.initialise && !request.initialise(*segment)) {
            segment->fd_ = -1;
            return fail(ECANCELED);
        }
    }
    if (int rc = TakeShared(fd)) {
        segment->fd_ = -1;
        return fail(rc);
    }
    return segment;
}

Segment::~Segment() {
    if (fd_ < 0)
        return;
    if (lifetime_ == Lifetime::WhileHeld && !removed_) {
        DirLock lock(dir_);
        if (!lock.error() && TryExclusive(fd_))
            UnlinkIfSame(path_, fd_);
    }
    ::close(fd_);
}

uint64_t Segment::FileSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

int Segment::Grow(uint64_t size) {
    DirLock lock(dir_); // two growers must not shrink each other's result
    if (lock.error())
        return lock.error();
    if (FileSize() >= size)
        return 0;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

Mapping Segment::Map(uint64_t offset, size_t length, bool writable, int& error) const {
    error = 0;
    if (length == 0) {
        error = EINVAL;
        return {};
    }
    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, length, prot, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        error = errno;
        return {};
    }
    return Mapping(address, length);
}

int Segment::Remove() {
    if (!removed_) {
        // Persistent files are created without the directory lock, so they are removed without it.
        std::unique_ptr<DirLock> lock;
        if (lifetime_ == Lifetime::WhileHeld) {
            lock = std::make_unique<DirLock>(dir_);
            if (lock->error())
                return lock->error();
        }
        UnlinkIfSame(path_, fd_);
    }
    removed_ = true;
    return 0;
}

int ClearStale(const std::string& dir) {
    DirLock lock(dir);
    if (lock.error())
        return 0;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (!EndsWith(name, kSuffix))
            continue;
        std::string path = dir + "/" + name;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && TryExclusive(fd)) {
            UnlinkIfSame(path, fd);
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

} // namespace plshm
