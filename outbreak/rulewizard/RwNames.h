// Rule names: the main list refuses a name any rule has exactly, the wizard one that differs only
// in letter case, and new rules get the first free numbered default name.
#pragma once
#include <string>
#include <vector>

namespace rulewiz {

constexpr unsigned kNameEmpty = 307, kNameTaken = 209;

std::u16string TrimBlanks(const std::u16string& text);
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b);

// The name dialog of copy and rename: 0, kNameEmpty or kNameTaken (the selected rule's own name
// included) for the trimmed name.
unsigned ListNameProblem(const std::u16string& trimmed, const std::vector<std::u16string>& names);

// The wizard's check: the name differs from every one of `names` without regard to case.
bool SheetNameAcceptable(const std::u16string& name, const std::vector<std::u16string>& names);

// The name page's Finish: a new rule's name, or an edited one that changed, is trimmed and checked;
// 0 with `name` set to what the rule is called, or the message that refuses it.
unsigned SheetNameProblem(bool isNew, const std::u16string& current, const std::u16string& entered,
                          const std::vector<std::u16string>& names, std::u16string& name);

// `format` ("%s" for the number) with the counter increased until the name is free.
std::u16string DefaultRuleName(const std::u16string& format, int& counter,
                               const std::vector<std::u16string>& names);

} // namespace rulewiz
