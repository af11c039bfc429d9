// The run-time library's low-level file calls, stat and chdir, with its text mode: reads of a
// text-mode handle turn CR LF into LF and stop for good at a Ctrl-Z byte, until a seek.
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include "file_path.h"
#include "winrt/io.h"
#include "winrt/winerror.h"
#include "keep_forever.h"

namespace {

constexpr char kCtrlZ = 0x1A;

struct TextState {
    bool atEnd = false; // a Ctrl-Z was read
};

// The process's text-mode handles; binary handles are not listed.
class TextHandles {
  public:
    void Add(int fd) {
        std::lock_guard lock(mutex_);
        handles_[fd] = TextState{};
    }
    void Remove(int fd) {
        std::lock_guard lock(mutex_);
        handles_.erase(fd);
    }
    template <typename F> bool With(int fd, F&& use) {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(fd);
        if (it == handles_.end())
            return false;
        use(it->second);
        return true;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<int, TextState> handles_;
};

TextHandles& Handles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static TextHandles& handles = *winrt::KeepForever(new TextHandles);
    return handles;
}

ssize_t ReadRaw(int fd, void* buffer, size_t count) {
    ssize_t n;
    do
        n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int OpenResolved(const std::string& path, int flags, int permission) {
    int linuxFlags = 0;
    switch (flags & (_O_WRONLY | _O_RDWR)) {
    case _O_RDONLY:
        linuxFlags = O_RDONLY;
        break;
    case _O_WRONLY:
        linuxFlags = O_WRONLY;
        break;
    case _O_RDWR:
        linuxFlags = O_RDWR;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (flags & _O_APPEND)
        linuxFlags |= O_APPEND;
    if (flags & _O_CREAT)
        linuxFlags |= O_CREAT;
    if (flags & _O_TRUNC)
        linuxFlags |= O_TRUNC;
    if (flags & _O_EXCL)
        linuxFlags |= O_EXCL;
    if (flags & _O_NOINHERIT)
        linuxFlags |= O_CLOEXEC;
    // Checked here, not left to open(), so that a privileged user is refused as on Windows.
    struct stat st;
    if ((linuxFlags & (O_WRONLY | O_RDWR | O_TRUNC)) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return -1;
    }
    mode_t mode = (permission & _S_IWRITE) ? 0666 : 0444;
    int fd = open(path.c_str(), linuxFlags, mode);
    if (fd < 0)
        return -1;
    if (!(flags & _O_BINARY))
        Handles().Add(fd);
    return fd;
}

// The Linux path for a run-time library call; false with errno set.  The last error is left as
// the caller had it, as the run-time library's calls report through errno only.
template <typename Char> bool ResolveForRuntime(const Char* windowsPath, std::string* path) {
    if (!windowsPath) {
        errno = EINVAL;
        return false;
    }
    DWORD saved = GetLastError();
    bool resolved = winrt::path::Resolve(windowsPath, path);
    SetLastError(saved);
    if (!resolved)
        errno = ENOENT;
    return resolved;
}

template <typename Char> int OpenT(const Char* windowsPath, int flags, int permission) {
    std::string path;
    if (!ResolveForRuntime(windowsPath, &path))
        return -1;
    return OpenResolved(path, flags, permission);
}

template <typename Char> int StatT(const Char* windowsPath, struct _stat* buffer) {
    std::string path;
    if (!buffer) {
        errno = EINVAL;
        return -1;
    }
    if (!ResolveForRuntime(windowsPath, &path))
        return -1;
    return ::stat(path.c_str(), buffer);
}

template <typename Char> int ChdirT(const Char* windowsPath) {
    std::string path;
    if (!ResolveForRuntime(windowsPath, &path))
        return -1;
    return ::chdir(path.c_str());
}

// Translates `n` raw bytes in place; returns the count handed over.
int Translate(int fd, char* data, ssize_t n, TextState& state) {
    ssize_t out = 0;
    for (ssize_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == kCtrlZ) {
            state.atEnd = true;
            lseek(fd, -(n - i), SEEK_CUR); // the position stays at the Ctrl-Z
            break;
        }
        if (c == '\r') {
            if (i + 1 < n) {
                if (data[i + 1] == '\n') {
                    c = '\n';
                    ++i;
                }
            } else {
                // The pair may straddle two reads: look at the next byte and put it back.
                char next;
                if (ReadRaw(fd, &next, 1) == 1) {
                    if (next == '\n')
                        c = '\n';
                    else
                        lseek(fd, -1, SEEK_CUR);
                }
            }
        }
        data[out++] = c;
    }
    return static_cast<int>(out);
}

} // namespace

int _open(const char* path, int flags, int permission) {
    return OpenT(path, flags, permission);
}
int _wopen(const WCHAR* path, int flags, int permission) {
    return OpenT(path, flags, permission);
}
int _sopen(const char* path, int flags, int, int permission) {
    return OpenT(path, flags, permission);
}
int _wsopen(const WCHAR* path, int flags, int, int permission) {
    return OpenT(path, flags, permission);
}

int _stat(const char* path, struct _stat* buffer) {
    return StatT(path, buffer);
}
int _wstat(const WCHAR* path, struct _stat* buffer) {
    return StatT(path, buffer);
}
int _chdir(const char* path) {
    return ChdirT(path);
}
int _wchdir(const WCHAR* path) {
    return ChdirT(path);
}

int _read(int handle, void* buffer, unsigned int count) {
    if (!buffer && count > 0) {
        errno = EINVAL;
        return -1;
    }
    // The table's lock is not held while reading: a read may block.
    TextState state;
    bool text = Handles().With(handle, [&](TextState& s) { state = s; });
    if (text && state.atEnd)
        return 0;
    ssize_t n = ReadRaw(handle, buffer, count);
    if (!text || n <= 0)
        return static_cast<int>(n);
    int result = Translate(handle, static_cast<char*>(buffer), n, state);
    if (state.atEnd)
        Handles().With(handle, [](TextState& s) { s.atEnd = true; });
    return result;
}

long _lseek(int handle, long offset, int origin) {
    off_t position = lseek(handle, offset, origin);
    if (position < 0)
        return -1;
    Handles().With(handle, [](TextState& state) { state.atEnd = false; });
    return static_cast<long>(position);
}

int _close(int handle) {
    Handles().Remove(handle);
    return close(handle);
}

int _chsize(int handle, long size) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    return ftruncate(handle, size) == 0 ? 0 : -1;
}
