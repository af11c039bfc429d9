/*
 * Checks rule names and makes default ones, working only on the lists and the counter that the
 * caller passes in. ListNameProblem compares exactly, while SheetNameProblem and DefaultRuleName
 * both go through SheetNameAcceptable and so ignore letter case. A result of 0 means accepted;
 * other results are message numbers.
 */
#include "outbreak/rulewizard/RwNames.h"
#include <algorithm>
#include <cwctype>
#include "outbreak/rules/ObRecordText.h"
#include "outbreak/service/ObMessages.h"

namespace rulewiz {

std::u16string TrimBlanks(const std::u16string& text) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t from = 0, to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    // The test against `from` stops the scan on a text of blanks alone, which gives an empty
    // string.
    while (to > from && blank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// Sizes are compared first because std::equal reads `b` for the whole length of `a`. Case folding
// goes one code unit at a time and follows the current C locale.
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// The caller must trim first, since blanks alone would not count as empty here. With "Abc" taken,
// "abc" still passes.
unsigned ListNameProblem(const std::u16string& trimmed, const std::vector<std::u16string>& names) {
    if (trimmed.empty())
        return kNameEmpty;
    return std::find(names.begin(), names.end(), trimmed) != names.end() ? kNameTaken : 0;
}

bool SheetNameAcceptable(const std::u16string& name, const std::vector<std::u16string>& names) {
    return std::none_of(names.begin(), names.end(),
                        [&](const std::u16string& n) { return SameIgnoringCase(n, name); });
}

unsigned SheetNameProblem(bool isNew, const std::u16string& current, const std::u16string& entered,
                          const std::vector<std::u16string>& names, std::u16string& name) {
    // Set before any check, so a refusal leaves the caller with the current name. An edited rule
    // whose name did not change is accepted even if `names` contains it.
    name = current;
    if (!isNew && entered == current)
        return 0;
    std::u16string trimmed = TrimBlanks(entered);
    if (trimmed.empty())
        return kNameEmpty;
    if (!SheetNameAcceptable(trimmed, names))
        return kNameTaken;
    name = trimmed;
    return 0;
}

std::u16string DefaultRuleName(const std::u16string& format, int& counter,
                               const std::vector<std::u16string>& names) {
    // A free number lies within one more than the names taken; a format without a number place
    // gives the same name each time, so the tries end there.
    std::u16string name;
    // With "Rule 1" and "Rule 2" taken and the counter at 0, the third try gives "Rule 3". The
    // counter stays at 3, so the next call starts with 4.
    for (size_t tries = 0; tries <= names.size(); ++tries) {
        name = ObFormatMessage(format, {obrules::Decimal(++counter)});
        if (SheetNameAcceptable(name, names))
            break;
    }
    return name;
}

} // namespace rulewiz
