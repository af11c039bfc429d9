// Test helper: string and number values under HKEY_LOCAL_MACHINE of winrt's registry (the test process's
// TALVEX_WINROOT), as an installation writes them.  The test links winrt.
#pragma once
#include "winrt/registry.h"
#include <string>

namespace testsupport {

// Creates the key when missing and sets the REG_SZ value; false when either failed.
inline bool SetMachineString(const std::string& key, const std::string& name, const std::string& value) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status =
        RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
    return status == ERROR_SUCCESS;
}

// Creates the key when missing and sets the REG_DWORD value; false when either failed.
inline bool SetMachineNumber(const std::string& key, const std::string& name, DWORD value) {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status =
        RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
    return status == ERROR_SUCCESS;
}

} // namespace testsupport
