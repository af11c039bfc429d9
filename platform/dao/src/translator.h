// Jet SQL tree to SQLite: every output column keeps its source table and field, names resolve
// without regard to case, unresolved names become parameters, stored queries are inlined.
#pragma once
#include "dao/jetsql.h"
#include "engine.h"
#include <optional>
#include <string>
#include <vector>

namespace dao::detail {

struct ColumnInfo {
    std::string name; // output name
    std::string sql;  // expression in the scope where it is used
    std::string sourceTable, sourceField;
    int base = -1;  // the base table row it is a field of, when it can be written
    FieldDef field; // DAO type, size and attributes (type 0: known only from the stored value)
};

struct BaseInfo {
    std::string table;
    std::string rowidSql;
};

// `a`.`fieldA` = `b`.`fieldB` from a join condition, a and b indexes of bases.
struct JoinLink {
    int a;
    std::string fieldA;
    int b;
    std::string fieldB;
};

struct SelectPlan {
    // SELECT <columns AS names>, <hidden rowids>, <hidden order keys> FROM ... (ORDER BY only with TOP).
    std::string sql;
    std::vector<ColumnInfo> columns;
    std::vector<BaseInfo> bases;
    std::vector<JoinLink> links;
    std::vector<bool> orderDescending; // one per hidden order key
    bool updatable = false;
    std::string intoTable;
    std::optional<std::string> intoDatabase;
};

inline std::string RowidColumn(size_t k) {
    return "__dao_rowid" + std::to_string(k);
}
inline std::string OrderColumn(size_t k) {
    return "__dao_order" + std::to_string(k);
}

struct Compiled {
    enum class Kind { Select, SelectInto, Action } kind = Kind::Select;
    SelectPlan plan;                 // Select and SelectInto
    std::vector<std::string> action; // Action: run in order in one savepoint
    int affectedStatement = 0;       // whose changes count as records affected
    std::vector<std::string> params; // ?N binds params[N-1]
};

Compiled CompileStatement(Engine& engine, const std::string& sql);

// The plan's visible columns, filtered (`where` over q.<name>) and sorted (else in the plan's order).
std::string VisibleSql(const SelectPlan& plan, const std::string& where, const std::string& orderBy);
// The same over other columns of q.
std::string SelectOver(const SelectPlan& plan, const std::string& columns, const std::string& where,
                       const std::string& orderBy);

// The filter and sort texts of a recordset over a plan's columns, the columns named `q`.<name>.
// Names are output names, or source field names (qualified by the source table or not).
struct FilterSort {
    std::string where;
    std::string orderBy;
};
FilterSort CompileFilterSort(const SelectPlan& plan, const std::string& filter, const std::string& sort,
                             std::vector<std::string>& params);

// A default value text ("Now()", "0", "\"x\"") as an SQLite expression.
std::string CompileDefault(const std::string& text);

} // namespace dao::detail
