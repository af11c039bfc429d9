// The Windows directory under the instance's root, and ini values by section and key.
#include "winrt/profile.h"
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include "file_path.h"
#include "plutf/utf.h"
#include "profile_text.h"
#include "root.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

namespace {

std::u16string Wide(const std::string& text) {
    std::u16string out;
    size_t at = 0;
    while (at < text.size()) {
        char32_t cp = 0;
        size_t used = plutf::DecodeUtf8(std::string_view(text).substr(at), &cp);
        plutf::AppendUtf16(out, cp);
        at += used > 0 ? used : 1;
    }
    return out;
}

std::string Narrow(LPCWSTR text) {
    if (text == nullptr)
        return {};
    std::u16string_view view(text);
    return plutf::Utf8FromUtf16(view);
}

// The value, or false when the file, the section or the key is missing.
bool ReadValue(const std::string& file, const std::string& section, const std::string& key,
               std::string* value) {
    std::string path;
    if (!winrt::path::Resolve(file.c_str(), &path))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return winrt::profile::FindValue(text, section, key, value);
}

std::string WindowsDirectory() {
    std::string root = winrt::Root();
    if (root.empty())
        return {};
    std::string dir = root + (root.back() == '/' ? "" : "/") + "windows";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

// "system32" under the Windows directory, created when missing.
std::string SystemDirectory() {
    std::string dir = WindowsDirectory();
    if (dir.empty())
        return {};
    dir += "/system32";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

template <typename Char, typename Text> UINT CopyOut(const Text& text, Char* buffer, UINT size) {
    if (buffer == nullptr || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<UINT>(text.size());
}

template <typename Char, typename Text> DWORD CopyCut(const Text& text, Char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

} // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    std::string dir = WindowsDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(Wide(dir), buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = WindowsDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = SystemDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    std::string dir = SystemDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(Wide(dir), buffer, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
    std::string value;
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(fileName, section, key, &value))
        value = def != nullptr ? def : "";
    return CopyCut(value, buffer, size);
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
    std::string value;
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(Narrow(fileName), Narrow(section), Narrow(key), &value))
        value = Narrow(def);
    return CopyCut(Wide(value), buffer, size);
}
