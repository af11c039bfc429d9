// A view's sorted columns: an item's name, or a formula of item names and quoted texts joined by
// "+" whose text is the items' texts and the quoted texts put together ("ServerName + \"D\"").
#pragma once
#include <string>
#include <vector>

namespace notesrt::store {

struct ColumnTerm {
    bool item;        // an item's text, else the literal text
    std::string text; // the item's name or the literal
};

struct SortColumn {
    std::vector<ColumnTerm> terms; // one item term for a plain column
};

// Every column parsed; a column that is no formula of that kind is taken as an item's name.
std::vector<SortColumn> ParseSortColumns(const std::vector<std::string>& columns);
// The items whose texts the columns need, each once, in first use.
std::vector<std::string> ColumnItems(const std::vector<SortColumn>& columns);
// The columns' texts from the texts of ColumnItems (same order).
std::vector<std::string> ColumnTexts(const std::vector<SortColumn>& columns,
                                     const std::vector<std::string>& items,
                                     const std::vector<std::string>& itemTexts);

} // namespace notesrt::store
