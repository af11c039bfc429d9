// DirLookup over the published-server list in the registry.
#include "dirlookup.h"

#include "plutf/utf.h"
#include "winrt/objbase.h"
#include "winrt/registry.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

// Answers lookups of published servers from registry values: one by name or default, all of them
// in bulk, or merely whether the list exists. Both lookup exports validate their arguments first,
// then read the whole list afresh through Published, so nothing is cached between calls and
// registry changes show at once. An absent list gives 3, whereas an existing but empty one is a
// valid directory with no entries.
#define DIRLOOKUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kRoom = 260;

LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// strcasecmp folds single bytes, so in the C locale only ASCII letters match across case; others
// must be spelled alike.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return strcasecmp(plutf::Utf8FromUtf16(a).c_str(), plutf::Utf8FromUtf16(b).c_str()) == 0;
}

// Every published (logical name, server), in value order; false without the directory.
bool Published(std::vector<std::pair<std::u16string, std::u16string>>* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(DIRLOOKUP_PUBLISHED_KEY), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kRoom];
        // Both lengths are in and out parameters, so they are set again for each value; otherwise
        // a short entry would shrink the room for the next.
        DWORD nameLength = kRoom, type = 0;
        char16_t data[kRoom] = {};
        // One character is held back from the zeroed buffer, so data stored without a terminator
        // still ends in a zero.
        DWORD size = sizeof data - sizeof(char16_t);
        LONG rc = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<LPBYTE>(data),
                                &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ || nameLength == 0 || !data[0])
            continue; // no text, or longer than a buffer takes
        out->emplace_back(std::u16string(reinterpret_cast<const char16_t*>(name), nameLength), data);
    }
    RegCloseKey(key);
    return true;
}

// A missing key, a missing value and a value that is no text all give an empty name, which the
// lookup reports as 2.
std::u16string DefaultName() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(DIRLOOKUP_KEY), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char16_t data[kRoom] = {};
    DWORD size = sizeof data - sizeof(char16_t), type = 0;
    LONG rc = RegQueryValueExW(key, W(u"Default"), nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : std::u16string();
}

// Cuts to 259 characters plus the terminator, the most a caller's buffer holds.
void Put(char16_t* buffer, const std::u16string& text) {
    size_t n = std::min(text.size(), kRoom - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
}

// Allocated with CoTaskMemAlloc because the caller frees it with CoTaskMemFree; null when memory
// runs out.
char16_t* TaskCopy(const std::u16string& text) {
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (copy) {
        std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
        copy[text.size()] = 0;
    }
    return copy;
}

} // namespace

DIRLOOKUP_EXPORT int AlvendADLookup(char16_t* server, int findDefault, int findByName,
                                    char16_t* logicalName) {
    // Exactly one of the two modes must be chosen: (1, 1) and (0, 0) both compare equal and give
    // 5.
    if (!server || !logicalName || (findDefault != 0) == (findByName != 0))
        return 5;
    std::vector<std::pair<std::u16string, std::u16string>> list;
    if (!Published(&list))
        return 3;
    // Copied before the loop, since logicalName is also an output and is overwritten on a match.
    std::u16string wanted = findDefault ? DefaultName() : std::u16string(logicalName);
    if (wanted.empty())
        return 2;
    for (const auto& [name, host] : list) {
        if (!EqualNoCase(name, wanted))
            continue;
        // The buffers are written only here, so after any error they hold what the caller put in.
        // The first match in value order wins.
        Put(server, host);
        Put(logicalName, name);
        return 0;
    }
    return 2;
}

DIRLOOKUP_EXPORT int AlvendADEnumerator(uint32_t* count, char16_t** logicalNames, char16_t** servers,
                                        uint32_t*) {
    if (!count || !logicalNames || !servers)
        return 5;
    std::vector<std::pair<std::u16string, std::u16string>> list;
    if (!Published(&list)) {
        *count = 0;
        return 3;
    }
    uint32_t room = *count, filled = 0;
    for (const auto& [name, host] : list) {
        if (filled == room)
            break;
        logicalNames[filled] = TaskCopy(name);
        servers[filled] = TaskCopy(host);
        ++filled;
    }
    *count = filled;
    // With three published and room for two, two are filled, *count is 2 and the result is 234. A
    // room of 0 fills nothing and works as a probe for whether anything is published.
    return list.size() > room ? 234 : 0;
}

// Tests for the key alone, so a list without values still counts as available.
DIRLOOKUP_EXPORT int IsActiveDirectoryAvailable() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(DIRLOOKUP_PUBLISHED_KEY), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}
