// The formulas the runtime computes itself: item names, quoted texts and numbers joined by "+"
// (a view's sorted column, a field's default value).
#pragma once
#include <string>
#include <vector>

namespace notesrt::store {

struct FormulaTerm {
    enum Kind { kItem, kText, kNumber } kind;
    std::string text; // the item's name, the quoted text without its quotes, or the number as written
    double number = 0;
};

// False when the formula is anything else; inside quotes \" and \\ stand for themselves.
bool ParsePlusFormula(const std::string& formula, std::vector<FormulaTerm>* terms);

} // namespace notesrt::store
