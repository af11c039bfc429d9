// Translation of the Jet statement tree to SQLite statements and plans.
#include "translator.h"
#include "dao/errors.h"
#include <algorithm>
#include <cstdio>
#include <set>

namespace dao::detail {

namespace {

// Also what ends a circular reference: CompileStatement starts at depth 0 and each query or
// subquery in a FROM clause adds 1, so a query that names itself is stopped once a translator at
// depth 16 meets it again.
constexpr int kMaxQueryNesting = 16;

// One entry of a FROM clause as names in the statement see it. The columns carry SQL already
// qualified with the alias; base is an index into the plan's bases, and -1 keeps DELETE and UPDATE
// from using the entry as a target.
struct Source {
    std::string alias;
    int base = -1; // a table of the database (not a query)
    std::vector<ColumnInfo> columns;
};

// Where Resolve looks names up. The pointers are borrowed, so both vectors must outlive the scope,
// and growing one invalidates columns already resolved from it. A default Scope knows no names, so
// each name in it becomes a parameter.
struct Scope {
    std::vector<Source>* sources = nullptr;
    const std::vector<ColumnInfo>* outputs = nullptr; // output names (ORDER BY, HAVING)
    bool filter = false;                              // names by output name, then by source field
};

// Tells whether a join tree can be flattened into the enclosing chain; a table or query as a leaf
// counts as inner.
bool AllInner(const jet::TableRef& ref) {
    if (ref.kind != jet::TableRef::Kind::Join) {
        return true;
    }
    return ref.join == jet::JoinKind::Inner && AllInner(*ref.left) && AllInner(*ref.right);
}

short NumberType(const std::string& text) {
    return text.find_first_of(".eE") == std::string::npos && text.size() < 10 ? 4 : 7;
}

// Translates one statement or one SELECT level. A nested query gets its own Translator, which
// shares params_ so that parameter numbers run on across levels, but keeps its own aggregate_ and
// opaque_. These flags are never reset, so an instance must not be used for a second SELECT.
class Translator {
  public:
    Translator(Engine* engine, std::vector<std::string>& params, int depth)
        : engine_(engine), params_(params), depth_(depth) {}

    SelectPlan Select(const jet::Select& sel);
    Compiled Delete(const jet::Delete& del);
    Compiled Insert(const jet::Insert& ins);
    Compiled Update(const jet::Update& upd);

    // The expression's SQL; `column` receives the column a plain name resolves to.
    std::string Expr(const jet::Expr& e, const Scope& scope, const ColumnInfo** column = nullptr);
    short TypeOf(const jet::Expr& e, const Scope& scope);
    bool Aggregate() const { return aggregate_; }

  private:
    void From(const jet::TableRef& ref, std::vector<Source>& sources, SelectPlan& plan, std::string& sql);
    void Derived(const SelectPlan& inner, const std::string& alias, std::vector<Source>& sources,
                 SelectPlan& plan, std::string& sql);
    void Links(const jet::Expr& on, const Scope& scope, SelectPlan& plan);
    std::vector<std::string> Join(const jet::TableRef& ref, std::vector<Source>& sources, SelectPlan& plan,
                                  std::string& sql, bool defer);
    const ColumnInfo* Resolve(const std::vector<std::string>& parts, const Scope& scope);
    std::string Param(const std::string& name);
    std::string Call(const jet::Expr& e, const Scope& scope);

