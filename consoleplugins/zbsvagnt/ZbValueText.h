// How anti-spam server-document items and rules travel as console properties, both ways.
#pragma once
#include <string>
#include <vector>

namespace zbvalue {

// What the console sees of a stored password: this when one is set, nothing when not.
inline constexpr char kPasswordMask[] = "********";
// A compiled rule fits this buffer with its terminator.
inline constexpr size_t kRuleBuffer = 1024;

bool IsPassword(const std::string& itemName);
// "%.0lf" for "US_" items, "%.3lf" for the others.
std::string NumberText(const std::string& itemName, double number);
// The list's entries joined by '|', a ';' inside an entry also becoming '|'.
std::string ListText(const std::vector<std::string>& entries);
// A console list value split at '|', each entry once, in the order first met; empty pieces go.
std::vector<std::string> ListEntries(const std::string& value);

struct Rule {
    std::string enabled, name, description, applyTo;
    bool haveScore = false;
    double score = 0;
};
// enabled|name|description|applyTo|score; missing texts as "undefined" ("0" for enabled), within
// kRuleBuffer - 1 bytes: a long description is cut at a character boundary, the fields stay whole.
std::string CompileRule(const Rule& rule);

} // namespace zbvalue
