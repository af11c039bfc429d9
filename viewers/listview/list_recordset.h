// The viewers' record set: a DAO dynaset that knows its absolute row and keeps per-column filters and
// a two-level sort, which it turns into the set's filter and sort texts.
#pragma once
#include "dao/dao.h"
#include "viewers/listview/cell_value.h"
#include "viewers/listview/filter_info.h"
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace listview {

using FilterList = std::vector<FilterInfo>;

class CDaoRecordsetForLV : public dao::CDaoRecordset {
  public:
    explicit CDaoRecordsetForLV(dao::CDaoDatabase* database) : dao::CDaoRecordset(database) {}
    ~CDaoRecordsetForLV() override = default;

    // Keeps type, SQL and options for reopening.
    void Open(int openType = dao::dbOpenDynaset, const std::string& sql = {}, int options = 0) override;
    void Requery() override;

    // A value typed by the user into the text compared with the stored value.
    virtual bool StoreValue(int field, std::string& text);
    // A stored value into the value shown.
    virtual bool DisplayValue(int field, CellValue& value);

    void SetAbsoluteRow(int row);
    void MoveNext();
    int CurrentRow() const { return m_nCurrentRow; }

    // direction 0 ascending, 1 descending, 2 toggle.
    void SetSort(const std::string& key, int direction);
    int SortDirection() const { return m_nSortDirection; }
    const std::string& SortColumn() const { return m_strSortColumn; }

    // False when the database refused the filter; the item is withdrawn then.
    bool AddFilter(const FilterInfo& item);
    void RemoveFilter(const FilterInfo& item);
    void RemoveColumnFilters(const std::string& column);
    bool FindColumnFilters(const std::string& column, FilterList*& list);
    const std::unordered_map<std::string, std::unique_ptr<FilterList>>& ColumnFilters() const {
        return m_columnFilters;
    }
    void BuildFilter();
    std::string FilterClause(const FilterInfo& item);
    std::string FilterDisplayText(const FilterInfo& item);
    static std::string SortClause(const std::string& key, int direction);
    // The sort text in the table's own field names, for statements over the table rather than the
    // list's query (whose headings may be aliases).
    std::string SourceSortText() const;
    // ",Table.Field " for each filtered column in its source table, in the filter map's order: the
    // column list of a delete statement over the tables.
    std::string FilteredSourceColumns();

  protected:
    // Position of the field of that name, -1 when the set has none.
    int FieldIndex(const std::string& name) const;

  private:
    void Reopen();
    bool Comparable(const FilterInfo& item) const;
    void RebuildAndRequery();

    std::unordered_map<std::string, std::unique_ptr<FilterList>> m_columnFilters;
    std::string m_strSortColumn;
    int m_nOpenOptions = 0;
    std::string m_strOpenSQL;
    int m_nOpenType = dao::dbOpenDynaset;
    int m_nCurrentRow = -1;
    std::string m_strPreviousSort;
    int m_nSortDirection = 0;
};

} // namespace listview
