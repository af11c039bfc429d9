// The rule set as text for callers: six lines a rule (name, description, type, score, rule text, version).
#pragma once

#include "ruleset.h"

#include <string>
#include <string_view>

namespace spamengine {

std::string buildRulesText(const RuleSet& rules);
// UTF-8 to UTF-16; a byte that is not UTF-8 stands for the Latin-1 character of its value.
std::u16string toUtf16(std::string_view text);

} // namespace spamengine
