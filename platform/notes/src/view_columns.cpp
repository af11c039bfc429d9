// Sorted columns that are formulas of "+".
#include "view_columns.h"

#include <algorithm>
#include <cctype>

namespace notesrt::store {

namespace {

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool IsName(const std::string& text) {
    if (text.empty() ||
        !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_' || text[0] == '$'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

// False when the column is no formula of names and quoted texts.
bool ParseFormula(const std::string& column, SortColumn* parsed) {
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    for (char c : column) {
        if (c == '"')
            quoted = !quoted;
        if (c == '+' && !quoted) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (quoted)
        return false;
    pieces.push_back(piece);
    for (const std::string& raw : pieces) {
        std::string term = Trim(raw);
        if (term.size() >= 2 && term.front() == '"' && term.back() == '"')
            parsed->terms.push_back({false, term.substr(1, term.size() - 2)});
        else if (IsName(term))
            parsed->terms.push_back({true, term});
        else
            return false;
    }
    return true;
}

} // namespace

std::vector<SortColumn> ParseSortColumns(const std::vector<std::string>& columns) {
    std::vector<SortColumn> parsed;
    for (const std::string& column : columns) {
        SortColumn formula;
        bool isFormula = column.find_first_of("+\"") != std::string::npos && ParseFormula(column, &formula);
        parsed.push_back(isFormula ? formula : SortColumn{{{true, column}}});
    }
    return parsed;
}

std::vector<std::string> ColumnItems(const std::vector<SortColumn>& columns) {
    std::vector<std::string> items;
    for (const SortColumn& column : columns)
        for (const ColumnTerm& term : column.terms)
            if (term.item && std::find(items.begin(), items.end(), term.text) == items.end())
                items.push_back(term.text);
    return items;
}

std::vector<std::string> ColumnTexts(const std::vector<SortColumn>& columns,
                                     const std::vector<std::string>& items,
                                     const std::vector<std::string>& itemTexts) {
    std::vector<std::string> texts;
    for (const SortColumn& column : columns) {
        std::string text;
        for (const ColumnTerm& term : column.terms) {
            if (!term.item) {
                text += term.text;
                continue;
            }
            auto at = std::find(items.begin(), items.end(), term.text) - items.begin();
            if (static_cast<size_t>(at) < itemTexts.size())
                text += itemTexts[at];
        }
        texts.push_back(text);
    }
    return texts;
}

} // namespace notesrt::store
