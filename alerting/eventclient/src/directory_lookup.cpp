// Questions to DirLookup.
#include "directory_lookup.h"

#include "alerting/common/include/alvsystem.h"
#include "module_state.h"
#include "winrt/libloader.h"

namespace kveventu {
namespace {

typedef int (*Lookup)(char16_t* server, int findDefault, int findByName, char16_t* logicalName);
typedef int (*Available)();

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
    logicalName->copy(name, 259);
    int rc = lookup(host, findDefault, findByName, name);
    FreeLibrary(library);
    if (rc != 0)
        return 12;
    *logicalName = name;
    *server = host;
    return 0;
}

} // namespace

bool DirectoryAvailable() {
    if (availability < 0) {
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

} // namespace kveventu
