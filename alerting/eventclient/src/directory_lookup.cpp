// Questions to DirLookup.
#include "directory_lookup.h"

#include "alerting/common/include/alvsystem.h"
#include "module_state.h"
#include "winrt/libloader.h"
#include "winrt/objbase.h"

#include <cstdint>

namespace kveventu {
namespace {

// Answers questions about published alerting servers by loading the lookup library, calling one
// entry point and unloading it again. Load gates every question, Ask serves both single-server
// lookups, and DirectoryPublished fetches the whole list. Only the availability answer is kept
// between calls. Results are copied into the caller's strings, so nothing refers to the library
// after it is released.
typedef int (*Lookup)(char16_t* server, int findDefault, int findByName, char16_t* logicalName);
typedef int (*Available)();
typedef int (*Enumerator)(uint32_t* count, char16_t** logicalNames, char16_t** servers, uint32_t* reserved);

int availability = -1; // not asked yet

// The library for one question; null when it is not there (or not on a system that has the directory).
HMODULE Load() {
    if (!IsWindows2000OrLater() || Library().directory.empty())
        return nullptr;
    std::u16string path = Library().directory + u"DirLookup.so";
    return LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
}

int Ask(int findDefault, int findByName, std::u16string* logicalName, std::u16string* server) {
    HMODULE library = Load();
    if (!library)
        return 11;
    auto lookup = reinterpret_cast<Lookup>(GetProcAddress(library, "AlvendADLookup"));
    if (!lookup) {
        FreeLibrary(library);
        return 11;
    }
    char16_t name[260] = {}, host[260] = {};
    // At most 259 characters are copied into the zeroed buffer, so a terminator always remains.
    // The same buffer brings back the directory's spelling.
    logicalName->copy(name, 259);
    int rc = lookup(host, findDefault, findByName, name);
    FreeLibrary(library);
    // On failure both strings keep what they held before the call.
    if (rc != 0)
        return 12;
    *logicalName = name;
    *server = host;
    return 0;
}

} // namespace

bool DirectoryAvailable() {
    if (availability < 0) {
        // Set before loading, so a missing library or entry point is remembered as unavailable
        // too.
        availability = 0;
        if (HMODULE library = Load()) {
            auto available =
                reinterpret_cast<Available>(GetProcAddress(library, "IsActiveDirectoryAvailable"));
            availability = available && available() ? 1 : 0;
            FreeLibrary(library);
        }
    }
    return availability == 1;
}

void ForgetDirectoryAvailability() {
    availability = -1;
}

int DirectoryDefault(std::u16string* server, std::u16string* logicalName) {
    logicalName->clear();
    return Ask(1, 0, logicalName, server);
}

int DirectoryServerOf(std::u16string* logicalName, std::u16string* server) {
    return Ask(0, 1, logicalName, server);
}

int DirectoryPublished(std::vector<PublishedServer>* list) {
    list->clear();
    HMODULE library = Load();
    if (!library)
        return 11;
    auto enumerate = reinterpret_cast<Enumerator>(GetProcAddress(library, "AlvendADEnumerator"));
    if (!enumerate) {
        FreeLibrary(library);
        return 11;
    }
    constexpr uint32_t kRoom = 1000;
    std::vector<char16_t*> names(kRoom, nullptr), servers(kRoom, nullptr);
    uint32_t count = kRoom;
    int rc = enumerate(&count, names.data(), servers.data(), nullptr);
    // 234 means more entries than the room offered and still counts as success; any other failure
    // sets the count to zero, so the loop touches no entry.
    if (rc != 0 && rc != 234)
        count = 0;
    // The second bound keeps the loop inside the arrays should the count come back larger than
    // 1000.
    for (uint32_t i = 0; i < count && i < kRoom; ++i) {
        if (names[i] && servers[i])
            list->push_back({names[i], servers[i]});
        // The strings belong to this caller once returned, and are freed even when an entry lacks
        // its partner and is not listed.
        CoTaskMemFree(names[i]);
        CoTaskMemFree(servers[i]);
    }
    FreeLibrary(library);
    return rc == 0 || rc == 234 ? 0 : 12;
}

} // namespace kveventu
