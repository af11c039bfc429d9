// The line rules the catalogue and the manifest share: lines end at any run of carriage returns
// and line feeds, text after the last line end is not read, leading blanks and tabs go, empty and
// "#" lines are skipped; "[name]" opens a section; keys are recognised by how the line starts.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flowupd {

// False when the text holds no line end.
bool ReadLines(std::string_view text, std::vector<std::string>& lines);
// The text between "[" and the last "]" of a line that starts with "[" and holds a "]".
std::optional<std::string> SectionName(const std::string& line);
// A catalogue or manifest key line that cannot be taken apart ends the run with false.
struct MalformedLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value after the first "=" and any "=" and blanks that follow; nullopt when there is nothing.
std::optional<std::string> KeyValue(const std::string& line);
// The value of a key that must have one; throws MalformedLine naming the key otherwise.
std::string RequiredValue(const std::string& line, const char* key);
// A value cut at every run of commas and blanks into its non-empty pieces.
std::vector<std::string> Pieces(const std::string& value);
bool StartsWith(const std::string& line, std::string_view key);
// The leading decimal number ("4.2.1" is 4; no digits is 0), saturated to the type.
int64_t LeadingNumber(std::string_view text);

} // namespace flowupd
