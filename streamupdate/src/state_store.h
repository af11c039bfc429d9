// The state store: values under HKEY_LOCAL_MACHINE "SOFTWARE\Talvex\Talvex Streaming Updates\<subkey>",
// opened, used and closed on every call so other processes may read them between calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace flowupd {

inline constexpr const char* kConfigSubkey = "Config";

bool ReadStateDword(const std::string& subkey, const std::string& name, uint32_t& value);
// A text value gives its text (a terminating zero another program stored is dropped), a DWORD its
// decimal text; anything else leaves `text` as it was and gives false.
bool ReadStateString(const std::string& subkey, const std::string& name, std::string& text);
bool WriteStateDword(const std::string& subkey, const std::string& name, uint32_t value);
// Stored with the length of the text, without a terminating zero.
bool WriteStateString(const std::string& subkey, const std::string& name, const std::string& text);
bool DeleteStateValue(const std::string& subkey, const std::string& name);

struct StateValue {
    std::string name;
    uint32_t type = 0;
    std::string text; // text values only
};
std::vector<StateValue> ListStateValues(const std::string& subkey);

} // namespace flowupd
