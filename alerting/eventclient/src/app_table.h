// The applications the event client knows: product names and configuration key names by number.
#pragma once

namespace kveventu {

inline constexpr int kAppCount = 26;
// The product name of a row (1..25), null for 0 and numbers outside the table.
const char16_t* ProductName(unsigned appType);
// The configuration key name of a row (1..25), null otherwise.
const char16_t* AppKeyName(unsigned appType);

} // namespace kveventu
