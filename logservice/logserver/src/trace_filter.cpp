/*
 * Decides by file name and line whether a trace passes, using an include and an exclude list. Load
 * fills the lists from the registry, where each subkey is a pattern and its values are line
 * ranges. Passes asks the include list first, then the exclude list. The pattern that matched a
 * file is remembered, so later calls replace the scan with a lookup.
 */
#include "logserver/trace_filter.h"

#include "plutf/utf.h"
#include "winrt/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace logserver {

namespace {

// Without ranges the whole file is covered. Both ends of a range belong to it.
bool Covers(const FileData& data, int32_t line) {
    if (data.ranges.empty()) {
        return true;
    }
    return std::any_of(data.ranges.begin(), data.ranges.end(),
                       [line](const LineRange& r) { return r.first <= line && line <= r.last; });
}

std::string Lower(std::string text) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The names of the key's subkeys.
std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        // A registry key name has at most 255 characters, so this holds it with its terminator.
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.push_back(plutf::Utf8FromUtf16(std::u16string_view(name, length)));
    }
    return names;
}

// Every REG_SZ value of the key that reads as two numbers.
std::vector<LineRange> Ranges(HKEY key) {
    std::vector<LineRange> ranges;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameLength = 256;
        WCHAR value[128] = {};
        // One character is held back, so the zeroed buffer stays terminated even when the value
        // fills it.
        DWORD size = sizeof value - sizeof(WCHAR);
        DWORD type = 0;
        LSTATUS rc =
            RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        if (rc == ERROR_MORE_DATA) {
            continue; // too long to be two numbers
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        LineRange range;
        const std::string text = plutf::Utf8FromUtf16(std::u16string_view(value, size / sizeof(WCHAR)));
        // A text such as "10 20" becomes the range 10 to 20; values that do not start with two
        // numbers are ignored.
        if (type == REG_SZ && std::sscanf(text.c_str(), "%d %d", &range.first, &range.last) == 2) {
            ranges.push_back(range);
        }
    }
    return ranges;
}

} // namespace

// The pattern may stand anywhere in the file name, and letter case is ignored. An empty pattern
// matches each file.
bool PatternMatches(const std::string& file, const std::string& pattern) {
    return Lower(file).find(Lower(pattern)) != std::string::npos;
}

// Adding a pattern again replaces its ranges and does not extend them.
void TraceFilter::Add(bool include, const std::string& pattern, std::vector<LineRange> ranges) {
    FileData& data = (include ? include_ : exclude_)[pattern];
    data.pattern = pattern;
    data.ranges = std::move(ranges);
}

// With a remembered pattern only that entry is consulted, and a list that lacks it does not match.
// Without one the whole list is scanned, and a single matching pattern that covers the line is
// enough.
bool TraceFilter::ListPasses(const List& list, const std::string& file, int32_t line,
                             const std::string* remembered) {
    if (remembered) {
        auto it = list.find(*remembered);
        return it != list.end() && Covers(it->second, line);
    }
    bool passes = false;
    for (const auto& [pattern, data] : list) {
        if (PatternMatches(file, pattern)) {
            // Remembered even if its ranges miss this line, since the match depends on the file
            // alone. If several patterns match, the last one in list order stays.
            remembered_[file] = pattern;
            passes = passes || Covers(data, line);
        }
    }
    return passes;
}

bool TraceFilter::Passes(const std::string& file, int32_t line) {
    auto known = remembered_.find(file);
    const std::string* remembered = known == remembered_.end() ? nullptr : &known->second;
    // Copied: the include scan may remember a pattern that the exclude scan must not yet use.
    std::string kept = remembered ? *remembered : std::string();
    if (ListPasses(include_, file, line, remembered ? &kept : nullptr)) {
        return true;
    }
    if (ListPasses(exclude_, file, line, remembered ? &kept : nullptr)) {
        return false;
    }
    // In neither list: the trace passes only if nothing was asked for by an include pattern.
    return include_.empty();
}

// Creates the root key if it is missing. A list without a key stays as it is, and patterns added
// earlier are kept.
void TraceFilter::Load(const char* logDbKey) {
    HKEY root = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, logDbKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    const struct {
        const char* name;
        bool include;
    } lists[] = {{"Filename_Include", true}, {"Filename_Exclude", false}};
    for (const auto& [list, include] : lists) {
        HKEY listKey = nullptr;
        if (RegOpenKeyExA(root, list, 0, KEY_ALL_ACCESS, &listKey) != ERROR_SUCCESS) {
            continue;
        }
        for (const std::string& pattern : SubkeyNames(listKey)) {
            HKEY patternKey = nullptr;
            if (RegOpenKeyExA(listKey, pattern.c_str(), 0, KEY_READ, &patternKey) == ERROR_SUCCESS) {
                Add(include, pattern, Ranges(patternKey));
                RegCloseKey(patternKey);
            }
        }
        RegCloseKey(listKey);
    }
    RegCloseKey(root);
}

} // namespace logserver
