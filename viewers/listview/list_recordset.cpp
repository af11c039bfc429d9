// Row positioning, filters and sort of the viewers' record set.
#include "viewers/listview/list_recordset.h"
#include <algorithm>
#include <cctype>

namespace listview {

namespace {

// How a field's values are written in a filter; None stands for types that get neither a clause
// nor a display text.
enum class Kind { Number, Date, Text, None };

Kind KindOf(short daoType) {
    // Relies on DAO numbering its yes/no, integer, currency and floating types consecutively from
    // dbBoolean to dbDouble. Memo fields are among those that fall through to None.
    if (daoType >= dao::dbBoolean && daoType <= dao::dbDouble) {
        return Kind::Number;
    }
    if (daoType == dao::dbDate) {
        return Kind::Date;
    }
    if (daoType == dao::dbText) {
        return Kind::Text;
    }
    return Kind::None;
}

// Escapes a quote inside a quoted literal by writing it twice: O'Clock becomes O''Clock when the
// quote is an apostrophe. Without this the literal would end early.
std::string Doubled(const std::string& text, char quote) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == quote) {
            out += c;
        }
    }
    return out;
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Only a number goes into a numeric comparison unquoted: an optional sign, digits, one point.
bool ReadsAsNumber(const std::string& value, bool yesNo) {
    if (yesNo) {
        const std::string word = Lower(value);
        if (word == "true" || word == "false" || word == "yes" || word == "no") {
            return true;
        }
    }
    size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        ++i;
    }
    // At least one digit is required, so "-", "." and an empty value fail while "-3", ".5" and
    // "7." pass. "1 OR 1=1" fails at its first space, and "1e5" at the letter.
    bool digits = false, point = false;
    for (; i < value.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(value[i]))) {
            digits = true;
        } else if (value[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

} // namespace

// The row number -1 means that the cursor's position is not known yet; SetAbsoluteRow then starts
// from the first record.
void CDaoRecordsetForLV::Open(int openType, const std::string& sql, int options) {
    m_nOpenType = openType;
    m_strOpenSQL = sql;
    m_nOpenOptions = options;
    m_nCurrentRow = -1;
    dao::CDaoRecordset::Open(openType, sql, options);
}

// Opens with the arguments saved by the last Open. It leaves the row number alone, which Requery
// has already reset.
void CDaoRecordsetForLV::Reopen() {
    if (IsOpen()) {
        Close();
    }
    dao::CDaoRecordset::Open(m_nOpenType, m_strOpenSQL, m_nOpenOptions);
}

// The row number is dropped before the database is touched, so a failed requery cannot leave a
// stale position behind. A set that is closed or cannot restart is opened anew, so this call also
// opens a closed set.
void CDaoRecordsetForLV::Requery() {
    m_nCurrentRow = -1;
    if (IsOpen() && CanRestart()) {
        dao::CDaoRecordset::Requery();
    } else {
        Reopen();
    }
}

// The default for sets that store what the user types: the text stays unchanged and false is
// returned.
bool CDaoRecordsetForLV::StoreValue(int, std::string&) {
    return false;
}

// Called by CellText and FilterDisplayText; an override rewrites the value in place, while this
// default leaves it as stored.
bool CDaoRecordsetForLV::DisplayValue(int, CellValue&) {
    return false;
}

// Moves by the difference to the tracked row: from row 117 to row 3 it is Move(-114). A row past
// the last one leaves the set at EOF, which callers must test before reading a field.
void CDaoRecordsetForLV::SetAbsoluteRow(int row) {
    if (row == m_nCurrentRow) {
        return;
    }
    if (m_nCurrentRow == -1) {
        // An empty set has no first record: it stays at its end, and row loops end at once.
        if (IsBOF() && IsEOF()) {
            return;
        }
        MoveFirst();
        m_nCurrentRow = 0;
    }
    // Relative moves keep scrolling cheap: the cursor goes a few rows, not from the start.
    if (row != m_nCurrentRow) {
        Move(row - m_nCurrentRow);
    }
    m_nCurrentRow = row;
}

// Keeps the row number in step with the cursor, as SetAbsoluteRow computes its offsets from it.
// Fix a position with SetAbsoluteRow before stepping, because the number counts on from whatever
// is tracked.
void CDaoRecordsetForLV::MoveNext() {
    ++m_nCurrentRow;
    dao::CDaoRecordset::MoveNext();
}

std::string CDaoRecordsetForLV::SortClause(const std::string& key, int direction) {
    return key + " " + (direction == 1 ? "DESC" : "ASC");
}

// Sorting by another column demotes the present one to second level; sorting by the same column
// again changes only its direction and keeps the second level. VirusName, then DateTimeStored
// twice, all with toggle, ends as "[DateTimeStored] DESC,[VirusName] ASC".
void CDaoRecordsetForLV::SetSort(const std::string& key, int direction) {
    if (key != m_strSortColumn && !m_strSortColumn.empty()) {
        // Must run before the members below are overwritten, since it records the outgoing column
        // with its own direction.
        m_strPreviousSort = SortClause(m_strSortColumn, m_nSortDirection);
    }
    if (direction == 2) {
        // A toggle flips 0 and 1 for the same column and starts ascending for a new one.
        direction = key == m_strSortColumn ? 1 - m_nSortDirection : 0;
    }
    m_nSortDirection = direction;
    m_strSortColumn = key;
    m_strSort = SortClause(key, direction);
    if (!m_strPreviousSort.empty()) {
        m_strSort += "," + m_strPreviousSort;
    }
    // On a closed set only the text is prepared.
    if (IsOpen()) {
        Requery();
    }
}

// Splits the sort text at its commas and swaps each bracketed heading for its source field, so
// "[Attachment] DESC" becomes "[FileName] DESC" where Attachment is an alias of FileName. A
// heading that is not found, or has no source field, stays as it is; on a closed set that holds
// for all of them.
std::string CDaoRecordsetForLV::SourceSortText() const {
    std::string text;
    size_t start = 0;
    while (start < m_strSort.size()) {
        size_t end = m_strSort.find(',', start);
        if (end == std::string::npos) {
            end = m_strSort.size();
        }
        std::string clause = m_strSort.substr(start, end - start);
        size_t open = clause.find('['), close = clause.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            int field = FieldIndex(clause.substr(open + 1, close - open - 1));
            if (field >= 0) {
                dao::CDaoFieldInfo info;
                // The source field is part of DAO's secondary information, which the default level
                // does not fill in.
                GetFieldInfo(field, info, dao::AFX_DAO_SECONDARY_INFO);
                if (!info.m_strSourceField.empty()) {
                    clause = clause.substr(0, open + 1) + info.m_strSourceField + clause.substr(close);
                }
            }
        }
        text += (text.empty() ? "" : ",") + clause;
        start = end + 1;
    }
    return text;
}

