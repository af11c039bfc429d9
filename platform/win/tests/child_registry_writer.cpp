// Writes registry values from a process of its own: <root> <key path under HKLM> <prefix> <count>.
// Sets <prefix><i> = i (REG_DWORD) for every i below count, then <prefix>Done = "yes" (REG_SZ).
// Exits 0 when every write succeeded, else prints the failing call and its result.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "winrt/registry.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s root key prefix count\n", argv[0]);
        return 2;
    }
    WinRtSetRoot(argv[1]);
    HKEY key;
    LSTATUS rc =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        std::printf("RegCreateKeyExA %ld\n", static_cast<long>(rc));
        return 1;
    }
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        DWORD value = static_cast<DWORD>(i);
        std::string name = argv[3] + std::to_string(i);
        rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
        if (rc != ERROR_SUCCESS) {
            std::printf("RegSetValueExA %s %ld\n", name.c_str(), static_cast<long>(rc));
            return 1;
        }
    }
    std::string done = std::string(argv[3]) + "Done";
    rc = RegSetValueExA(key, done.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        std::printf("RegSetValueExA %s %ld\n", done.c_str(), static_cast<long>(rc));
        return 1;
    }
    return 0;
}
