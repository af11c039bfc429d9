// Registry helpers of the alert configuration tests: wide values set and read under a root.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include "winrt/registry.h"

namespace alvtest {

// The result points into the string's own buffer, so it holds only while that string lives
// unchanged. The cast relies on WCHAR being 16 bits wide, like char16_t.
inline LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Creates the key when it is absent, so a test can write a value without preparing its path. False
// covers both a key that cannot be opened for full access and a value that cannot be written.
inline bool SetBytes(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                     const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, W(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LSTATUS status = RegSetValueExW(key, W(name), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

inline bool SetText(HKEY root, const std::u16string& path, const std::u16string& name,
                    const std::u16string& text) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminator is stored too: "WS1" is written as 4 units, 8 bytes.
    return SetBytes(root, path, name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * 2));
}

// "<missing>" when the value cannot be read.
inline std::u16string GetText(HKEY root, const std::u16string& path, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<missing>";
    // The buffer is fixed, so a value above 200000 bytes fails the query and reads as "<missing>".
    std::vector<BYTE> data(200000);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    LSTATUS status = RegQueryValueExW(key, W(name), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return u"<missing>";
    // The size comes back in bytes, so 8 bytes give 4 units, cut to "WS1" at the null below.
    // Without a null the whole text stays.
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    return text.substr(0, text.find(u'\0'));
}

// Every value of the tree by "sub\key|name", with its type and data, to compare whole trees.
inline void DumpTree(HKEY root, const std::u16string& path, const std::u16string& prefix,
                     std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        std::vector<WCHAR> name(20000);
        std::vector<BYTE> data(200000);
        // Both counts are overwritten by each call and must be set again each round; length is in
        // characters, size in bytes.
        DWORD length = static_cast<DWORD>(name.size()), type = 0, size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, i, name.data(), &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        data.resize(size);
        // A value of the top key is named "|v", one of a sub key "\Sub|v".
        out[prefix + u"|" + std::u16string(reinterpret_cast<const char16_t*>(name.data()), length)] = {type,
                                                                                                       data};
    }
    std::vector<std::u16string> subKeys;
    for (DWORD i = 0;; ++i) {
        WCHAR name[1024];
        DWORD length = 1024;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subKeys.emplace_back(reinterpret_cast<const char16_t*>(name), length);
    }
    // The names were gathered first, so the key is closed before the descent.
    RegCloseKey(key);
    for (const std::u16string& sub : subKeys)
        DumpTree(root, path + u"\\" + sub, prefix + u"\\" + sub, out);
}

// Names leave the start path out, so trees from different places compare equal. A key that cannot
// be opened gives an empty map, as does one without values.
inline std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> Tree(HKEY root,
                                                                          const std::u16string& path) {
    std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> out;
    DumpTree(root, path, u"", out);
    return out;
}

inline std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

} // namespace alvtest
