// CopyFile and MoveFileEx.  A copy goes to a temporary file beside the target that is then put in
// place, so a failure part-way leaves the target untouched.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "file_path.h"
#include "share_modes.h"
#include "file_text.h"
#include "winrt/fileapi.h"

namespace {

using winrt::path::ErrorFromErrno;

// Copies and moves files on resolved Linux paths, turning errno values into Windows errors. A move
// tries a rename first and falls back to the copy, followed by deleting the source, only when the
// two paths lie on different file systems. The checks on an existing target give early, precise
// errors; where replacing is not allowed, the final rename itself also refuses a taken name, which
// covers a target that appears in between.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Owns a descriptor and closes it on every early return; a negative value means none.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a deferred write error shows here).
    bool Close() {
        // Forgotten before closing, so the destructor cannot close the number a second time after
        // it may have been reused.
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

// write may accept only part of the data, so it goes on from where the last one stopped. On
// failure errno is left for the caller to read.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// rename() that fails with EEXIST instead of replacing, in one step where the file system allows.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL means the file system lacks the flag and ENOSYS that the kernel lacks the call. Any
    // other error, EEXIST among them, is the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // No RENAME_NOREPLACE here: a hard link is refused just as atomically when the name is taken.
    if (link(from.c_str(), to.c_str()) != 0)
        return -1;
    unlink(from.c_str());
    return 0;
}

// Copies the regular file `from` over `to`; `replace` false refuses an existing target atomically.
BOOL CopyResolved(const std::string& from, const std::string& to, bool replace) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return Fail(ErrorFromErrno(errno, from));
    struct stat source;
    // Asked of the open descriptor, so the type, mode and times belong to the very file being
    // read.
    if (fstat(in.get(), &source) != 0)
        return Fail(ErrorFromErrno(errno));
    if (!S_ISREG(source.st_mode))
        return Fail(ERROR_ACCESS_DENIED);

    struct stat target;
    if (stat(to.c_str(), &target) == 0) {
        if (!replace)
            return Fail(ERROR_FILE_EXISTS);
        // Source and target are one file, reached by the same path or by another link to it.
        if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
            return Fail(ERROR_SHARING_VIOLATION);
        if (S_ISDIR(target.st_mode) || !(target.st_mode & S_IWUSR))
            return Fail(ERROR_ACCESS_DENIED);
    }

    // In the target's directory, so the final rename stays within one file system. For /d/a.txt
    // the pattern is /d/.a.txt.copyXXXXXX, and mkostemp writes the name it chose back into temp.
    std::string temp = winrt::path::DirName(to) + "/." + winrt::path::BaseName(to) + ".copyXXXXXX";
    Fd out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, to));

    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !WriteAll(out.get(), buffer, static_cast<size_t>(n)))) {
            // The error is worked out before unlink, which may change errno.
            DWORD error = n < 0 ? ERROR_READ_FAULT : (errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            unlink(temp.c_str());
            return Fail(error);
        }
        if (n == 0)
            break;
    }
    // mkostemp made the file with mode 0600, and the writes changed its times, so both are set
    // from the source after the last write.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    // fsync comes before the rename, so the target's name does not come to stand for data that is
    // not yet on disk.
    if (fchmod(out.get(), source.st_mode & 07777) != 0 || futimens(out.get(), times) != 0 ||
        fsync(out.get()) != 0 || !out.Close()) {
        DWORD error = ErrorFromErrno(errno);
        unlink(temp.c_str());
        return Fail(error);
    }
    int placed = replace ? rename(temp.c_str(), to.c_str()) : RenameNoReplace(temp, to);
    // Saved because the unlink below may overwrite it.
    int placeError = errno;
    if (placed != 0)
        unlink(temp.c_str());
    if (placed != 0)
        return Fail(placeError == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(placeError, to));
    return TRUE;
}

std::string Narrow(const char* s) {
    return s;
}
std::string Narrow(const WCHAR* s) {
    return winrt::text::ToUtf8(s);
}

template <typename Char> BOOL CopyFileT(const Char* existing, const Char* target, BOOL failIfExists) {
    std::string from, to;
    if (!winrt::path::Resolve(existing, &from) || !winrt::path::Resolve(target, &to))
        return FALSE;
    return CopyResolved(from, to, !failIfExists);
}

template <typename Char> BOOL MoveFileExT(const Char* existing, const Char* target, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT)
        return Fail(ERROR_NOT_SUPPORTED);
    std::string from, to;
    if (!winrt::path::Resolve(existing, &from) || !winrt::path::Resolve(target, &to))
        return FALSE;
    struct stat source, dest;
    // lstat, so a symbolic link is moved as a link and not as the file it points to.
    if (lstat(from.c_str(), &source) != 0)
        return Fail(ErrorFromErrno(errno, from));
    bool targetExists = lstat(to.c_str(), &dest) == 0;
    if (targetExists && dest.st_dev == source.st_dev && dest.st_ino == source.st_ino) {
        // The target names the source itself, perhaps under another case: only the case changes.
        std::string literal;
        DWORD error = 0;
        winrt::path::ToLinux(Narrow(target), &literal, &error);
        // Takes the directory as resolved but the last name as the caller typed it. Moving
        // /d/Readme.txt to README.TXT gives /d/README.TXT.
        std::string renamed = winrt::path::DirName(to) + "/" + winrt::path::BaseName(literal);
        if (renamed != from && rename(from.c_str(), renamed.c_str()) != 0)
            return Fail(ErrorFromErrno(errno, renamed));
        return TRUE;
    }
    bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    if (targetExists) {
        if (!replace)
            return Fail(ERROR_ALREADY_EXISTS);
        // A directory is not replaced even when replacing was asked for, nor is a file its owner
        // may not write.
        if (S_ISDIR(dest.st_mode) || (!S_ISLNK(dest.st_mode) && !(dest.st_mode & S_IWUSR)))
            return Fail(ERROR_ACCESS_DENIED);
        if (!winrt::shares::MayDelete(to))
            return FALSE;
    }
    if (S_ISREG(source.st_mode) && !winrt::shares::MayDelete(from))
        return FALSE;
    if ((replace ? rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to)) == 0)
        return TRUE;
    if (errno == EEXIST)
        return Fail(ERROR_ALREADY_EXISTS); // appeared since the check
    // Only EXDEV, a move between file systems, goes on to the copy.
    if (errno != EXDEV)
        return Fail(ErrorFromErrno(errno, to));
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(source.st_mode))
        return Fail(ERROR_NOT_SAME_DEVICE);
    // The source is deleted only after the copy is in place. If that deletion fails, the call
    // fails and both files remain.
    if (!CopyResolved(from, to, replace))
        return FALSE;
    if (unlink(from.c_str()) != 0)
        return Fail(ErrorFromErrno(errno, from));
    return TRUE;
}

} // namespace

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
    return CopyFileT(existing, target, failIfExists);
}
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
    return CopyFileT(existing, target, failIfExists);
}
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
    return MoveFileExT(existing, target, flags);
}
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
    return MoveFileExT(existing, target, flags);
}
// Plain MoveFile may cross file systems but does not replace an existing target.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
    return MoveFileExT(existing, target, MOVEFILE_COPY_ALLOWED);
}
BOOL MoveFileA(LPCSTR existing, LPCSTR target) {
    return MoveFileExT(existing, target, MOVEFILE_COPY_ALLOWED);
}