// The comparison is exact, including case, and takes the name as the query shows it, so an alias
// is found by its alias.
int CDaoRecordsetForLV::FieldIndex(const std::string& name) const {
    if (!IsOpen()) {
        return -1;
    }
    for (int i = 0; i < GetFieldCount(); ++i) {
        dao::CDaoFieldInfo info;
        GetFieldInfo(i, info);
        if (info.m_strName == name) {
            return i;
        }
    }
    return -1;
}

bool CDaoRecordsetForLV::Comparable(const FilterInfo& item) const {
    int field = FieldIndex(item.m_strColumn);
    if (field < 0) {
        // Nothing to refuse here: FilterClause returns no clause for an unknown column, so its
        // value never enters the filter.
        return true;
    }
    dao::CDaoFieldInfo info;
    GetFieldInfo(field, info);
    // A number field compared with something that is no number is a filter the database refuses;
    // it never reaches the statement unquoted.
    return KindOf(info.m_nType) != Kind::Number ||
           ReadsAsNumber(item.m_strValue, info.m_nType == dao::dbBoolean);
}

// True means that a list is registered, even an empty one. The map owns the list, so the pointer
// must not be used after RemoveColumnFilters for that column.
bool CDaoRecordsetForLV::FindColumnFilters(const std::string& column, FilterList*& list) {
    auto it = m_columnFilters.find(column);
    list = it != m_columnFilters.end() ? it->second.get() : nullptr;
    return list != nullptr;
}

// An item with a known identity replaces the earlier one in place, which is how an edited filter
// keeps its position; otherwise it is appended. The new filter is tried by running the query, and
// a refusal takes the item out again.
bool CDaoRecordsetForLV::AddFilter(const FilterInfo& item) {
    auto& list = m_columnFilters[item.m_strColumn];
    if (!list) {
        list = std::make_unique<FilterList>();
    }
    auto it = std::find(list->begin(), list->end(), item);
    if (it != list->end()) {
        *it = item;
    } else {
        list->push_back(item);
    }
    // Without an open set neither the field type nor the database can be asked, so the item is
    // kept untested.
    if (!IsOpen()) {
        return true;
    }
    if (Comparable(item)) {
        try {
            BuildFilter();
            Requery();
            return true;
        } catch (const dao::CDaoException&) {
        }
    }
    // Reached when the value does not suit the field or the query failed. The filter text is
    // emptied as well, so the requery below runs unfiltered; its own errors go to the caller.
    list->erase(std::remove(list->begin(), list->end(), item), list->end());
    m_strFilter.clear();
    Requery();
    return false;
}