    Engine* engine_; // null where no FROM clause can occur
    std::vector<std::string>& params_;
    int depth_;
    // Set as a side effect of translating a count, sum, min, max or avg call, so its value is
    // final only after the last clause has gone through Expr.
    bool aggregate_ = false;
    bool opaque_ = false; // a part of the FROM clause hides the rows of its tables
    // Numbers computed columns per Translator, so a nested query starts again at Expr1000.
    int exprCounter_ = 1000;
};

// The position in params_ is the number SQLite binds by, starting from 1: the names a, b, A give
// ?1, ?2, ?1. Entries must not be moved or removed once their number has been written into SQL.
std::string Translator::Param(const std::string& name) {
    for (size_t i = 0; i < params_.size(); ++i) {
        if (EqualsNoCase(params_[i], name)) {
            return "?" + std::to_string(i + 1);
        }
    }
    params_.push_back(name);
    return "?" + std::to_string(params_.size());
}

// Returns a pointer into the scope, or null for an unknown name, which Expr then turns into a
// parameter. An unqualified name found twice throws instead of picking one.
const ColumnInfo* Translator::Resolve(const std::vector<std::string>& parts, const Scope& scope) {
    // Filters and sorts see only the output columns. An output name wins over a source field; a
    // two-part name matches either an output called "t.f" or a column that came from field f of
    // table t.
    if (scope.filter && scope.outputs != nullptr) {
        const ColumnInfo* found = nullptr;
        for (const ColumnInfo& c : *scope.outputs) {
            if (parts.size() == 1 && EqualsNoCase(c.name, parts[0])) {
                return &c;
            }
            if (parts.size() == 2 &&
                (EqualsNoCase(c.name, parts[0] + "." + parts[1]) ||
                 (EqualsNoCase(c.sourceTable, parts[0]) && EqualsNoCase(c.sourceField, parts[1])))) {
                return &c;
            }
        }
        // Reached when no output has this name. With outputs a.ID and b.ID, a filter on ID finds
        // the source field twice and throws.
        if (parts.size() == 1) {
            for (const ColumnInfo& c : *scope.outputs) {
                if (EqualsNoCase(c.sourceField, parts[0])) {
                    if (found != nullptr) {
                        ThrowDao(kErrAmbiguousField, "The specified field '" + parts[0] +
                                                         "' could refer to more than one table.");
                    }
                    found = &c;
                }
            }
        }
        return found;
    }
    if (scope.sources == nullptr) {
        return nullptr;
    }
    // The qualifier is compared with the alias alone, so a table given an alias is not found under
    // its own name.
    if (parts.size() == 2) {
        for (const Source& s : *scope.sources) {
            if (EqualsNoCase(s.alias, parts[0])) {
                for (const ColumnInfo& c : s.columns) {
                    if (EqualsNoCase(c.name, parts[1])) {
                        return &c;
                    }
                }
            }
        }
        return nullptr;
    }
    if (parts.size() != 1) {
        return nullptr;
    }
    // The search runs on after a hit, since a second hit means the name is ambiguous.
    const ColumnInfo* found = nullptr;
    for (const Source& s : *scope.sources) {
        for (const ColumnInfo& c : s.columns) {
            if (EqualsNoCase(c.name, parts[0])) {
                if (found != nullptr) {
                    ThrowDao(kErrAmbiguousField, "The specified field '" + parts[0] +
                                                     "' could refer to more than one table listed in "
                                                     "the FROM clause of your SQL statement.");
                }
                found = &c;
            }
        }
    }
    // Outputs come last, so in ORDER BY a source column wins over an alias of the same name. The
    // column found carries its expression's SQL, so the alias is replaced by the whole expression.
    if (found == nullptr && scope.outputs != nullptr) {
        for (const ColumnInfo& c : *scope.outputs) {
            if (EqualsNoCase(c.name, parts[0])) {
                return &c;
            }
        }
    }
    return found;
}

// Walks the tree recursively. Operators come out in parentheses or as function calls, so the
// grouping of the tree survives SQLite's own precedence. `column` is written only for a name that
// resolves; the caller must set it to null beforehand.
std::string Translator::Expr(const jet::Expr& e, const Scope& scope, const ColumnInfo** column) {
    using jet::ExprKind;
    auto arg = [&](size_t i) { return Expr(*e.args[i], scope); };
    switch (e.kind) {
    case ExprKind::Number:
        return e.text;
    case ExprKind::String:
        return QuoteText(e.text);
    case ExprKind::Date:
    case ExprKind::Bool: {
        char buf[64];
        // Ten decimals keep the time of day, as one second is about 0.0000116 of a day.
        std::snprintf(buf, sizeof buf, "%.10f", e.number);
        return e.kind == ExprKind::Bool ? std::to_string(static_cast<int>(e.number)) : std::string(buf);
    }
    case ExprKind::Null:
        return "NULL";
    case ExprKind::Name: {
        if (const ColumnInfo* c = Resolve(e.parts, scope)) {
            if (column != nullptr) {
                *column = c;
            }
            return c->sql;
        }
        // An unknown name is a parameter in Jet, so a misspelled field gives no error here but
        // adds an entry to params_. The parts are joined with dots, as in "t.f".
        std::string name;
        for (const std::string& p : e.parts) {
            name += (name.empty() ? "" : ".") + p;
        }
        return Param(name);
    }
    case ExprKind::Star:
        ThrowDao(kErrExpressionSyntax, "Syntax error: '*' is no value.");
    case ExprKind::Unary:
        if (e.text == "NOT") {
            return "(NOT " + arg(0) + ")";
        }
        return "(" + e.text + arg(0) + ")";
    case ExprKind::Binary: {
        const std::string& op = e.text;
        std::string a = arg(0), b = arg(1);
        // SQLite's || gives NULL if one side is NULL, while & treats NULL as empty text: 'a' &
        // NULL gives 'a'.
        if (op == "&") {
            return "(coalesce(" + a + ",'') || coalesce(" + b + ",''))";
        }
        // Without the cast SQLite would divide integers as integers: 7 / 2 has to give 3.5, not 3.
        if (op == "/") {
            return "(CAST(" + a + " AS REAL) / " + b + ")";
        }
        if (op == "\\") {
            return "(CAST(" + a + " AS INTEGER) / CAST(" + b + " AS INTEGER))";
        }
        if (op == "MOD") {
            return "(" + a + " % " + b + ")";
        }
        if (op == "^") {
            return "dao_pow(" + a + ", " + b + ")";
        }
        return "(" + a + " " + op + " " + b + ")";
    }
    // Wrapping in NOT leaves a NULL from dao_like as NULL.
    case ExprKind::Like: {
        std::string like = "dao_like(" + arg(0) + ", " + arg(1) + ")";
        return e.negated ? "(NOT " + like + ")" : like;
    }
    case ExprKind::IsNull:
        return "(" + arg(0) + (e.negated ? " IS NOT NULL)" : " IS NULL)");
    case ExprKind::Between:
        return "(" + arg(0) + (e.negated ? " NOT" : "") + " BETWEEN " + arg(1) + " AND " + arg(2) + ")";
    case ExprKind::InList: {
        std::string list;
        // args[0] is the value tested, so the list starts at 1.
        for (size_t i = 1; i < e.args.size(); ++i) {
            list += (i > 1 ? ", " : "") + arg(i);
        }
        return "(" + arg(0) + (e.negated ? " NOT IN (" : " IN (") + list + "))";
    }
    case ExprKind::Call:
        return Call(e, scope);
    }
    return "NULL";
}

// Translates the arguments first, then picks the SQLite form by the lower-case name. An argument's
// text may be used twice in a result; numbered parameters make that possible, as both places read
// the same binding.
std::string Translator::Call(const jet::Expr& e, const Scope& scope) {
    std::string f = Lower(e.text);
    auto need = [&](size_t lo, size_t hi) {
        if (e.args.size() < lo || e.args.size() > hi) {
            ThrowDao(kErrExpressionSyntax, "Wrong number of arguments used with function '" + e.text + "'.");
        }
    };
    std::vector<std::string> a;
    for (const jet::ExprPtr& x : e.args) {
        a.push_back(Expr(*x, scope));
    }
    // The subtraction turns SQLite's Julian day into the day count used for date values here; the
    // branch for year to second adds the same number back.
    static const std::string kNow = "(julianday('now','localtime') - 2415018.5)";
    if (f == "count") {
        aggregate_ = true;
        if (e.star) {
            return "count(*)";
        }
        need(1, 1);
        return "count(" + a[0] + ")";
    }
    if (f == "sum" || f == "min" || f == "max" || f == "avg") {
        aggregate_ = true;
        need(1, 1);
        return f + "(" + a[0] + ")";
    }
    // count(*) has already returned by now, so a star that gets this far is an error.
    if (e.star) {
        ThrowDao(kErrExpressionSyntax, "Syntax error: '*' in function '" + e.text + "'.");
    }
    if (f == "now") {
        need(0, 0);
        return kNow;
    }
    if (f == "date") {
        need(0, 0);
        // Cutting off the fraction drops the time and leaves the day.
        return "CAST(" + kNow + " AS INTEGER)";
    }
    if (f == "cdate" || f == "datevalue") {
        need(1, 1);
        return "dao_cdate(" + a[0] + ")";
    }
    if (f == "clng" || f == "cint") {
        need(1, 1);
        // CAST alone would cut the fraction off; with round, 2.7 gives 3.
        return "CAST(round(" + a[0] + ") AS INTEGER)";
    }
    if (f == "cdbl") {
        need(1, 1);
        return "CAST(" + a[0] + " AS REAL)";
    }
    if (f == "cstr") {
        need(1, 1);
        return "CAST(" + a[0] + " AS TEXT)";
    }
    if (f == "ucase" || f == "lcase") {
        need(1, 1);
        return std::string(f == "ucase" ? "upper(" : "lower(") + a[0] + ")";
    }
    if (f == "len") {
        need(1, 1);
        return "length(" + a[0] + ")";
    }
    if (f == "trim" || f == "ltrim" || f == "rtrim") {
        need(1, 1);
        return f + "(" + a[0] + ")";
    }
    if (f == "left") {
        need(2, 2);
        return "substr(" + a[0] + ", 1, " + a[1] + ")";
    }
    if (f == "right") {
        need(2, 2);
        // The guard is needed because substr with start 0 and no length returns the whole text,
        // while Right(x, 0) has to be empty. For 'abcd' and 2 the start is -2, which gives 'cd'.
        return "CASE WHEN " + a[1] + " <= 0 THEN '' ELSE substr(" + a[0] + ", -(" + a[1] + ")) END";
    }
    if (f == "mid") {
        need(2, 3);
        return "substr(" + a[0] + ", " + a[1] + (a.size() == 3 ? ", " + a[2] : std::string()) + ")";
    }
    if (f == "iif") {
        need(3, 3);
        // CASE evaluates just the chosen branch, and a NULL condition takes the ELSE value.
        return "(CASE WHEN " + a[0] + " THEN " + a[1] + " ELSE " + a[2] + " END)";
    }
    if (f == "nz") {
        need(1, 2);
        return "coalesce(" + a[0] + ", " + (a.size() == 2 ? a[1] : std::string("''")) + ")";
    }
    if (f == "year" || f == "month" || f == "day" || f == "hour" || f == "minute" || f == "second") {
        need(1, 1);
        static const std::pair<const char*, const char*> kParts[] = {{"year", "%Y"},   {"month", "%m"},
                                                                     {"day", "%d"},    {"hour", "%H"},
                                                                     {"minute", "%M"}, {"second", "%S"}};
        for (const auto& [name, fmt] : kParts) {
            if (f == name) {
                // dao_cdate accepts numbers and date text alike; adding the offset gives the
                // Julian day that strftime reads from a number. The final CAST turns text such as
                // '03' into 3.
                return std::string("CAST(strftime('") + fmt + "', dao_cdate(" + a[0] +
                       ") + 2415018.5) AS INTEGER)";
            }
        }
    }
    ThrowDao(kErrUndefinedFunction, "Undefined function '" + e.text + "' in expression.");
}

// Works out a field type for a computed column from the tree alone, without writing SQL. 0 means
// unknown, as for a parameter or NULL. Wrong calls are not reported here: Select runs Expr on the
// same item first, and that throws for them.
short Translator::TypeOf(const jet::Expr& e, const Scope& scope) {
    using jet::ExprKind;
    switch (e.kind) {
    case ExprKind::Number:
        return NumberType(e.text);
    case ExprKind::String:
        return 10;
    case ExprKind::Date:
        return 8;
    case ExprKind::Bool:
    case ExprKind::Like:
    case ExprKind::IsNull:
    case ExprKind::Between:
    case ExprKind::InList:
        return 1;
    case ExprKind::Name: {
        const ColumnInfo* c = Resolve(e.parts, scope);
        return c != nullptr ? c->field.type : 0;
    }
    case ExprKind::Unary:
        return e.text == "NOT" ? 1 : TypeOf(*e.args[0], scope);
    case ExprKind::Binary: {
        const std::string& op = e.text;
        if (op == "&") {
            return 10;
        }
        if (op == "AND" || op == "OR" || op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" ||
            op == ">=") {
            return 1;
        }
        short a = TypeOf(*e.args[0], scope), b = TypeOf(*e.args[1], scope);
        return (op == "/" || op == "^")                          ? 7
               : (a == 4 && b == 4) || op == "\\" || op == "MOD" ? 4
                                                                 : (a == 8 ? 8 : 7);
    }
    case ExprKind::Call: {
        std::string f = Lower(e.text);
        if (f == "count" || f == "len" || f == "clng" || f == "cint" || f == "year" || f == "month" ||
            f == "day" || f == "hour" || f == "minute" || f == "second") {
            return 4;
        }
        if (f == "now" || f == "date" || f == "cdate" || f == "datevalue") {
            return 8;
        }
        if (f == "avg" || f == "cdbl") {
            return 7;
        }
        // Takes the type of the first argument; the test for empty arguments guards the access to
        // args[0].
        if ((f == "sum" || f == "min" || f == "max" || f == "nz") && !e.args.empty()) {
            return TypeOf(*e.args[0], scope);
        }
        if (f == "iif" && e.args.size() == 3) {
            return TypeOf(*e.args[1], scope);
        }
        return 10;
    }
    default:
        return 0;
    }
}

// Adds a nested SELECT to the enclosing plan as one source. If its rows can still be traced to
// tables, those tables join the outer plan's bases, reached through the rowid columns that Select
// put into the inner SQL.
void Translator::Derived(const SelectPlan& inner, const std::string& alias, std::vector<Source>& sources,
                         SelectPlan& plan, std::string& sql) {
    // Must be read before bases are added, as it shifts the inner indexes: with 2 bases already in
    // the plan, inner base 0 becomes 2, and the links and columns move by the same amount.
    int offset = static_cast<int>(plan.bases.size());
    if (inner.updatable) {
        for (size_t k = 0; k < inner.bases.size(); ++k) {
            plan.bases.push_back({inner.bases[k].table, QuoteId(alias) + "." + QuoteId(RowidColumn(k))});
        }
        for (const JoinLink& l : inner.links) {
            plan.links.push_back({l.a + offset, l.fieldA, l.b + offset, l.fieldB});
        }
    }
    Source s;
    s.alias = alias;
    for (const ColumnInfo& c : inner.columns) {
        // The copy keeps the source table, source field and type, so the origin survives nesting;
        // only the SQL, which now goes through the alias, and the base index change.
        ColumnInfo col = c;
        col.sql = QuoteId(alias) + "." + QuoteId(c.name);
        col.base = inner.updatable && c.base >= 0 ? c.base + offset : -1;
        s.columns.push_back(std::move(col));
    }
    sources.push_back(std::move(s));
    sql += "(" + inner.sql + ") AS " + QuoteId(alias);
}

// Appends one FROM entry to three places at once: its text to sql, its names to sources and its
// tables to plan.bases. The order of calls fixes the base indexes and with them the rowid column
// numbers.
void Translator::From(const jet::TableRef& ref, std::vector<Source>& sources, SelectPlan& plan,
                      std::string& sql) {
    using Kind = jet::TableRef::Kind;
    if (engine_ == nullptr) {
        ThrowDao(kErrInputNotFound, "No tables here.");
    }
    if (ref.kind == Kind::Named) {
        // Tables are looked up before queries, so a table hides a query of the same name.
        if (const TableDef* t = engine_->Table(ref.name)) {
            std::string alias = ref.alias.empty() ? t->name : ref.alias;
            Source s;
            s.alias = alias;
            // The index the next push_back will fill; the columns below carry the same number.
            s.base = static_cast<int>(plan.bases.size());
            plan.bases.push_back({t->name, QuoteId(alias) + ".rowid"});
            for (const FieldDef& f : t->fields) {
                s.columns.push_back(
                    {f.name, QuoteId(alias) + "." + QuoteId(f.name), t->name, f.name, s.base, f});
            }
            sources.push_back(std::move(s));
            sql += QuoteId(t->name) + " AS " + QuoteId(alias);
            return;
        }
        if (std::optional<std::string> text = engine_->QuerySql(ref.name)) {
            if (depth_ >= kMaxQueryNesting) {
                ThrowDao(kErrInputNotFound, "Circular reference caused by query '" + ref.name + "'.");
            }
            // The stored text is parsed anew at each use. Names it leaves unresolved join the
            // statement's own parameters through the shared params_.
            jet::Statement st = jet::ParseStatement(*text);
            const jet::Select* sel = std::get_if<jet::Select>(&st.body);
            // Only a SELECT without INTO yields rows to read from.
            if (sel == nullptr || !sel->intoTable.empty()) {
                ThrowDao(kErrInputNotFound, "Query '" + ref.name + "' returns no records.");
            }
            // A separate Translator keeps a total inside the query from marking this level as
            // aggregate.
            Translator inner(engine_, params_, depth_ + 1);
            SelectPlan innerPlan = inner.Select(*sel);
            Derived(innerPlan, ref.alias.empty() ? ref.name : ref.alias, sources, plan, sql);
            return;
        }
        ThrowDao(kErrInputNotFound, "The database engine cannot find the input table or query '" + ref.name +
                                        "'. Make sure it exists and that its name is spelled correctly.");
    }
    if (ref.kind == Kind::Subquery) {
        if (depth_ >= kMaxQueryNesting) {
            ThrowDao(kErrExpressionSyntax, "Subqueries nested too deep.");
        }
        Translator inner(engine_, params_, depth_ + 1);
        SelectPlan innerPlan = inner.Select(*ref.subquery);
        // A subquery without an alias is named by its position, so the first entry of a FROM
        // clause becomes Query0.
        Derived(innerPlan, ref.alias.empty() ? "Query" + std::to_string(sources.size()) : ref.alias, sources,
                plan, sql);
        return;
    }
    // The returned conditions are empty here: without defer, Join writes its own ON.
    Join(ref, sources, plan, sql, false);
}

// Joins are written as one chain, without parentheses, so that every table keeps its rowid: a join
// nested on the right side of inner joins hands its conditions to the enclosing join's ON.
std::vector<std::string> Translator::Join(const jet::TableRef& ref, std::vector<Source>& sources,
                                          SelectPlan& plan, std::string& sql, bool defer) {
    // A join on the left side is written in full, with its ON, before this one goes on; SQLite
    // groups a chain from the left, so no parentheses are needed.
    From(*ref.left, sources, plan, sql);
    sql += ref.join == jet::JoinKind::Inner  ? " INNER JOIN "
           : ref.join == jet::JoinKind::Left ? " LEFT JOIN "
                                             : " RIGHT JOIN ";
    std::vector<std::string> conditions;
    if (ref.right->kind == jet::TableRef::Kind::Join) {
        // For a INNER JOIN (b INNER JOIN c ON x) ON y the inner call writes "b INNER JOIN c" and
        // returns x; this call adds y and writes ON x AND y behind the chain. Moving a condition
        // like this keeps the result only when the joins involved are all inner.
        if (ref.join == jet::JoinKind::Inner && AllInner(*ref.right)) {
            conditions = Join(*ref.right, sources, plan, sql, true);
        } else {
            // An outer join nested on the right keeps its parentheses; its rows have no rowid here.
            opaque_ = true;
            sql += "(";
            From(*ref.right, sources, plan, sql);
            sql += ")";
        }
    } else {
        From(*ref.right, sources, plan, sql);
    }
    // Built after both sides have been added, so the condition can name tables of either side.
    Scope scope{&sources, nullptr, false};
    conditions.push_back(Expr(*ref.on, scope));
    Links(*ref.on, scope, plan);
    if (defer) {
        return conditions;
    }
    std::string on;
    for (const std::string& c : conditions) {
        on += (on.empty() ? "" : " AND ") + c;
    }
    sql += " ON " + on;
    return {};
}

// Records which fields tie two base tables together. Only equalities of two plain names count,
// alone or joined by AND; other conditions still act in the SQL but leave no link.
void Translator::Links(const jet::Expr& on, const Scope& scope, SelectPlan& plan) {
    if (on.kind != jet::ExprKind::Binary) {
        return;
    }
    if (on.text == "AND") {
        Links(*on.args[0], scope, plan);
        Links(*on.args[1], scope, plan);
        return;
    }
    if (on.text != "=" || on.args[0]->kind != jet::ExprKind::Name ||
        on.args[1]->kind != jet::ExprKind::Name) {
        return;
    }
    const ColumnInfo* a = Resolve(on.args[0]->parts, scope);
    const ColumnInfo* b = Resolve(on.args[1]->parts, scope);
    // Skips names that resolved to nothing, columns with no base table behind them, and
    // comparisons within one table.
    if (a != nullptr && b != nullptr && a->base >= 0 && b->base >= 0 && a->base != b->base) {
        plan.links.push_back({a->base, a->sourceField, b->base, b->sourceField});
    }
}

// The order of steps matters: FROM fills the sources, the items become columns, duplicate names
// are settled, and only then are the other clauses translated, as they may refer to those columns.
// The SQL is put together last, once it is known whether the rows can be traced to tables.
SelectPlan Translator::Select(const jet::Select& sel) {
    SelectPlan plan;
    std::vector<Source> sources;
    std::string from;
    for (size_t i = 0; i < sel.from.size(); ++i) {
        if (i > 0) {
            from += ", ";
        }
        From(*sel.from[i], sources, plan, from);
    }
    Scope scope{&sources, nullptr, false};
    std::vector<std::string> qualifiers; // the source alias of each column, for duplicate names
    for (const jet::SelectItem& item : sel.items) {
        if (item.expr->kind == jet::ExprKind::Star) {
            bool any = false;
            for (const Source& s : sources) {
                // A bare * takes the columns of all sources, "t.*" those of the source with that
                // alias.
                if (item.expr->parts.empty() || EqualsNoCase(s.alias, item.expr->parts[0])) {
                    any = true;
                    for (const ColumnInfo& c : s.columns) {
                        plan.columns.push_back(c);
                        qualifiers.push_back(s.alias);
                    }
                }
            }
            if (!any) {
                ThrowDao(kErrInputNotFound, "The database engine cannot find the input table or query '" +
                                                (item.expr->parts.empty() ? "" : item.expr->parts[0]) + "'.");
            }
            continue;
        }
        const ColumnInfo* direct = nullptr;
        ColumnInfo col;
        col.sql = Expr(*item.expr, scope, &direct);
        // A plain field keeps its origin: copying the resolved column brings along its base,
        // source field and type, which links, filters and rowids depend on.
        if (direct != nullptr && item.expr->kind == jet::ExprKind::Name) {
            std::string sql = col.sql;
            col = *direct;
            col.sql = sql;
            qualifiers.push_back(item.expr->parts.size() == 2 ? item.expr->parts[0] : direct->sourceTable);
        } else {
            col.field.type = TypeOf(*item.expr, scope);
            col.field.name.clear();
            qualifiers.push_back({});
            // The number is used up even if an alias replaces the name: SELECT 1 AS x, 2 gives x
            // and Expr1001.
            col.name = "Expr" + std::to_string(exprCounter_++);
        }
        if (!item.alias.empty()) {
            col.name = item.alias;
        }
        plan.columns.push_back(std::move(col));
    }
    // Two columns of one name are told apart by their tables, as Jet names them.
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        for (size_t j = i + 1; j < plan.columns.size(); ++j) {
            // Both columns of a pair are renamed: ID from a and ID from b become a.ID and b.ID. A
            // name that already has a dot is left alone, and a computed column has no qualifier to
            // add. This must come before the clauses below, which look these names up.
            if (EqualsNoCase(plan.columns[i].name, plan.columns[j].name)) {
                for (size_t k : {i, j}) {
                    if (!qualifiers[k].empty() && plan.columns[k].name.find('.') == std::string::npos) {
                        plan.columns[k].name = qualifiers[k] + "." + plan.columns[k].name;
                    }
                }
            }
        }
    }
    // Translated without the outputs, as WHERE runs before they exist; an output alias used here
    // is not found and becomes a parameter.
    std::string where = sel.where ? Expr(*sel.where, scope) : std::string();
    // Points at plan.columns, so no column may be added or removed while the clauses below are
    // translated.
    Scope outScope{&sources, &plan.columns, false};
    std::string group;
    for (const jet::ExprPtr& g : sel.groupBy) {
        group += (group.empty() ? "" : ", ") + Expr(*g, outScope);
    }
    std::string having = sel.having ? Expr(*sel.having, outScope) : std::string();
    std::vector<std::string> order;
    for (const jet::OrderItem& o : sel.orderBy) {
        order.push_back(Expr(*o.expr, outScope));
        plan.orderDescending.push_back(o.descending);
    }
    // A row can be traced to its tables only if it is not a group, a total or a merged duplicate.
    // This has to wait until here because HAVING and ORDER BY can still set aggregate_.
    plan.updatable =
        !aggregate_ && !opaque_ && sel.groupBy.empty() && !sel.distinct && !sel.having && !plan.bases.empty();
    if (!plan.updatable) {
        for (ColumnInfo& c : plan.columns) {
            // Takes away the link to a table, so an enclosing query does not treat the column as a
            // stored field.
            c.base = -1;
        }
    }
    std::string sql = sel.distinct ? "SELECT DISTINCT " : "SELECT ";
    bool first = true;
    auto add = [&](const std::string& expr, const std::string& name) {
        sql += (first ? "" : ", ") + expr + " AS " + QuoteId(name);
        first = false;
    };
    for (const ColumnInfo& c : plan.columns) {
        add(c.sql, c.name);
    }
    // The rowids follow the visible columns under names from RowidColumn, the same ones Derived
    // uses to read them. They are not in plan.columns, so VisibleSql leaves them out.
    if (plan.updatable) {
        for (size_t k = 0; k < plan.bases.size(); ++k) {
            add(plan.bases[k].rowidSql, RowidColumn(k));
        }
    }
    // Sort keys become output columns because the ordering itself is done by SelectOver, outside
    // this SELECT, where only output columns can be reached.
    for (size_t k = 0; k < order.size(); ++k) {
        add(order[k], OrderColumn(k));
    }
    sql += " FROM " + from;
    if (!where.empty()) {
        sql += " WHERE " + where;
    }
    if (!group.empty()) {
        sql += " GROUP BY " + group;
    }
    if (!having.empty()) {
        sql += " HAVING " + having;
    }
    // TOP needs the sort inside as well, since LIMIT must cut the sorted rows; SelectOver then
    // sorts the rows that remain once more.
    if (sel.top) {
        std::string by;
        for (size_t k = 0; k < order.size(); ++k) {
            by += (k ? ", " : "") + order[k] + (plan.orderDescending[k] ? " DESC" : "");
        }
        if (!by.empty()) {
            sql += " ORDER BY " + by;
        }
        sql += " LIMIT " + std::to_string(*sel.top);
    }
    plan.sql = std::move(sql);
    plan.intoTable = sel.intoTable;
    plan.intoDatabase = sel.intoDatabase;
    return plan;
}

// Finds the tables to delete from, then selects rowids through the whole FROM and WHERE, so a join
// can decide which rows go.
Compiled Translator::Delete(const jet::Delete& del) {
    SelectPlan plan;
    std::vector<Source> sources;
    std::string from;
    for (size_t i = 0; i < del.from.size(); ++i) {
        if (i > 0) {
            from += ", ";
        }
        From(*del.from[i], sources, plan, from);
    }
    std::vector<int> targets;
    for (const jet::ExprPtr& t : del.targets) {
        if (t->kind != jet::ExprKind::Star || t->parts.empty()) {
            continue; // "t.f" and "*" name no table
        }
        const Source* found = nullptr;
        for (const Source& s : sources) {
            if (EqualsNoCase(s.alias, t->parts[0])) {
                found = &s;
            }
        }
        // A query in the FROM clause has base -1 and cannot be deleted from.
        if (found == nullptr || found->base < 0) {
            ThrowDao(kErrInputNotFound, "Could not delete from specified tables: '" + t->parts[0] + "'.");
        }
        // Naming a table twice must not give two DELETE statements for it.
        if (std::find(targets.begin(), targets.end(), found->base) == targets.end()) {
            targets.push_back(found->base);
        }
    }
    // Without a named target the choice is clear only if the FROM clause is a single table.
    if (targets.empty()) {
        if (sources.size() != 1 || sources[0].base < 0) {
            ThrowDao(3128, "Specify the table containing the records you want to delete.");
        }
        targets.push_back(sources[0].base);
    }
    Scope scope{&sources, nullptr, false};
    std::string where = del.where ? " WHERE " + Expr(*del.where, scope) : std::string();
    Compiled out;
    out.kind = Compiled::Kind::Action;
    if (targets.size() == 1) {
        const BaseInfo& b = plan.bases[targets[0]];
        // A join may list the same rowid several times; IN deletes the row once.
        out.action.push_back("DELETE FROM " + QuoteId(b.table) + " WHERE rowid IN (SELECT " + b.rowidSql +
                             " FROM " + from + where + ")");
        return out;
    }
    // Rows of several tables: their identities first, as deleting one side changes the join.
    std::string cols;
    for (size_t k = 0; k < targets.size(); ++k) {
        cols += (k ? ", " : "") + plan.bases[targets[k]].rowidSql + " AS r" + std::to_string(k);
    }
    // The name is fixed, so a table left behind by an interrupted run has to go before CREATE.
    out.action.push_back("DROP TABLE IF EXISTS temp.dao_delete");
    out.action.push_back("CREATE TEMP TABLE dao_delete AS SELECT " + cols + " FROM " + from + where);
    // The index of the first DELETE in the list, after DROP and CREATE; its count stands for the
    // whole action. Putting a statement before it means changing this number.
    out.affectedStatement = 2;
    for (size_t k = 0; k < targets.size(); ++k) {
        out.action.push_back("DELETE FROM " + QuoteId(plan.bases[targets[k]].table) +
                             " WHERE rowid IN (SELECT r" + std::to_string(k) + " FROM temp.dao_delete)");
    }
    out.action.push_back("DROP TABLE temp.dao_delete");
    return out;
}

// The target must be a table, not a query. Both forms, SELECT and VALUES, are checked for as many
// values as there are columns.
Compiled Translator::Insert(const jet::Insert& ins) {
    const TableDef* t = engine_->Table(ins.table);
    if (t == nullptr) {
        ThrowDao(kErrInputNotFound, "The database engine cannot find the output table '" + ins.table + "'.");
    }
    std::vector<std::string> cols = ins.columns;
    // Without a column list the values go to the table's fields in their stored order.
    if (cols.empty()) {
        for (const FieldDef& f : t->fields) {
            cols.push_back(f.name);
        }
    }
    std::string list;
    for (const std::string& c : cols) {
        const FieldDef* f = t->Field(c);
        if (f == nullptr) {
            ThrowDao(3127, "The INSERT INTO statement contains the unknown field name '" + c + "'.");
        }
        // Takes the name from the definition, so the SQL has the stored spelling.
        list += (list.empty() ? "" : ", ") + QuoteId(f->name);
    }
    Compiled out;
    out.kind = Compiled::Kind::Action;
    std::string sql = "INSERT INTO " + QuoteId(t->name) + " (" + list + ") ";
    if (ins.select) {
        SelectPlan plan = Select(*ins.select);
        if (plan.columns.size() != cols.size()) {
            ThrowDao(3346, "Number of query values and destination fields aren't the same.");
        }
        // The plan's own SQL may hold rowid and sort columns too; VisibleSql drops them, so the
        // SELECT yields just the columns counted above.
        sql += VisibleSql(plan, {}, {});
    } else {
        if (ins.values.size() != cols.size()) {
            ThrowDao(3346, "Number of query values and destination fields aren't the same.");
        }
        // VALUES has no row to read from, so a name in it becomes a parameter.
        Scope none;
        std::string values;
        for (const jet::ExprPtr& v : ins.values) {
            values += (values.empty() ? "" : ", ") + Expr(*v, none);
        }
        sql += "VALUES (" + values + ")";
    }
    out.action.push_back(std::move(sql));
    return out;
}

// Handles one named table. The name may still lead to a query, which From accepts; its base of -1
// is what refuses it below.
Compiled Translator::Update(const jet::Update& upd) {
    if (upd.tables.size() != 1 || upd.tables[0]->kind != jet::TableRef::Kind::Named) {
        ThrowDao(kErrNotSupported, "Operation is not supported for this type of object: UPDATE of a join.");
    }
    SelectPlan plan;
    std::vector<Source> sources;
    std::string from;
    From(*upd.tables[0], sources, plan, from);
    if (sources[0].base < 0) {
        ThrowDao(kErrReadOnly, "Operation must use an updateable query.");
    }
    Scope scope{&sources, nullptr, false};
    std::string sets;
    for (const jet::Assignment& a : upd.sets) {
        const ColumnInfo* c =
            a.target->kind == jet::ExprKind::Name ? Resolve(a.target->parts, scope) : nullptr;
        if (c == nullptr) {
            ThrowDao(3127, "The UPDATE statement contains an unknown field name.");
        }
        // SET takes a bare column name in SQLite, so the target is written without the alias,
        // while the value keeps its qualified names.
        sets += (sets.empty() ? "" : ", ") + QuoteId(c->sourceField) + " = " + Expr(*a.value, scope);
    }
    // The values are computed in the scope of the table's alias.
    std::string where = upd.where ? " WHERE " + Expr(*upd.where, scope) : std::string();
    const BaseInfo& b = plan.bases[0];
    Compiled out;
    out.kind = Compiled::Kind::Action;
    // The same rowid text occurs twice with different meaning: before IN it is the row being
    // updated, inside the subselect the alias belongs to the subselect's own copy of the table,
    // where the WHERE clause is applied.
    out.action.push_back("UPDATE " + QuoteId(b.table) + " AS " + QuoteId(sources[0].alias) + " SET " + sets +
                         " WHERE " + b.rowidSql + " IN (SELECT " + b.rowidSql + " FROM " + from + where +
                         ")");
    return out;
}

} // namespace

