// The reader of ini text behind GetPrivateProfileString: a value by section and key.
#pragma once
#include <string>
#include <string_view>

namespace winrt::profile {

// Sections and keys match without regard to case and blanks around them; lines starting with ";"
// are comments; a value in matching quotes loses them. False when the section or the key is missing.
bool FindValue(std::string_view text, std::string_view section, std::string_view key, std::string* value);

} // namespace winrt::profile
