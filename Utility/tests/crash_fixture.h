// The crash handler tests' setting: a Windows-side root of their own with the crash-report key, and
// reading back what the handler wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "CVH_UT_MiniDumpHandler.h"
#include "dir_fixture.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace crashfixture {

using dirfixture::fs::path;

// A test fills in FaultTapValues and WriteFaultTapKey puts them into the registry, where an empty
// optional means that the value is not written, which differs from writing zero or an empty text.
// After the handler has run, Dumps lists the dump files and ReadIni parses the report file into
// sections for Value to search. Linux turns a path with backslashes into one that can be opened
// here.
struct FaultTapValues {
    std::optional<DWORD> disable;
    std::optional<std::string> toolPath;
    std::optional<std::string> dataPath;
};

inline void WriteFaultTapKey(const FaultTapValues& values) {
    HKEY hKey = nullptr;
    // An existing key is opened with its values intact, so a value left out now keeps what an
    // earlier call wrote. On failure the assertion leaves only this function, and the calling test
    // goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    if (values.disable)
        RegSetValueExA(hKey, VH_FAULTTAP_DISABLE, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&*values.disable), sizeof(DWORD));
    // The size of a REG_SZ value includes the terminator, hence the added 1.
    for (const auto& [name, text] :
         {std::pair{VH_FAULTTAP_TOOLPATH, values.toolPath}, std::pair{VH_FAULTTAP_DATAPATH, values.dataPath}})
        if (text)
            RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                           static_cast<DWORD>(text->size() + 1));
    RegCloseKey(hKey);
}

// The sections of FaultTap.ini: name, then its keys in file order.
using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

inline std::vector<Section> ReadIni(const std::string& file) {
    std::vector<Section> sections;
    std::string text = dirfixture::ReadFile(file);
    size_t start = 0;
    // Only lines ended by a newline are read; text after the last newline is ignored.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            // Drops the brackets. Keys found before the first such line have no section to go to
            // and are skipped.
            sections.push_back({line.substr(1, line.size() - 2), {}});
        } else if (size_t eq = line.find('='); eq != std::string::npos && !sections.empty()) {
            // Splits at the first equals sign, so "a=b=c" is key "a" with value "b=c".
            sections.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return sections;
}

inline std::string Value(const Section& section, const std::string& key) {
    for (const auto& [k, v] : section.second)
        if (k == key)
            return v;
    // Keeps a key that is absent distinct from one with an empty value.
    return "<missing>";
}

// The dump files of a directory, by name.
inline std::vector<std::string> Dumps(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a directory that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : dirfixture::fs::directory_iterator(directory, ec))
        if (entry.path().extension() == ".dmp")
            names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

// The path the handler writes as ErrorData, as it exists here.
inline std::string Linux(std::string text) {
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

} // namespace crashfixture