// Reads only the named columns of a plan, leaving its rowid and sort columns behind.
std::string VisibleSql(const SelectPlan& plan, const std::string& where, const std::string& orderBy) {
    std::string cols;
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        cols += (i ? ", q." : "q.") + QuoteId(plan.columns[i].name);
    }
    return SelectOver(plan, cols, where, orderBy);
}

// Wraps the plan as q, so columns, where and orderBy must address it as q, as the output of
// CompileFilterSort does. A given orderBy replaces the statement's own order instead of adding to
// it.
std::string SelectOver(const SelectPlan& plan, const std::string& columns, const std::string& where,
                       const std::string& orderBy) {
    std::string sql = "SELECT " + columns + " FROM (" + plan.sql + ") AS q";
    if (!where.empty()) {
        sql += " WHERE " + where;
    }
    std::string by = orderBy;
    if (by.empty()) {
        for (size_t k = 0; k < plan.orderDescending.size(); ++k) {
            by += (k ? ", q." : "q.") + QuoteId(OrderColumn(k)) + (plan.orderDescending[k] ? " DESC" : "");
        }
    }
    if (!by.empty()) {
        sql += " ORDER BY " + by;
    }
    return sql;
}

// Declared parameters are numbered first, in the order of their declaration and without repeats;
// names found only in the text follow as they are met.
Compiled CompileStatement(Engine& engine, const std::string& sql) {
    jet::Statement st = jet::ParseStatement(sql);
    Compiled out;
    for (const jet::ParameterDecl& d : st.parameters) {
        bool known = false;
        for (const std::string& p : out.params) {
            known = known || EqualsNoCase(p, d.name);
        }
        if (!known) {
            out.params.push_back(d.name);
        }
    }
    // Kept outside out because the translator holds a reference to the list while the branches
    // below assign a whole new Compiled to out. It is moved back at the end.
    std::vector<std::string> params = std::move(out.params);
    if (auto* sel = std::get_if<jet::Select>(&st.body)) {
        Translator t(&engine, params, 0);
        out.plan = t.Select(*sel);
        out.kind = out.plan.intoTable.empty() ? Compiled::Kind::Select : Compiled::Kind::SelectInto;
    } else if (auto* del = std::get_if<jet::Delete>(&st.body)) {
        Translator t(&engine, params, 0);
        out = t.Delete(*del);
    } else if (auto* ins = std::get_if<jet::Insert>(&st.body)) {
        Translator t(&engine, params, 0);
        out = t.Insert(*ins);
    } else {
        Translator t(&engine, params, 0);
        out = t.Update(std::get<jet::Update>(st.body));
    }
    out.params = std::move(params);
    return out;
}

