// GetComputerName: a name the registry sets (tests and installations fix it there), else the host's.
#include "computer_name.h"

#include "file_text.h"
#include "registry_ops.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace winrt {

std::string ComputerName() {
    HKEY key = nullptr;
    if (registry::OpenKey(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", KEY_READ,
                          &key) == ERROR_SUCCESS) {
        registry::Value value;
        LONG rc = registry::QueryValue(key, "ComputerName", &value);
        RegCloseKey(key);
        if (rc == ERROR_SUCCESS && registry::IsTextType(value.type)) {
            std::string name(value.data.begin(), value.data.end());
            name = name.substr(0, name.find('\0'));
            if (!name.empty())
                return name.substr(0, MAX_COMPUTERNAME_LENGTH);
        }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        std::strcpy(host, "LOCALHOST");
    std::string name(host);
    name = name.substr(0, name.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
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
    return Copy(winrt::ComputerName(), buffer, size);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    std::string narrow = winrt::ComputerName();
    return Copy(std::u16string(narrow.begin(), narrow.end()), buffer, size);
}
