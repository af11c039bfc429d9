// Reading attached files and writing extracted ones.  The target is written through a fresh file
// opened with O_EXCL|O_NOFOLLOW in the target's directory and renamed over the target, so extraction
// never writes through a link or outside the path it was given.
#include "attach_file.h"
#include "notesrt/nsferr.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace notesrt::attach {

namespace {

// Hundredths of a second since 1601, as the runtime's time stamps count.
TIMEDATE TimeOf(const struct timespec& ts) {
    constexpr int64_t kEpochDelta = 11644473600LL;
    uint64_t v =
        static_cast<uint64_t>(ts.tv_sec + kEpochDelta) * 100u + static_cast<uint64_t>(ts.tv_nsec) / 10000000u;
    return TIMEDATE{{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)}};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), 1u << 20));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::string NativePath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

STATUS OpenSourceFile(const std::string& path, SourceFile* file, int* fd) {
    Fd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (opened.Get() < 0) {
        return ERR_NOT_FOUND_FILE;
    }
    struct stat st;
    if (::fstat(opened.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ERR_NOT_FOUND_FILE;
    }
    if (static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull) {
        return ERR_BAD_PARAM; // a file object's size is 32-bit
    }
    file->size = static_cast<size_t>(st.st_size);
    size_t slash = path.find_last_of('/');
    file->name = slash == std::string::npos ? path : path.substr(slash + 1);
    file->readOnly = (st.st_mode & S_IWUSR) == 0;
    file->created = TimeOf(st.st_ctim);
    file->modified = TimeOf(st.st_mtim);
    *fd = opened.Release();
    return NOERROR;
}

STATUS WriteTargetFile(const std::string& path, const store::ObjectSource& bytes) {
    if (path.empty() || path.back() == '/') {
        return ERR_EXTRACT_TARGET;
    }
    size_t slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::random_device random;
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = directory + (slash == std::string::npos ? "/" : "") + ".extract-" +
               std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) {
            return ERR_EXTRACT_TARGET;
        }
    }
    if (raw < 0) {
        return ERR_EXTRACT_TARGET;
    }
    Fd fd(raw);
    STATUS status = bytes.Read([&](std::string_view chunk) -> STATUS {
        return WriteAll(fd.Get(), chunk) ? NOERROR : ERR_EXTRACT_TARGET;
    });
    if (!fd.Close() && status == NOERROR) {
        status = ERR_EXTRACT_TARGET;
    }
    // rename replaces a link at the target itself and fails on a directory.
    if (status == NOERROR && ::rename(temp.c_str(), path.c_str()) != 0) {
        status = ERR_EXTRACT_TARGET;
    }
    if (status != NOERROR) {
        ::unlink(temp.c_str());
    }
    return status;
}

} // namespace notesrt::attach
