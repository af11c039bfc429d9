// Binding of the shared platform libraries: KVUTILU and KVEventU are loaded from the platform
// directory (or beside the program) and every name of their tables must resolve.
#pragma once
#include <string>
#include "alerting/eventclient/include/kveventu.h"
#include "kvutilu.h"
#include "kvutilu_names.h"
#include "winrt/libloader.h"

namespace alvcnfg {

// Directory lookup results, and the binding's own.
enum BindCode : int {
    kBound = 0,
    kPlatformValueUnreadable = 2,
    kPlatformKeyMissing = 3,
    kPlatformNotDirectory = 4,
    kUtilityNotBound = 11,
    kEventClientNotBound = 14,
};

// The platform directory: KVG_DEBUGCORE when set, else the platform key's value valueName, one
// trailing backslash removed; it must be an existing directory.
int FindPlatformDirectory(const std::u16string& valueName, std::u16string& directory);

struct UtilityCalls {
#define ALVCNFG_UTIL_MEMBER(name) decltype(&::name) name = nullptr;
    KVUTILU_CALLS(ALVCNFG_UTIL_MEMBER)
#undef ALVCNFG_UTIL_MEMBER
};

struct EventCalls {
    decltype(&::EVENT_SetAppID) SetAppID = nullptr;
    int (*ConfigureEventMessagesEx)(const char16_t* computer, void* owner, int reserved) = nullptr;
    int (*SendKVGEvent)(int app, int eventId, const char16_t* text) = nullptr;
    decltype(&::EVENT_SendKVGMessage) SendKVGMessage = nullptr;
};

class PlatformLibraries {
  public:
    ~PlatformLibraries() { Unbind(); }
    // Looks in the platform directory, then ..\TxPAL beside programDirectory, then programDirectory
    // (empty: the running program's directory).  0, or the lookup's code when it failed, else 11 or
    // 14 for the library that could not be bound; on failure nothing stays bound.
    int Bind(const std::u16string& valueName, const std::u16string& programDirectory = {});
    void Unbind();
    const UtilityCalls& Utility() const { return utility_; }
    const EventCalls& Events() const { return events_; }
    // Where each library was loaded from (for the tests and the debugger output).
    const std::u16string& UtilityPath() const { return utilityPath_; }
    const std::u16string& EventClientPath() const { return eventPath_; }

  private:
    HMODULE utilityModule_ = nullptr;
    HMODULE eventModule_ = nullptr;
    UtilityCalls utility_;
    EventCalls events_;
    std::u16string utilityPath_, eventPath_;
};

// The directory of the running program.
std::u16string ProgramDirectory();

} // namespace alvcnfg
