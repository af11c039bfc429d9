// GetComputerName: a name the registry sets (tests and installations fix it there), else the
// environment's COMPUTERNAME, else the host's.
#include "computer_name.h"

#include "file_text.h"
#include "registry_ops.h"
#include "winrt/registry.h"
#include "winrt/sysinfo.h"
#include "plutf/utf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace winrt {

namespace {

std::string RegistryName() {
    HKEY key = nullptr;
    if (registry::OpenKey(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", KEY_READ,
                          &key) != ERROR_SUCCESS)
        return {};
    registry::Value value;
    LONG rc = registry::QueryValue(key, "ComputerName", &value);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || !registry::IsTextType(value.type))
        return {};
    // Text values are kept as UTF-16.
    const std::vector<uint8_t> text = registry::WideBytesToUtf8(value.data);
    std::string name(text.begin(), text.end());
    return name.substr(0, name.find('\0'));
}

// The name as UTF-16 code units, cut to the longest name the system allows without splitting a
// pair; bytes that are no UTF-8 become U+FFFD.
std::u16string Wide(std::string_view rest) {
    std::u16string wide;
    while (!rest.empty()) {
        char32_t cp = plutf::kReplacement;
        size_t bad = 0;
        size_t used = plutf::DecodeUtf8(rest, &cp, &bad);
        if (used == 0) {
            cp = plutf::kReplacement;
            used = bad;
        }
        std::u16string next = wide;
        plutf::AppendUtf16(next, cp);
        if (next.size() > MAX_COMPUTERNAME_LENGTH)
            break;
        wide.swap(next);
        rest.remove_prefix(used);
    }
    return wide;
}

} // namespace

std::string ComputerName() {
    if (std::string name = RegistryName(); !name.empty())
        return name;
    if (const char* env = std::getenv("COMPUTERNAME"); env && *env)
        return env;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        std::strcpy(host, "LOCALHOST");
    std::string name(host);
    name = name.substr(0, name.find('.'));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

std::u16string ComputerNameW() {
    return Wide(ComputerName());
}

} // namespace winrt

namespace {

template <class Char> BOOL Copy(const std::basic_string<Char>& name, Char* buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size <= name.size()) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

} // namespace

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    // The same characters as the wide name, in UTF-8.
    std::string narrow = plutf::Utf8FromUtf16(winrt::ComputerNameW());
    return Copy(narrow, buffer, size);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    std::u16string wide = winrt::ComputerNameW();
    return Copy(wide, buffer, size);
}
