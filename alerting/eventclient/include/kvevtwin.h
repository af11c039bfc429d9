// The entry points of kvEvtWin, the event client's window library, as KVEventU finds them by name.
#pragma once
#include "winrt/libloader.h"
#include "winrt/registry.h"

namespace kveventu {
struct AlertClientConfig;
struct PublishedServer;
} // namespace kveventu

using KvEvtWinWriter = bool (*)(const kveventu::AlertClientConfig*);
// The client configuration dialog over a record KVEventU read: 0 OK (written through write), 13
// cancelled, 1 when it cannot be shown (no application object, no template).
using PFN_KvEvtWinClientDialog = int (*)(HMODULE resources, kveventu::AlertClientConfig* config,
                                         KvEvtWinWriter write, void* owner);
inline constexpr const char* kKvEvtWinClientDialog = "KvEvtWinClientDialog";
// The computer browser: 1 with "\\NAME" in the buffer (at most size - 1 characters), else 0.
using PFN_KvEvtWinBrowseForComputer = int (*)(void* owner, char16_t* buffer, int size);
inline constexpr const char* kKvEvtWinBrowseForComputer = "KvEvtWinBrowseForComputer";
// The event-message editor over root\\path (computer: empty for this one): 0 once shown, 1 when it
// cannot be shown.
using PFN_KvEvtWinMessagesDialog = int (*)(HMODULE resources, HKEY root, const char16_t* path,
                                           const char16_t* computer, void* owner);
inline constexpr const char* kKvEvtWinMessagesDialog = "KvEvtWinMessagesDialog";
// The published-servers dialog over count entries: 0 with the choice in chosen (its server cut
// before the first "."), 13 cancelled, 1 when it cannot be shown.
using PFN_KvEvtWinPublishedDialog = int (*)(HMODULE resources, const kveventu::PublishedServer* list,
                                            int count, kveventu::PublishedServer* chosen, void* owner);
inline constexpr const char* kKvEvtWinPublishedDialog = "KvEvtWinPublishedDialog";
