// Deleting, creating and inspecting files and directories, and the current directory.
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include "file_attributes.h"
#include "file_path.h"
#include "share_modes.h"
#include "file_text.h"
#include "winrt/fileapi.h"

namespace {

using winrt::path::ErrorFromErrno;

// Carries out file and directory calls given Windows-style paths, with the wide and narrow entry
// points forwarding to one template for each operation that takes a path. A template first calls
// Resolve, which has already set the last error when it fails, so the template just returns. It
// then makes its POSIX calls on the resolved path and turns errno into a Windows error through
// Fail or SetLastError. Reading the current directory takes no path, so its two entry points share
// a helper and differ in the encoding they measure and copy.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

template <typename Char> BOOL DeleteFileT(const Char* windowsPath) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return FALSE;
    struct stat st;
    // lstat looks at a link itself, as unlink does, so a link whose target is gone or read-only
    // can still be deleted.
    if (lstat(path.c_str(), &st) != 0)
        return Fail(ErrorFromErrno(errno, path));
    // Windows refuses both; callers clear the read-only attribute before deleting.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)))
        return Fail(ERROR_ACCESS_DENIED);
    // Regular files alone are checked against the share modes. No error is set here on refusal, so
    // the last error stays as MayDelete left it.
    if (S_ISREG(st.st_mode) && !winrt::shares::MayDelete(path))
        return FALSE;
    if (unlink(path.c_str()) != 0)
        return Fail(ErrorFromErrno(errno, path));
    return TRUE;
}

template <typename Char> BOOL RemoveDirectoryT(const Char* windowsPath) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return FALSE;
    // The general table turns ENOTDIR into ERROR_PATH_NOT_FOUND; here it is caught first to report
    // that the name is not a directory.
    if (rmdir(path.c_str()) != 0)
        return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno, path));
    return TRUE;
}

template <typename Char> BOOL CreateDirectoryT(const Char* windowsPath) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return FALSE;
    // ENOENT from mkdir concerns the way to the new directory, not the directory itself, so it is
    // reported as a missing path without a second look at the parent. The process umask narrows
    // the 0777.
    if (mkdir(path.c_str(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, path));
    return TRUE;
}

template <typename Char> DWORD GetFileAttributesT(const Char* windowsPath) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // Unlike deletion this follows links, so the attributes are those of the target and a dangling
    // link counts as missing.
    if (stat(path.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return winrt::file::AttributesOf(st);
}

template <typename Char> BOOL SetFileAttributesT(const Char* windowsPath, DWORD attributes) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return FALSE;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Fail(ErrorFromErrno(errno, path));
    // A read-only directory still takes new files on Windows, so directories keep their mode.
    if (S_ISDIR(st.st_mode))
        return TRUE;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes write permission from everyone, clearing it gives it back to the
    // owner alone: 0664 becomes 0444 and then 0644. The attribute bits other than read-only have
    // no effect on the mode.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (chmod(path.c_str(), mode) != 0)
        return Fail(ErrorFromErrno(errno, path));
    return TRUE;
}

bool CurrentDirectory(std::string* out) {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    *out = buffer;
    return true;
}

template <typename Char> BOOL SetCurrentDirectoryT(const Char* windowsPath) {
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return FALSE;
    // The working directory belongs to the whole process, so this changes what relative paths mean
    // in every thread, including those passed to the other functions here.
    if (chdir(path.c_str()) != 0)
        return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno, path));
    return TRUE;
}

} // namespace

BOOL DeleteFileW(LPCWSTR path) {
    return DeleteFileT(path);
}
BOOL DeleteFileA(LPCSTR path) {
    return DeleteFileT(path);
}
BOOL RemoveDirectoryW(LPCWSTR path) {
    return RemoveDirectoryT(path);
}
BOOL RemoveDirectoryA(LPCSTR path) {
    return RemoveDirectoryT(path);
}
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
    return CreateDirectoryT(path);
}
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
    return CreateDirectoryT(path);
}
DWORD GetFileAttributesW(LPCWSTR path) {
    return GetFileAttributesT(path);
}
DWORD GetFileAttributesA(LPCSTR path) {
    return GetFileAttributesT(path);
}
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    return SetFileAttributesT(path, attributes);
}
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    return SetFileAttributesT(path, attributes);
}
BOOL SetCurrentDirectoryW(LPCWSTR path) {
    return SetCurrentDirectoryT(path);
}
BOOL SetCurrentDirectoryA(LPCSTR path) {
    return SetCurrentDirectoryT(path);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::string cwd;
    if (!CurrentDirectory(&cwd))
        return 0;
    std::u16string wide = winrt::text::ToUtf16(cwd);
    // The two results count differently: a buffer too small gets the length with the terminator, a
    // filled one the length without it. For "/tmp" a buffer of 4 returns 5, and one of 5 returns
    // 4. Lengths are in UTF-16 units.
    if (!buffer || bufferLength <= wide.size())
        return static_cast<DWORD>(wide.size() + 1);
    winrt::text::CopyOut(wide, buffer, bufferLength);
    return static_cast<DWORD>(wide.size());
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string cwd;
    if (!CurrentDirectory(&cwd))
        return 0;
    // Same convention as the wide form, but counted in bytes, so a non-ASCII directory can give a
    // larger number here.
    if (!buffer || bufferLength <= cwd.size())
        return static_cast<DWORD>(cwd.size() + 1);
    winrt::text::CopyOut(cwd, buffer, bufferLength);
    return static_cast<DWORD>(cwd.size());
}
