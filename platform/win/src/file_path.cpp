// Path conversion and case-insensitive lookup of path components.
#include "file_path.h"

#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>
#include "dir_index.h"
#include "drives.h"
#include "file_text.h"
#include "winrt/winerror.h"

namespace winrt::path {
namespace {

// Finds the Linux entry that a Windows-style path means. Resolve runs ToLinux, which rewrites the
// text and maps drives, and then ResolveNoCase, which searches directories for components that
// differ in case. ToLinux hands its error back through a parameter, and Resolve makes it the
// thread's last error. A path that matches nothing is no failure at this stage; the caller's own
// system call finds that out and has its errno translated by ErrorFromErrno. Existence is tested
// with lstat, so a dangling link counts as an entry.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
    // An empty directory stands for the current one; adding a slash to it would turn a relative
    // path into an absolute one.
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// The entry of `dir` that equals `name` without regard to case; "" when none does.  Of several
// candidates the first in byte order wins, so the choice does not depend on the directory order.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    std::string best;
    std::string folded = text::Fold(name);
    // When the index answers, its result is final and the directory is not read; the scan below
    // serves the other case.
    if (dirindex::Find(dir, folded, &best))
        return best;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    while (dirent* e = readdir(d)) {
        std::string_view entry(e->d_name);
        // With both "Readme" and "README" present, "README" wins, as 'E' sorts before 'e'.
        if (text::Fold(entry) == folded && (best.empty() || entry < best))
            best = entry;
    }
    closedir(d);
    return best;
}

} // namespace

bool ToLinux(std::string_view windowsPath, std::string* linuxPath, DWORD* error) {
    std::string p(windowsPath);
    // The prefix tests below look for forward slashes, so this has to come first.
    // "\\?\UNC\server\share" becomes "//?/UNC/server/share", and erasing six characters from index
    // 2 leaves "//server/share".
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // "\\?\UNC\server\share" is the long form of "\\server\share".
    if (p.size() >= 8 && p.rfind("//?/", 0) == 0 && strncasecmp(p.c_str() + 4, "UNC/", 4) == 0)
        p.erase(2, 6);
    else if (p.rfind("//?/", 0) == 0)
        p.erase(0, 4);
    if (p.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::string drivePath;
    // There are three outcomes: false leaves p as it is, true with an error fails, and true with
    // error 0 replaces p. Resolve therefore starts with error at 0.
    if (drives::ToLinux(p, &drivePath, error)) {
        if (*error != 0)
            return false;
        p = std::move(drivePath);
    }
    *linuxPath = std::move(p);
    return true;
}

std::string ResolveNoCase(const std::string& path) {
    // The exact spelling wins whenever it exists, which also spares the search by component.
    if (path.empty() || Exists(path))
        return path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty pieces are dropped, so doubled and trailing slashes vanish: "a//B/" gives "a" and
        // "B".
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::string current = path[0] == '/' ? "/" : "";
    bool found = true;
    for (const std::string& part : parts) {
        std::string candidate = Join(current, part);
        // After the first component without a match the rest is appended unsearched, since nothing
        // can exist below it. With only "/data" present, "/Data/New/x" gives "/data/New/x".
        if (found && part != "." && part != ".." && !Exists(candidate)) {
            std::string match = FindNoCase(current, part);
            if (match.empty())
                found = false;
            else
                candidate = Join(current, match);
        }
        current = std::move(candidate);
    }
    return current;
}

bool Resolve(std::string_view windowsPath, std::string* resolved) {
    std::string linuxPath;
    DWORD error = 0;
    if (!ToLinux(windowsPath, &linuxPath, &error)) {
        SetLastError(error);
        return false;
    }
    *resolved = ResolveNoCase(linuxPath);
    return true;
}

bool Resolve(const WCHAR* windowsPath, std::string* resolved) {
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The temporary string lives until the end of this full expression, so the view stays valid
    // throughout the call.
    return Resolve(std::string_view(text::ToUtf8(windowsPath)), resolved);
}

bool Resolve(const char* windowsPath, std::string* resolved) {
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return Resolve(std::string_view(windowsPath), resolved);
}

std::string DirName(const std::string& path) {
    size_t end = path.size();
    // Trailing slashes are skipped, but a lone "/" is kept: "a/b/" gives "a", and "/" gives "/".
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    // For "/" the start equals the end, so the root has an empty last component.
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
    if (error == ENOENT) {
        // ENOENT does not tell which part is missing, so the parent is examined. This stat may
        // overwrite errno, which is why the code comes in as an argument.
        struct stat st;
        std::string dir = DirName(path);
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    return ErrorFromErrno(error);
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace winrt::path
