// The rule file of a directory: one rule and the rule count, read and written with the key names of
// `module` (the rule wizard's string table; null: the wizard in this program's directory, loaded for
// the call).
#pragma once
#include <string>
#include "outbreak/rules/ObRuleItem.h"

namespace obrules {

// <directory>\<file name>, the separator added only when the directory has none at its end; empty
// when the module gives no file name.
std::u16string RuleFilePath(const std::u16string& directory, const RuleKeys& keys);

bool LoadRule(RuleItem& rule, int n, const std::u16string& directory, HMODULE module);
bool SaveRule(const RuleItem& rule, int n, const std::u16string& directory, HMODULE module);
// `EventCount` of section `Events`; 0 when absent or when no key names are found.
int LoadRuleCount(const std::u16string& directory, HMODULE module);
bool SaveRuleCount(const std::u16string& directory, int count, HMODULE module);

} // namespace obrules
