// Local file helpers on the C++ library; the temporary names carry the process id so that two
// hosts never share one.
#include "local_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flowupd {

// Wraps the file operations an install needs so that file errors come back as results, not
// exceptions. Both ReplaceFile and CopyFileInto go through WriteReplacing, which takes the content
// from a callback and handles the temporary file, the closing and the rename. The directory
// helpers use the error_code forms of std::filesystem and look at the disk afterwards to judge
// success. The name checks are pure string tests that never touch the disk.
bool CreateDirectoryPath(const std::string& path) {
    std::error_code ec;
    // Starting at 1 steps over a leading slash: /a/b/c tries /a, then /a/b; the path itself
    // follows below.
    for (size_t at = path.find_first_of("/\\", 1); at != std::string::npos;
         at = path.find_first_of("/\\", at + 1)) {
        std::string part = path.substr(0, at);
        if (!fs::exists(part, ec) && !fs::create_directory(part, ec))
            break;
    }
    if (!fs::exists(path, ec))
        fs::create_directory(path, ec);
    return fs::is_directory(path, ec);
}

bool DeleteTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    // symlink_status does not follow links, so a dangling link still counts as present.
    return !ec && !fs::exists(fs::symlink_status(path, ec));
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    Bytes data;
    uint8_t buffer[1 << 16];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + read);
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return data;
}

namespace {
// For /r/a.dat and process 42 this is /r/a.dat.tmp42, in the same directory because rename cannot
// cross file systems.
std::string TemporaryBeside(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid());
}
} // namespace

namespace {

// Writes what `fill` puts into the file to a temporary name beside `path` and renames it over
// `path`; the temporary file goes when anything fails.
template <typename Fill> bool WriteReplacing(const std::string& path, Fill fill) {
    std::string temporary = TemporaryBeside(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fill(file);
    // The calls stand before "&& ok" so that the file is flushed and closed even after fill
    // failed; closing can also report a late write error, which must stop the rename.
    ok = (std::fflush(file) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

} // namespace

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
    return WriteReplacing(path,
                          [&](FILE* file) { return size == 0 || std::fwrite(data, 1, size, file) == size; });
}

bool ReplaceFile(const std::string& path, const Bytes& data) {
    return ReplaceFile(path, data.data(), data.size());
}

bool CopyFileInto(const std::string& source, const std::string& target, int& error) {
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        error = errno;
        return false;
    }
    // Clears a leftover code, so that a failure which sets no errno is reported as EIO.
    errno = 0;
    bool ok = WriteReplacing(target, [&](FILE* out) {
        static thread_local uint8_t buffer[1 << 16];
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            if (std::fwrite(buffer, 1, read, out) != read)
                return false;
        // fread gives 0 at the end and on an error alike; without this test a partly read source
        // would replace the target.
        return !std::ferror(in);
    });
    if (!ok)
        error = errno ? errno : EIO;
    std::fclose(in);
    return ok;
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsSafeRelativePath(const std::string& path) {
    if (path.empty())
        return true;
    if (path[0] == '/' || path[0] == '\\' || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The <= lets the empty part after a trailing slash be examined: for a/ start becomes 2, the
    // size, and the search gives npos. a/../b is refused at its second part, while a..b passes.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace flowupd
