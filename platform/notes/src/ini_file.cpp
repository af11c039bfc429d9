// Reading notes.ini and replacing it atomically under an inter-process lock.
#include "ini_file.h"

#include "instance.h"
#include "notesrt/nstatus.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notesrt {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

bool ReadAll(int fd, std::string& out) {
    char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out.append(chunk, size_t(n));
    }
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens and locks the file that the path names now.  A writer replaces the file by a rename, so a
// lock taken on a file that has meanwhile been replaced is dropped and taken again on the new one.
bool LockCurrentFile(const std::string& path, Fd& fd) {
    for (;;) {
        fd.Reset(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd.Valid()) {
            return false;
        }
        int rc;
        do {
            rc = flock(fd.Get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            return false;
        }
        struct stat locked, named;
        if (fstat(fd.Get(), &locked) != 0) {
            return false;
        }
        if (stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino) {
            return true;
        }
    }
}

// Writes text beside path and renames it over path; the directory entry is synced too, so that a
// crash leaves either the old or the new file.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string dir = DirectoryOf(path);
    std::string base = path.substr(path.rfind('/') + 1);
    std::string temp = dir + "/." + base + ".XXXXXX";
    Fd out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.Valid()) {
        return false;
    }
    bool ok = fchmod(out.Get(), mode & 07777) == 0 && WriteAll(out.Get(), text) && fsync(out.Get()) == 0;
    ok = close(out.Release()) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Valid()) {
        fsync(dirFd.Get());
    }
    return true;
}

} // namespace

namespace {

// Whether a file last changed at mtime has settled: a later change in place lands on a later file
// time.  A time with a fraction of a second comes from the kernel's clock, which ticks at least every
// 10 ms; a whole-second time may come from a file system that keeps seconds only (or two of them).
bool IsSettled(const struct timespec& mtime) {
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    const int64_t kNs = 1000000000;
    const int64_t margin = mtime.tv_nsec != 0 ? kNs / 10 : 2 * kNs;
    return (int64_t(now.tv_sec) - mtime.tv_sec) * kNs + (now.tv_nsec - mtime.tv_nsec) >= margin;
}

// The last file read, known by its identity and change time: a writer replaces the file (a new inode)
// and an editor changes its time, so a settled file that still matches holds the same text.  The tasks read
// settings many times per note; reading and parsing the file each time dominated a scan.
std::shared_ptr<const IniText> ReadCached(const std::string& path) {
    struct Cached {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        struct timespec mtime {};
        std::shared_ptr<const IniText> ini;
    };
    static std::mutex mutex;
    static Cached cached;
    auto matches = [&](const struct stat& st) {
        return cached.ini != nullptr && cached.path == path && cached.dev == st.st_dev &&
               cached.ino == st.st_ino && cached.size == st.st_size &&
               cached.mtime.tv_sec == st.st_mtim.tv_sec && cached.mtime.tv_nsec == st.st_mtim.tv_nsec;
    };
    struct stat named {};
    if (stat(path.c_str(), &named) == 0) {
        std::lock_guard lock(mutex);
        if (matches(named)) {
            return cached.ini;
        }
    }
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    struct stat before {};
    if (!fd.Valid() || fstat(fd.Get(), &before) != 0 || !ReadAll(fd.Get(), text)) {
        return nullptr;
    }
    auto ini = std::make_shared<const IniText>(IniText::Parse(text));
    struct stat after {};
    // A file that changed while it was read is not kept, nor one that has not settled: file times move
    // in ticks, so a second change in place within the same tick would keep its time and size.
    if (fstat(fd.Get(), &after) == 0 && after.st_size == before.st_size &&
        after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
        IsSettled(before.st_mtim)) {
        std::lock_guard lock(mutex);
        cached = Cached{path, before.st_dev, before.st_ino, before.st_size, before.st_mtim, ini};
    }
    return ini;
}

} // namespace

std::optional<IniText> ReadIniFile(const std::string& path) {
    std::shared_ptr<const IniText> ini = ReadCached(path);
    if (ini == nullptr) {
        return std::nullopt;
    }
    return *ini;
}

STATUS UpdateIniFile(const std::string& path, const std::function<bool(IniText&)>& change) {
    Fd locked;
    if (!LockCurrentFile(path, locked)) {
        return ERR_INI_WRITE;
    }
    std::string before;
    struct stat st;
    if (!ReadAll(locked.Get(), before) || fstat(locked.Get(), &st) != 0) {
        return ERR_INI_WRITE;
    }
    IniText ini = IniText::Parse(before);
    if (!change(ini)) {
        return ERR_BAD_PARAM;
    }
    std::string after = ini.Serialise();
    if (after == before) {
        return NOERROR;
    }
    // The lock is released with the replaced file when `locked` closes.
    return ReplaceFile(path, after, st.st_mode) ? NOERROR : ERR_INI_WRITE;
}

namespace {

// This thread's hold on its reads: the text first read under it serves them all.
struct ReadHold {
    int depth = 0;
    std::string path;
    std::shared_ptr<const IniText> ini;
};
thread_local ReadHold t_hold;

} // namespace

void HoldIniReads() {
    ++t_hold.depth;
}

void ReleaseIniReads() {
    if (t_hold.depth > 0 && --t_hold.depth == 0) {
        t_hold.ini.reset();
        t_hold.path.clear();
    }
}

STATUS SetIniVariable(const std::string& name, const std::string& value) {
    if (!IsInitialised()) {
        return ERR_NOINIT;
    }
    t_hold.ini.reset(); // a thread sees its own writes, held or not
    return UpdateIniFile(IniPath(), [&](IniText& ini) { return ini.Set(name, value); });
}

std::optional<std::string> GetIniVariable(const std::string& name) {
    if (!IsInitialised()) {
        return std::nullopt;
    }
    const std::string& path = IniPath();
    std::shared_ptr<const IniText> ini;
    if (t_hold.depth > 0 && t_hold.ini != nullptr && t_hold.path == path) {
        ini = t_hold.ini;
    } else {
        ini = ReadCached(path);
        if (t_hold.depth > 0) {
            t_hold.ini = ini;
            t_hold.path = path;
        }
    }
    if (ini == nullptr) {
        return std::nullopt;
    }
    return ini->Get(name);
}

} // namespace notesrt
