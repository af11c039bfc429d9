// Free disk space over statvfs, and the tests' override of the free bytes under a directory, kept in
// a file of the Windows-side root so that every process of the instance reports the same.
#include "winrt/devices.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include "file_path.h"
#include "file_text.h"
#include "root.h"

namespace {

// Reports free and total bytes from statvfs, with the free figures replaced where a test override
// covers the directory. Overrides live in a text file under the root that is read afresh for each
// query and rewritten whole for each change. Queries and overrides both pass through Directory, so
// they are compared as absolute paths with links resolved. Without a root there are no overrides,
// and setting one fails.
std::string OverrideFile() {
    const std::string root = winrt::Root();
    return root.empty() ? std::string() : root + "/test-diskfree";
}

// Directory -> free bytes, as the file holds them: one "<bytes> <directory>" a line.
std::map<std::string, long long> ReadOverrides() {
    std::map<std::string, long long> overrides;
    const std::string file = OverrideFile();
    if (file.empty())
        return overrides;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long bytes = -1;
        std::string directory;
        // Taking exactly one space and then the rest of the line keeps spaces inside a directory
        // name: "1000 /tmp/my dir" sets "/tmp/my dir". Malformed lines and negative counts are
        // skipped, and a later line for the same directory replaces an earlier one.
        if (fields >> bytes && fields.get() == ' ' && std::getline(fields, directory) && !directory.empty() &&
            bytes >= 0)
            overrides[directory] = bytes;
    }
    return overrides;
}

bool WriteOverrides(const std::map<std::string, long long>& overrides) {
    const std::string file = OverrideFile();
    if (file.empty())
        return false;
    // A whole new file put in place at once: a reader never sees half of it.
    const std::string temporary = file + "." + std::to_string(getpid());
    {
        // The process id in the name keeps two processes from writing into the same temporary
        // file.
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [directory, bytes] : overrides)
            out << bytes << ' ' << directory << '\n';
        // Flushing brings out a failed write, such as on a full disk, before the rename, so the
        // previous file stays in place. The enclosing block also closes the stream before the file
        // is moved.
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

// The absolute directory, without a trailing slash, or "" with the last error set.
std::string Directory(const std::string& windowsPath) {
    std::string resolved;
    if (!winrt::path::Resolve(windowsPath.empty() ? std::string_view(".") : std::string_view(windowsPath),
                              &resolved))
        return {};
    // The directory must exist, or realpath fails and the errno becomes the last error. The buffer
    // is allocated by realpath and must be freed here.
    char* absolute = realpath(resolved.c_str(), nullptr);
    if (absolute == nullptr) {
        SetLastError(winrt::path::ErrorFromErrno(errno, resolved));
        return {};
    }
    std::string directory(absolute);
    free(absolute);
    return directory;
}

bool IsWithin(const std::string& path, const std::string& directory) {
    if (path.compare(0, directory.size(), directory) != 0)
        return false;
    // A matching prefix must end at a component boundary: "/tmp/ab" is not within "/tmp/a",
    // because the next character is "b". "/" needs its own case, as it already ends in the slash.
    return path.size() == directory.size() || directory == "/" || path[directory.size()] == '/';
}

// Callers may pass null for a figure they do not want.
void Put(ULARGE_INTEGER* out, uint64_t value) {
    if (out)
        out->QuadPart = value;
}

BOOL FreeSpace(const std::string& windowsPath, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
               ULARGE_INTEGER* totalFree) {
    const std::string directory = Directory(windowsPath);
    if (directory.empty())
        return FALSE;
    struct statvfs vfs;
    if (statvfs(directory.c_str(), &vfs) != 0) {
        SetLastError(winrt::path::ErrorFromErrno(errno, directory));
        return FALSE;
    }
    const uint64_t fragment = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users and f_bfree includes them, so the
    // two free figures can differ until an override sets both.
    uint64_t freeToCaller = uint64_t(vfs.f_bavail) * fragment;
    uint64_t freeAll = uint64_t(vfs.f_bfree) * fragment;
    uint64_t all = uint64_t(vfs.f_blocks) * fragment;
    size_t longest = 0;
    for (const auto& [overridden, bytes] : ReadOverrides()) {
        // The innermost override wins: with 100 for "/a" and 50 for "/a/b", a query for "/a/b/c"
        // gives 50 and one for "/a/d" gives 100.
        if (overridden.size() >= longest && IsWithin(directory, overridden)) {
            longest = overridden.size();
            freeToCaller = freeAll = static_cast<uint64_t>(bytes);
        }
    }
    Put(available, freeToCaller);
    // An override may exceed the real size of the file system, so the total is raised to match and
    // the free bytes do not come out larger than it.
    Put(total, all > freeAll ? all : freeAll);
    Put(totalFree, freeAll);
    return TRUE;
}

} // namespace

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes) {
    return FreeSpace(directory ? directory : "", freeBytesAvailable, totalBytes, totalFreeBytes);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes) {
    return FreeSpace(directory ? winrt::text::ToUtf8(directory) : std::string(), freeBytesAvailable,
                     totalBytes, totalFreeBytes);
}

BOOL WinRtSetTestDiskFree(LPCSTR directory, LONGLONG freeBytes) {
    const std::string absolute = Directory(directory ? directory : "");
    if (absolute.empty())
        return FALSE;
    std::map<std::string, long long> overrides = ReadOverrides();
    // A negative count removes the override for exactly this directory; those of its parents and
    // children stay.
    if (freeBytes < 0)
        overrides.erase(absolute);
    else
        overrides[absolute] = freeBytes;
    return WriteOverrides(overrides) ? TRUE : FALSE;
}
