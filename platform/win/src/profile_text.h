// The reader of ini text behind GetPrivateProfileString: a value by section and key.
#pragma once
#include <string>
#include <string_view>

namespace winrt::profile {

// Sections and keys match without regard to case and blanks around them; lines starting with ";"
// are comments; a value in matching quotes loses them. False when the section or the key is missing.
bool FindValue(std::string_view text, std::string_view section, std::string_view key, std::string* value);

// The text with key in section set to value (the key removed when value is null), other lines kept
// as they are; a missing key goes at the end of its section, a missing section at the end.
std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     const std::string* value);
// The text without the section and its lines.
std::string RemoveSection(std::string_view text, std::string_view section);

} // namespace winrt::profile
