// Reading the default database path.
#include "viewers/quarantine/default_database.h"
#include "winrt/registry.h"
#include <vector>

namespace quardesk {

std::string ReadDefaultDatabase() {
    HKEY key = nullptr;
    // Reading only: a user without write access to the machine's keys still gets the default.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0, size = 0;
    std::string path;
    if (RegQueryValueExA(key, "DefaultDatabase", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        std::vector<char> data(size + 1, '\0');
        if (RegQueryValueExA(key, "DefaultDatabase", nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            path = data.data();
        }
    }
    RegCloseKey(key);
    return path;
}

} // namespace quardesk
