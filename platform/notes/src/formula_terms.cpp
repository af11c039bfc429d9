// Reading "+" formulas.
#include "formula_terms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace notesrt::store {

namespace {

// Splits a formula of item names, quoted texts and numbers joined by "+" into a list of terms, in
// one pass from left to right. Each round of the loop reads one term and then needs either the end
// or a "+", after which another term must follow. IsName decides whether an unquoted word that is
// no number can be an item name. The caller's list is replaced only once the whole formula has
// been read.
bool IsName(const std::string& text) {
    if (text.empty() ||
        !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_' || text[0] == '$'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

} // namespace

bool ParsePlusFormula(const std::string& formula, std::vector<FormulaTerm>* terms) {
    std::vector<FormulaTerm> parsed;
    size_t i = 0;
    for (;;) {
        while (i < formula.size() && std::isspace(static_cast<unsigned char>(formula[i])))
            ++i;
        if (i >= formula.size())
            return false; // an empty formula, or nothing after a "+"
        if (formula[i] == '"') {
            std::string text;
            for (++i; i < formula.size() && formula[i] != '"'; ++i) {
                // A backslash takes the character after it as it is, so an escaped quote does not
                // end the text.
                if (formula[i] == '\\' && i + 1 < formula.size())
                    ++i;
                text += formula[i];
            }
            if (i >= formula.size())
                return false; // no closing quote
            ++i;
            parsed.push_back({FormulaTerm::kText, text});
        } else {
            size_t end = formula.find('+', i);
            std::string word = formula.substr(i, end == std::string::npos ? std::string::npos : end - i);
            word.erase(word.find_last_not_of(" \t\r\n") + 1);
            char* stop = nullptr;
            double number = std::strtod(word.c_str(), &stop);
            // Only a finite reading of the whole word is a number: an item called "inf" is still a
            // name, while 1e999 is neither and fails the formula.
            if (!word.empty() && *stop == '\0' && std::isfinite(number))
                parsed.push_back({FormulaTerm::kNumber, word, number});
            else if (IsName(word))
                parsed.push_back({FormulaTerm::kItem, word});
            else
                return false;
            i = end == std::string::npos ? formula.size() : end;
        }
        while (i < formula.size() && std::isspace(static_cast<unsigned char>(formula[i])))
            ++i;
        if (i >= formula.size())
            break;
        if (formula[i] != '+')
            return false;
        ++i;
    }
    *terms = std::move(parsed);
    return true;
}

} // namespace notesrt::store
