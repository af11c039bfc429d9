// Listing and reading the queue directory: a record is a ".rec" file, named so that names sort in
// submission order.
#include "kvgqueue.h"
#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include "winrt/profile.h"

namespace kvg {

std::string QueueDirectory() {
    char windows[4096] = {};
    // When the buffer is too small the call returns the size it needs, so a length at or above the
    // buffer's means there is no usable path.
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows)
        return {};
    return std::string(windows, length) + "/outbreak";
}

std::vector<std::string> QueuedRecords(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // The dot test skips submissions still being written. Asking for more than four characters
        // also keeps size() - 4 from wrapping on short names.
        if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".rec") == 0)
            names.push_back(name);
    }
    ::closedir(listing);
    // readdir promises no order; sorting is what puts the oldest record first.
    std::sort(names.begin(), names.end());
    return names;
}

bool ReadRecord(const std::string& path, std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace kvg
