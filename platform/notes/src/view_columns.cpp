// Sorted columns that are formulas of "+".
#include "view_columns.h"

#include "formula_terms.h"

#include <algorithm>

namespace notesrt::store {

// Turns a view's sort columns into texts in three steps that fit together by index: parse each
// column into terms, list the distinct items to fetch, then join the fetched texts. A column
// without '+' or a quote, or one the parser rejects, becomes a single item term named by its whole
// text, so no column is dropped and column numbers stay aligned.
std::vector<SortColumn> ParseSortColumns(const std::vector<std::string>& columns) {
    std::vector<SortColumn> parsed;
    for (const std::string& column : columns) {
        std::vector<FormulaTerm> terms;
        SortColumn formula;
        if (column.find_first_of("+\"") != std::string::npos && ParsePlusFormula(column, &terms)) {
            for (const FormulaTerm& term : terms)
                formula.terms.push_back({term.kind == FormulaTerm::kItem, term.text});
            parsed.push_back(formula);
        } else {
            parsed.push_back(SortColumn{{{true, column}}});
        }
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

// Columns A + "-" + B and A need the items A and B; the item texts "x" and "y" then give "x-y" and
// "x".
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
        // Added even when empty, so every entry has one key per column, which Collection::Find
        // needs for halving.
        texts.push_back(text);
    }
    return texts;
}

} // namespace notesrt::store
