// Finding the platform directory and binding the two libraries by name.
#include "platform_binding.h"
#include "registry_text.h"
#include <cstdlib>
#include <vector>
#include "config_keys.h"
#include "kvutilu_names.h"
#include "winrt/fileapi.h"
#include "winrt/registry.h"
#include "winrt/stringapiset.h"

namespace alvcnfg {
namespace {

// Finds the platform directory, loads the utility and event libraries from the first place that
// has them, and fills two tables of function pointers by name. Binding is all or nothing: each
// library must export its full list of names, and a failure in either one releases both. A failed
// directory lookup does not end the binding; its code is kept and returned if a library then
// cannot be bound. Callers use the tables between a successful Bind and the next Bind or Unbind.
const char* const kEventNames[] = {
    "EVENT_IsEventClientConfigurable",
    "EVENT_IsRemoteEventClientConfigurable",
    "EVENT_ConfigureEventMgrClient",
    "EVENT_ConfigureEventMgrClientRemote",
    "EVENT_ConfigureEventMgrClientEx",
    "EVENT_SendKVGMessage",
    "EVENT_SendKVGMessageEx",
    "EVENT_SendKVGEvent",
    "EVENT_SendKVGEventEx",
    "EVENT_ConfigureEventMessages",
    "EVENT_ConfigureEventMessagesEx",
    "EVENT_SendAlertUsingAlv",
    "EVENT_QueryMessageText",
    "EVENT_QueryMessageTextShort",
    "EVENT_PopulateEventStructures",
    "EVENT_HasEventClientBeenConfigured",
    "EVENT_SelectAlvendDestination",
    "EVENT_GetDefaultPublishedAlv",
    "EVENT_ConfigureEventClient",
    "EVENT_GetEventClientConfig",
    "EVENT_EVT_EnableAlternateRegistry",
    "EVENT_SetAppID",
    "EVENT_GetEventMgrConfig",
};
static_assert(sizeof kEventNames / sizeof kEventNames[0] == 23);

// Accepts both separators: "C:\App\Bin" gives "C:\App", and a name without a separator gives an
// empty string.
std::u16string Parent(const std::u16string& path) {
    size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// The first of the places that loads the file.
HMODULE LoadFrom(const std::vector<std::u16string>& directories, const std::u16string& file,
                 std::u16string& loadedFrom) {
    for (const std::u16string& directory : directories) {
        // An empty entry marks a place that is not available; joining it would give a path at the
        // root of the current drive.
        if (directory.empty())
            continue;
        std::u16string path = directory + u"\\" + file;
        // An overlong path passes the search on to the next place instead of ending it.
        if (path.size() >= 1024)
            continue;
        if (HMODULE module = LoadLibraryW(W(path))) {
            loadedFrom = path;
            return module;
        }
    }
    return nullptr;
}

// The slot is overwritten even when the name is missing, so it then holds null.
template <typename T> bool Resolve(HMODULE module, const char* name, T& slot) {
    slot = reinterpret_cast<T>(GetProcAddress(module, name));
    return slot != nullptr;
}

} // namespace

std::u16string ProgramDirectory() {
    WCHAR path[1024];
    DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so 1024 means a
    // truncated name and is refused like a failure.
    if (length == 0 || length >= 1024)
        return {};
    return Parent(std::u16string(reinterpret_cast<const char16_t*>(path), length));
}

int FindPlatformDirectory(const std::u16string& valueName, std::u16string& directory) {
    directory.clear();
    // A non-empty variable replaces the registry lookup completely; there is no return to the
    // registry when it names a bad directory.
    if (const char* debugCore = std::getenv("KVG_DEBUGCORE"); debugCore && *debugCore) {
        WCHAR wide[1025];
        int length = MultiByteToWideChar(CP_UTF8, 0, debugCore, -1, wide, 1025);
        // The input length -1 makes the count include the terminator, which is dropped here. A
        // failed conversion leaves the directory empty, and the check below then returns
        // kPlatformNotDirectory.
        if (length > 0)
            directory.assign(reinterpret_cast<const char16_t*>(wide), length - 1);
    } else {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kPlatformKey), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return kPlatformKeyMissing;
        std::vector<BYTE> data(2048 + 2);
        DWORD type = 0, size = 2048;
        LSTATUS status = RegQueryValueExW(key, W(valueName), nullptr, &type, data.data(), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return kPlatformValueUnreadable;
        // Registry text need not be terminated, so the length comes from the byte count and the
        // next line cuts at the first null. For example, 14 bytes holding "C:\KVG" and its
        // terminator give 7 characters, then 6.
        directory.assign(reinterpret_cast<const char16_t*>(data.data()), size / 2);
        directory = directory.substr(0, directory.find(u'\0'));
    }
    // LoadFrom adds its own separator, so one at the end is removed, whether backslash or slash.
    if (!directory.empty() && (directory.back() == u'\\' || directory.back() == u'/'))
        directory.pop_back();
    // An empty path is treated as having no attributes, so it fails the same test as a path that
    // does not exist.
    DWORD attributes = directory.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(W(directory));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        directory.clear();
        return kPlatformNotDirectory;
    }
    return kBound;
}

int PlatformLibraries::Bind(const std::u16string& valueName, const std::u16string& programDirectory) {
    // Releases an earlier binding first, since the loads below overwrite the module handles.
    Unbind();
    std::u16string platform;
    // On failure platform is empty and LoadFrom skips it, so the other two places can still supply
    // the libraries.
    int lookup = FindPlatformDirectory(valueName, platform);
    std::u16string program = programDirectory.empty() ? ProgramDirectory() : programDirectory;
    // With the program in "C:\App\Bin" the second place is "C:\App\TxPAL". A program directory
    // without a parent would make it "\TxPAL", so that entry is cleared.
    std::vector<std::u16string> places = {platform, Parent(program) + u"\\TxPAL", program};
    if (Parent(program).empty())
        places[1].clear();

    // The search settles on the first file that loads; if that file lacks a name, later places are
    // not tried.
    utilityModule_ = LoadFrom(places, u"KVUTILU.DLL", utilityPath_);
    bool utilityBound = utilityModule_ != nullptr;
// Looks up the function under its own name and stores it in the member of the same name. The &&
// stops further lookups after the first failure, which also keeps a null module out of
// GetProcAddress.
#define ALVCNFG_UTIL_RESOLVE(name)                                                                           \
    utilityBound = utilityBound && Resolve(utilityModule_, #name, utility_.name);
    KVUTILU_CALLS(ALVCNFG_UTIL_RESOLVE)
#undef ALVCNFG_UTIL_RESOLVE
    // The others are looked up too: a library missing any of them is not the one we expect.
#define ALVCNFG_UTIL_PRESENT(name)                                                                           \
    utilityBound = utilityBound && GetProcAddress(utilityModule_, #name) != nullptr;
    KVUTILU_OTHERS(ALVCNFG_UTIL_PRESENT)
#undef ALVCNFG_UTIL_PRESENT
    if (!utilityBound) {
        Unbind();
        return lookup != kBound ? lookup : kUtilityNotBound;
    }

    eventModule_ = LoadFrom(places, u"KVEVENTU.DLL", eventPath_);
    bool eventBound = eventModule_ != nullptr;
    // Checks the whole table, including names that are never called from here; the four that are
    // used get their slots filled afterwards.
    for (const char* name : kEventNames)
        eventBound = eventBound && GetProcAddress(eventModule_, name) != nullptr;
    eventBound = eventBound && Resolve(eventModule_, "EVENT_SetAppID", events_.SetAppID) &&
                 Resolve(eventModule_, "EVENT_ConfigureEventMessagesEx", events_.ConfigureEventMessagesEx) &&
                 Resolve(eventModule_, "EVENT_SendKVGEvent", events_.SendKVGEvent) &&
                 Resolve(eventModule_, "EVENT_SendKVGMessage", events_.SendKVGMessage);
    if (!eventBound) {
        // Releases the utility library too, although it was bound completely.
        Unbind();
        return lookup != kBound ? lookup : kEventClientNotBound;
    }
    return kBound;
}

void PlatformLibraries::Unbind() {
    // The tables are emptied before the libraries are freed, so no pointer into unloaded code
    // remains. The handles become null below, which lets the destructor run after an explicit
    // Unbind without freeing twice.
    utility_ = {};
    events_ = {};
    if (utilityModule_)
        FreeLibrary(utilityModule_);
    if (eventModule_)
        FreeLibrary(eventModule_);
    utilityModule_ = eventModule_ = nullptr;
    utilityPath_.clear();
    eventPath_.clear();
}

} // namespace alvcnfg
