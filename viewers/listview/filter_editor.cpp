/*
 * Edits a private copy of a view's filter items and hands it to the record set only when the list
 * is applied. Start comes first and settles which columns can be offered; adding, modifying and
 * removing then change the copy alone. Typed values are converted to the column's stored form on
 * the way in and back to display form for editing. Both ways of applying go through AddEach and
 * return the clauses that were refused. The record set is held by reference and must outlive the
 * editor.
 */
#include "viewers/listview/filter_editor.h"

#include <algorithm>

namespace listview {

std::vector<FilterOperator> FilterOperators(const std::string& list,
                                            const std::function<std::string(unsigned)>& text) {
    std::vector<FilterOperator> operators;
    size_t start = 0;
    // The id advances with each part, so "=,<>" gives 40001 and 40002. Because start may equal the
    // size, an empty list still yields one operator with empty text, and so does a trailing comma.
    for (unsigned id = 40001; start <= list.size(); ++id) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string op = list.substr(start, end - start);
        operators.push_back({id, op, id <= 40007 ? text(id) : op});
        start = end + 1;
    }
    return operators;
}

FilterEditor::FilterEditor(CDaoRecordsetForLV& set, std::vector<std::string> columns,
                           std::vector<FilterInfo> filters)
    : set_(set), columns_(std::move(columns)), filters_(std::move(filters)) {}

// Finds the field by exact name and returns its index, or -1 when there is none.
int FilterEditor::FieldOf(const std::string& column) const {
    for (int i = 0; i < set_.GetFieldCount(); ++i) {
        dao::CDaoFieldInfo info;
        set_.GetFieldInfo(i, info);
        if (info.m_strName == column)
            return i;
    }
    return -1;
}

bool FilterEditor::Start(std::string* refused) {
    refused->clear();
    const size_t given = columns_.size();
    std::string dropped;
    columns_.erase(std::remove_if(columns_.begin(), columns_.end(),
                                  [&](const std::string& column) {
                                      const int field = FieldOf(column);
                                      dao::CDaoFieldInfo info;
                                      if (field >= 0)
                                          set_.GetFieldInfo(field, info);
                                      // A column with no matching field is kept; only a known memo
                                      // field is dropped.
                                      const bool memo = field >= 0 && info.m_nType == dao::dbMemo;
                                      if (memo)
                                          dropped = column;
                                      return memo;
                                  }),
                   columns_.end());
    if (!columns_.empty())
        return true;
    // The count was taken before the erase. With one column given and none left, dropped must be
    // that column.
    if (given == 1)
        *refused = dropped;
    return false;
}

std::vector<std::string> FilterEditor::Texts() {
    std::vector<std::string> texts;
    for (const FilterInfo& item : filters_)
        texts.push_back(set_.FilterDisplayText(item));
    return texts;
}

bool FilterEditor::Add(const std::string& column, const FilterOperator& op, std::string value) {
    FilterInfo item(op.op, value, column, op.label);
    // Tested before anything is stored or inserted, so a refusal leaves the list as it was.
    if (set_.FilterDisplayText(item).empty())
        return false;
    set_.StoreValue(FieldOf(column), item.m_strValue);
    // Inserting at the head moves each existing item's index up by one.
    filters_.insert(filters_.begin(), item);
    return true;
}

std::optional<FilterEditor::Preset> FilterEditor::ForModify(int index) {
    if (index < 0 || index >= static_cast<int>(filters_.size()))
        return std::nullopt;
    const FilterInfo& item = filters_[index];
    // Works on a copy, so that making the display form does not alter the item's stored value. If
    // no display form is available, the stored value is shown.
    CellValue value = CellValue::Text(item.m_strValue);
    const std::string shown =
        set_.DisplayValue(FieldOf(item.m_strColumn), value) ? VariantToText(value) : item.m_strValue;
    return Preset{item.m_strColumn, item.m_strOperator, shown};
}

void FilterEditor::Modify(int index, const FilterOperator& op, std::string value) {
    if (index < 0 || index >= static_cast<int>(filters_.size()))
        return;
    FilterInfo& item = filters_[index];
    item.m_strOperator = op.op;
    item.m_strOperatorLabel = op.label;
    // Converts the local value first, so the item receives the stored form, as in Add. An index
    // out of range changes nothing.
    set_.StoreValue(FieldOf(item.m_strColumn), value);
    item.m_strValue = value;
}

void FilterEditor::Remove(int index) {
    if (index >= 0 && index < static_cast<int>(filters_.size()))
        filters_.erase(filters_.begin() + index);
}

std::vector<std::string> FilterEditor::AddEach() {
    std::vector<std::string> refused;
    for (const FilterInfo& item : filters_) {
        if (!set_.AddFilter(item))
            refused.push_back(set_.FilterClause(item));
    }
    // A refusal empties the set's filter text; the items that were taken still apply.
    if (!refused.empty() && set_.IsOpen()) {
        // Done once after the loop, so several refusals cost a single requery; a closed set is not
        // requeried.
        set_.BuildFilter();
        set_.Requery();
    }
    return refused;
}

std::vector<std::string> FilterEditor::ApplyAll() {
    std::vector<std::string> refused = AddEach();
    // The items to drop are collected first, because removing them inside the loop could change
    // the lists being walked. If the set holds A and B and the edited list holds B and C, C is
    // added and then A is removed.
    std::vector<FilterInfo> gone;
    for (const auto& [column, list] : set_.ColumnFilters()) {
        for (const FilterInfo& item : *list) {
            if (std::find(filters_.begin(), filters_.end(), item) == filters_.end())
                gone.push_back(item);
        }
    }
    for (const FilterInfo& item : gone)
        set_.RemoveFilter(item);
    return refused;
}

std::vector<std::string> FilterEditor::ApplyToColumn(const std::string& column) {
    // Clears the column before adding, so filters it had that are no longer in the list do not
    // remain.
    set_.RemoveColumnFilters(column);
    return AddEach();
}

} // namespace listview
