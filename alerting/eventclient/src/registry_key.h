// An open registry key that closes itself, with the typed reads the event client makes.
#pragma once
#include <string>
#include "winrt/registry.h"

namespace kveventu {

class RegKey {
  public:
    // Opens (or, with create, creates) root\path; check with the bool conversion.
    RegKey(HKEY root, const std::u16string& path, REGSAM access, bool create = false) {
        LPCWSTR name = reinterpret_cast<LPCWSTR>(path.c_str());
        status_ = create ? RegCreateKeyExW(root, name, 0, nullptr, 0, access, nullptr, &key_, nullptr)
                         : RegOpenKeyExW(root, name, 0, access, &key_);
        if (status_ != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegKey() {
        if (key_)
            RegCloseKey(key_);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }
    // Why the key did not open (ERROR_SUCCESS when it did).
    LSTATUS Status() const { return status_; }

    // A string value read with a buffer of bytes; false when missing or of another type.
    bool Text(const char16_t* name, DWORD bytes, std::u16string& value) const {
        std::u16string buffer(bytes / 2 + 1, u'\0');
        DWORD type = 0, size = bytes;
        if (RegQueryValueExW(key_, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                             reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        value = buffer.substr(0, buffer.find(u'\0'));
        return true;
    }
    bool Number(const char16_t* name, DWORD& value) const {
        DWORD data = 0, type = 0, size = sizeof data;
        if (RegQueryValueExW(key_, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                             reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            return false;
        value = data;
        return true;
    }

  private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};

} // namespace kveventu
