// Item values in their stored layout: a little-endian type word followed by the type's payload.
#pragma once
#include "notesrt/nsfdata.h"
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::store {

WORD ValueType(std::string_view value);
std::string MakeValue(WORD type, std::string_view payload);
// False when the payload does not hold together for its type (lists whose counts and lengths
// disagree with the size, numbers and times of the wrong size).  Other types are taken as they are.
bool IsWellFormed(WORD type, std::string_view payload);
// The entries of a text (one) or text-list value; false for other types.
bool TextEntries(std::string_view value, std::vector<std::string_view>* entries);
std::string TextListValue(const std::vector<std::string_view>& entries);

} // namespace notesrt::store