// Compiles a filter and a sort for use with SelectOver on the same plan. New parameters are
// appended to params, so numbers already in use there stay valid.
FilterSort CompileFilterSort(const SelectPlan& plan, const std::string& filter, const std::string& sort,
                             std::vector<std::string>& params) {
    // A copy, so the plan keeps its own SQL while the names here lead to the columns of q.
    std::vector<ColumnInfo> cols = plan.columns;
    for (ColumnInfo& c : cols) {
        c.sql = "q." + QuoteId(c.name);
    }
    // There is no FROM clause to translate, so no engine is needed.
    Translator t(nullptr, params, 0);
    Scope scope{nullptr, &cols, true};
    FilterSort out;
    if (!filter.empty()) {
        out.where = t.Expr(*jet::ParseExpression(filter), scope);
    }
    if (!sort.empty()) {
        for (const jet::OrderItem& o : jet::ParseOrderList(sort)) {
            out.orderBy +=
                (out.orderBy.empty() ? "" : ", ") + t.Expr(*o.expr, scope) + (o.descending ? " DESC" : "");
        }
    }
    return out;
}

// Compiles a default in an empty scope. Any name in it ends up as a parameter, so a list that is
// not empty shows that the text depends on something outside itself; totals are refused as well,
// while calls such as now() pass.
std::string CompileDefault(const std::string& text) {
    std::vector<std::string> params;
    Translator t(nullptr, params, 0);
    std::string sql = t.Expr(*jet::ParseExpression(text), Scope{});
    if (!params.empty() || t.Aggregate()) {
        ThrowDao(kErrExpressionSyntax, "The default value '" + text + "' is no constant.");
    }
    // SQLite accepts an expression as a column default only in parentheses.
    return "(" + sql + ")";
}

} // namespace dao::detail
