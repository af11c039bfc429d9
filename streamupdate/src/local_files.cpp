// Local file helpers on the C++ library; the temporary names carry the process id so that two
// hosts never share one.
#include "local_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flowupd {

bool CreateDirectoryPath(const std::string& path) {
    std::error_code ec;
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
    return !ec && !fs::exists(fs::symlink_status(path, ec));
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

namespace {
std::string TemporaryBeside(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid());
}
} // namespace

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
    std::string temporary = TemporaryBeside(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    bool ok = (size == 0 || std::fwrite(data, 1, size, file) == size);
    ok = (std::fflush(file) == 0) && ok;
    ok = (::fsync(::fileno(file)) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

bool ReplaceFile(const std::string& path, const Bytes& data) {
    return ReplaceFile(path, data.data(), data.size());
}

bool CopyFileInto(const std::string& source, const std::string& target, int& error) {
    auto data = ReadWholeFile(source);
    if (!data) {
        error = errno ? errno : ENOENT;
        return false;
    }
    errno = 0;
    if (ReplaceFile(target, *data))
        return true;
    error = errno ? errno : EIO;
    return false;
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
