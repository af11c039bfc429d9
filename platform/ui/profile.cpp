// The per-user profile in the registry.
#include "ui/profile.h"
#include "winrt/registry.h"
#include <algorithm>

namespace talvexui {

namespace {

const char* const kRecent = "Recent File List";

// Writing creates a missing key, while reading only opens one, so a lookup leaves no empty key
// behind. The caller closes a key that is not null.
HKEY Open(const std::string& path, bool write) {
    HKEY key = nullptr;
    LSTATUS status = write ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr)
                           : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

std::string ReadText(HKEY key, const std::string& name) {
    char buffer[1024] = {};
    // One byte is held back so that the zeroed buffer ends in a null even when the stored text has
    // none. Text above 1023 bytes makes the query fail and reads as empty.
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return buffer;
}

} // namespace

int Profile::GetInt(const std::string& section, const std::string& entry, int fallback) const {
    HKEY key = Open(key_ + "\\" + section, false);
    if (key == nullptr) {
        return fallback;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    // A value of another type or one too large for a DWORD gives the fallback, just as a missing
    // one does.
    const bool read = RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_DWORD;
    RegCloseKey(key);
    return read ? static_cast<int>(value) : fallback;
}

bool Profile::WriteInt(const std::string& section, const std::string& entry, int value) const {
    HKEY key = Open(key_ + "\\" + section, true);
    if (key == nullptr) {
        return false;
    }
    // Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF, and GetInt's cast turns
    // it back into -1.
    const DWORD v = static_cast<DWORD>(value);
    const bool written = RegSetValueExA(key, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                                        sizeof v) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

std::vector<std::string> Profile::RecentFiles() const {
    std::vector<std::string> files;
    HKEY key = Open(key_ + "\\" + kRecent, false);
    if (key == nullptr) {
        return files;
    }
    // Gaps are skipped: with only File1 and File3 stored, the result has two paths.
    for (int i = 1; i <= recentFiles_; ++i) {
        std::string file = ReadText(key, "File" + std::to_string(i));
        if (!file.empty()) {
            files.push_back(file);
        }
    }
    RegCloseKey(key);
    return files;
}

void Profile::AddRecentFile(const std::string& path) const {
    std::vector<std::string> files = RecentFiles();
    // Removing the path before inserting it moves a repeat to the front. With a limit of four,
    // adding c to a, b, c, d gives c, a, b, d, while adding e gives e, a, b, c.
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
    files.insert(files.begin(), path);
    if (static_cast<int>(files.size()) > recentFiles_) {
        files.resize(recentFiles_);
    }
    HKEY key = Open(key_ + "\\" + kRecent, true);
    if (key == nullptr) {
        return;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "File" + std::to_string(i + 1);
        // The extra byte stores the terminating null, which the size of a REG_SZ value includes.
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(files[i].c_str()),
                       static_cast<DWORD>(files[i].size() + 1));
    }
    RegCloseKey(key);
}

} // namespace talvexui
