// The logic of the single-recipient device pages: switching a device's one recipient on and off,
// the Centralized Alert folder's validation and the terminal-server session lines.
#pragma once
#include <cstdint>
#include <string>
#include "platform_binding.h"
#include "recipient_list.h"

namespace alvcnfg {

// The one recipient of kind (SNMP, Program, TermServ, CentralizedAlert), end() when there is none.
Recipient FindSingleRecipient(RecipientList& list, const std::u16string& kind);
// On: creates it (Type kind, default priority) when missing; off: removes it when present.
void SwitchSingleRecipient(RecipientList& list, const std::u16string& kind, bool on);

inline constexpr unsigned kFolderEmpty = 1044;
inline constexpr unsigned kFolderNotDirectory = 1045;
// 0 when valid or not enabled.  folder receives what the field then shows: the last good folder
// after a refusal, the target's form of the path on a remote target.
unsigned CheckAlertFolder(bool enabled, std::u16string& folder, const std::u16string& lastGood,
                          const std::u16string& target, bool remote, const UtilityCalls& utility);

// "%lu\t%s", or with a known, non-empty domain "%lu\t%s\t(%s\%s  %s)".
std::u16string SessionLine(uint32_t id, const std::u16string& station, const std::u16string& domain,
                           const std::u16string& user, const std::u16string& client);
// The leading decimal digits of a line; false when it has none.
bool SessionIdOfLine(const std::u16string& line, uint32_t& id);

} // namespace alvcnfg
