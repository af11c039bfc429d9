// The working list of the Filter Query dialog, without the dialog: the columns it offers, its items'
// texts, Add, Modify and Remove, and applying the list to the record set on OK.
#pragma once
#include "viewers/listview/list_recordset.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace listview {

// The operators of the Filter Item dialog: string 40000 split at ",", each labelled by the string
// numbered from 40001 on (a part past 40007 is labelled by itself).
struct FilterOperator {
    unsigned labelId;
    std::string op;
    std::string label;
};
std::vector<FilterOperator> FilterOperators(const std::string& list,
                                            const std::function<std::string(unsigned)>& text);

class FilterEditor {
  public:
    // columns: the names offered; filters: copies of the current items (they keep their identities).
    FilterEditor(CDaoRecordsetForLV& set, std::vector<std::string> columns, std::vector<FilterInfo> filters);

    // Memo fields are dropped from the columns.  False when none remain: the dialog closes at once;
    // *refused then names the one column given, when exactly one was (the caller says it cannot be
    // filtered), and is empty otherwise.
    bool Start(std::string* refused);
    const std::vector<std::string>& Columns() const { return columns_; }
    // The items' texts in list order, as the list box shows them.
    std::vector<std::string> Texts();

    // A new item at the head of the list; false, with nothing added, when the item has no text (its
    // column cannot be filtered).  The value is typed: it is stored in the column's stored form.
    bool Add(const std::string& column, const FilterOperator& op, std::string value);
    // The column, operator and value to preset for the item, the value in its display form.
    struct Preset {
        std::string column, op, value;
    };
    std::optional<Preset> ForModify(int index);
    // The item keeps its place and identity.
    void Modify(int index, const FilterOperator& op, std::string value);
    void Remove(int index);

    // The whole list as the view's filters: each item added (a refused one withdrawn by the record
    // set), then every item the list no longer has removed.  The clauses of the refused items.
    std::vector<std::string> ApplyAll();
    // The list as the only filters of its one column.  The clauses of the refused items.
    std::vector<std::string> ApplyToColumn(const std::string& column);

    const std::vector<FilterInfo>& Filters() const { return filters_; }

  private:
    int FieldOf(const std::string& column) const;
    std::vector<std::string> AddEach();

    CDaoRecordsetForLV& set_;
    std::vector<std::string> columns_;
    std::vector<FilterInfo> filters_;
};

} // namespace listview