void CDaoRecordsetForLV::RebuildAndRequery() {
    if (IsOpen()) {
        BuildFilter();
        Requery();
    }
}

void CDaoRecordsetForLV::RemoveFilter(const FilterInfo& item) {
    FilterList* list = nullptr;
    if (FindColumnFilters(item.m_strColumn, list)) {
        // Items are matched by identity, so a copy of the item is enough. An emptied list stays in
        // the map.
        list->erase(std::remove(list->begin(), list->end(), item), list->end());
    }
    RebuildAndRequery();
}

void CDaoRecordsetForLV::RemoveColumnFilters(const std::string& column) {
    m_columnFilters.erase(column);
    RebuildAndRequery();
}

// Joins the clauses of all items with AND, both within a column and between columns. The map is
// unordered, so the order of the columns in the text is not fixed. Items that are not comparable
// or give no clause are left out, without a stray AND.
void CDaoRecordsetForLV::BuildFilter() {
    std::string filter;
    for (const auto& [column, list] : m_columnFilters) {
        std::string columnText;
        for (const FilterInfo& item : *list) {
            std::string clause = Comparable(item) ? FilterClause(item) : std::string();
            if (!clause.empty()) {
                columnText += (columnText.empty() ? "" : " AND ") + clause;
            }
        }
        if (!columnText.empty()) {
            filter += (filter.empty() ? "" : " AND ") + columnText;
        }
    }
    m_strFilter = filter;
}

// Writes one comparison in the form its field type needs. Numbers go in unquoted and are not
// checked here, so a caller must ask Comparable first, as BuildFilter does.
std::string CDaoRecordsetForLV::FilterClause(const FilterInfo& item) {
    int field = FieldIndex(item.m_strColumn);
    if (field < 0) {
        return {};
    }
    dao::CDaoFieldInfo info;
    GetFieldInfo(field, info, dao::AFX_DAO_SECONDARY_INFO);
    // The condition needs the table's field name rather than the query's alias; a column without a
    // source field falls back to its own name.
    const std::string& source = info.m_strSourceField.empty() ? info.m_strName : info.m_strSourceField;
    switch (KindOf(info.m_nType)) {
    case Kind::Number:
        return "[" + source + "] " + item.m_strOperator + " " + item.m_strValue;
    case Kind::Date:
        return "[" + source + "] " + item.m_strOperator + " CDate('" + Doubled(item.m_strValue, '\'') + "')";
    case Kind::Text:
        return "[" + source + "] " + item.m_strOperator + " \"" + Doubled(item.m_strValue, '"') + "\"";
    case Kind::None:
        break;
    }
    return {};
}

// The readable counterpart of FilterClause: heading, operator label and shown value. It is not
// SQL, so quotes within the value are not doubled.
std::string CDaoRecordsetForLV::FilterDisplayText(const FilterInfo& item) {
    int field = FieldIndex(item.m_strColumn);
    if (field < 0) {
        return {};
    }
    dao::CDaoFieldInfo info;
    GetFieldInfo(field, info);
    // DisplayValue receives a text variant here, whereas CellText hands it the variant of the
    // field's stored value.
    CellValue value = CellValue::Text(item.m_strValue);
    DisplayValue(field, value);
    const std::string shown = VariantToText(value);
    switch (KindOf(info.m_nType)) {
    case Kind::Text:
        return item.m_strColumn + " " + item.m_strOperatorLabel + " \"" + shown + "\"";
    case Kind::Number:
    case Kind::Date:
        return item.m_strColumn + " " + item.m_strOperatorLabel + " " + shown;
    case Kind::None:
        break;
    }
    return {};
}

// Needs an open set, since it reads the field descriptions without asking. A registered column is
// listed once however many items it has.
std::string CDaoRecordsetForLV::FilteredSourceColumns() {
    std::string columns;
    for (const auto& [column, list] : m_columnFilters) {
        for (int i = 0; i < GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            GetFieldInfo(i, info, dao::AFX_DAO_SECONDARY_INFO);
            if (info.m_strName == column) {
                columns += "," + info.m_strSourceTable + "." + info.m_strSourceField + " ";
            }
        }
    }
    return columns;
}

} // namespace listview
