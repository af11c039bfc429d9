// Filling the environment fields of the event blocks: product, computer, user, system, address,
// times, language and processor.
#pragma once
#include <functional>
#include <string>
#include "alerting/eventclient/include/kveventu.h"
#include "winrt/libloader.h"

namespace kveventu {

inline constexpr int kPopulateOk = 0;
inline constexpr int kPopulateNoConfig = 2;
inline constexpr int kPopulateNoProduct = 3;

struct PopulationContext {
    HMODULE resources = nullptr; // the language resource library (string 142: default product)
    std::u16string languageCode; // the code of its directory ("0901")
    std::function<DWORD()> tick; // the system's tick count
    // The local IPv4 address in dotted form; false when there is none.
    std::function<bool(std::u16string&)> lookupAddress;
};

// The context of the library as loaded: its resources, the real clock and address lookup.
PopulationContext LibraryContext();

// The module copies of the last populated blocks and the saved full signature version.
struct ModuleCopies {
    EventMessageInfo message;
    EventDetailInfo detail;
    EventExtraInfo extra;
    char16_t savedDatVersion[16];
};
ModuleCopies& Copies();

int Populate(int appType, const char16_t* taskName, EventMessageInfo* message, EventDetailInfo* detail,
             EventExtraInfo* extra, const PopulationContext& context);

// The first IPv4 address of the host's interfaces, not loopback when another exists, after the
// protocol catalogue says IPv4 is there.
bool LookUpLocalAddress(std::u16string& address);

} // namespace kveventu
