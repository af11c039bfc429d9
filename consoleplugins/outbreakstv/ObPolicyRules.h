// Outbreak rules as the console sends them: a rule's text from its chunks, the rule read from its
// '|' fields, and the check that its modules are ones the products on this machine offer.
#pragma once
#include "outbreak/rules/ObRuleItem.h"

#include <string>
#include <vector>

// A rule's text is built in this room.
inline constexpr size_t kObRuleRoom = 4096;

// Each chunk without its first and last character (the console quotes them), joined within the room.
std::string ObJoinChunks(const std::vector<std::string>& chunks);

// ANSI text byte by byte, and back character by character with '?' above 255.
std::u16string ObWiden(const std::string& text);
std::string ObNarrow(const std::u16string& text);

// Fills the rule from its fields; false when the text holds no rule.
bool ObParsePolicyRule(const std::string& text, obrules::RuleItem& rule);

// The module paths of each kind that the products on this machine offer.
struct ObModules {
    std::vector<std::u16string> triggers, actions, notifications;
};

// At least one known trigger and notification; unknown actions removed, at least one left.
bool ObIsRuleInstallable(obrules::RuleItem& rule, const ObModules& modules);
