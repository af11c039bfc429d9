// The variables of an alert, taken from the event blocks, and message templates expanded with them.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "alerting/eventclient/include/kveventu.h"

namespace kveventu {

// Name and value of each variable, in the table's order (61 pairs).
using VariableTable = std::vector<std::pair<std::u16string, std::u16string>>;

// MAILTONAME and MAILCCNAME are shortened in place to 256 characters first.
VariableTable BuildVariables(EventMessageInfo* message, EventDetailInfo* detail);

// A text of limit characters or more becomes limit - 2: its start, "..." and its tail (the part
// from the last backslash when short enough, else the last limit / 2 characters).
std::u16string ShortenPath(const std::u16string& text, size_t limit);

// %NAME% replaced by the variable's value ('_' for an empty one, the name for an unknown one).
std::u16string ExpandTemplate(const std::u16string& text, const VariableTable& variables);

} // namespace kveventu
