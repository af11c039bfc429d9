// The console's outbreak page: rules picked from a rule library become the outbreak plug-in's
// policy, each rule's text (in the policy's field form) split into quoted chunks.
#pragma once
#include "consoleagent/console_agent.h"

#include <string>
#include <vector>

namespace consoleagent {

inline constexpr char kOutbreakPluginId[] = "OUTBREAK0000";
// A chunk's text without its quotes; the plug-in joins at most 4096 bytes of them.
inline constexpr size_t kOutbreakChunk = 200;
inline constexpr size_t kOutbreakRuleRoom = 4096;

struct LibraryRule {
    std::string name;
    std::string text; // "R|DisplayName|...|NotifyList|..."
};

// The rule library file: {"rules": [{"name": ..., "text": ...}, ...]}; false with a reason when it
// is malformed (rules then untouched).
bool ReadRuleLibrary(const std::string& path, std::vector<LibraryRule>* rules, std::string* error);

// "IniEventSection" EventCount, then per rule "IniEventSection<i>" KeyCount and its chunks
// IniEventKey<j>, each in quotes.  False (nothing made) when a text does not fit the plug-in's room
// or is empty.
bool OutbreakPolicy(const std::vector<std::string>& texts, std::vector<Value>* policy, std::string* error);

} // namespace consoleagent
