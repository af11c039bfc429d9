// Jet SQL as a tree: the statements the log service and the viewers write (SELECT with DISTINCTROW,
// joins, INTO ... IN, DELETE with table lists, INSERT, UPDATE), their expressions and sort lists.
// Parse errors throw CDaoException (3075 expression, 3131 FROM clause, 3129 statement).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dao::jet {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
struct Select;

enum class ExprKind {
    Number, // text holds the literal as written
    String, // text holds the value
    Date,   // number holds the OLE date of a #...# literal
    Bool,   // number is -1 or 0
    Null,
    Name,    // parts: [qualifier,] name
    Star,    // parts: [qualifier]
    Unary,   // text: "-", "+", "NOT"
    Binary,  // text: "OR", "AND", "=", "<>", "<", ">", "<=", ">=", "&", "+", "-", "*", "/", "\\", "MOD", "^"
    Like,    // args: value, pattern
    IsNull,  // args: value
    Between, // args: value, low, high
    InList,  // args: value, items...
    Call,    // text: function name; args; star for Count(*)
};

struct Expr {
    ExprKind kind = ExprKind::Null;
    std::string text;
    double number = 0;
    std::vector<std::string> parts;
    bool negated = false; // NOT LIKE, IS NOT NULL, NOT BETWEEN, NOT IN
    bool star = false;    // Count(*)
    std::vector<ExprPtr> args;
};

struct SelectItem {
    ExprPtr expr;
    std::string alias;
};

enum class JoinKind { Inner, Left, Right };

struct TableRef;
using TableRefPtr = std::unique_ptr<TableRef>;

struct TableRef {
    enum class Kind { Named, Subquery, Join } kind = Kind::Named;
    std::string name;  // Named
    std::string alias; // Named, Subquery
    std::unique_ptr<Select> subquery;
    JoinKind join = JoinKind::Inner;
    TableRefPtr left, right;
    ExprPtr on;
};

struct OrderItem {
    ExprPtr expr;
    bool descending = false;
};

struct Select {
    bool distinct = false;
    bool distinctRow = false;
    std::optional<int64_t> top;
    std::vector<SelectItem> items;
    std::string intoTable;
    std::optional<std::string> intoDatabase; // IN 'path'
    std::vector<TableRefPtr> from;
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    ExprPtr having;
    std::vector<OrderItem> orderBy;
};

struct Delete {
    std::vector<ExprPtr> targets; // t.*, t.f or *: only the t.* name tables to delete from
    std::vector<TableRefPtr> from;
    ExprPtr where;
};

struct Insert {
    std::string table;
    std::vector<std::string> columns;
    std::vector<ExprPtr> values;
    std::unique_ptr<Select> select;
};

struct Assignment {
    ExprPtr target; // a Name
    ExprPtr value;
};

struct Update {
    std::vector<TableRefPtr> tables;
    std::vector<Assignment> sets;
    ExprPtr where;
};

struct ParameterDecl {
    std::string name;
    std::string type;
};

struct Statement {
    std::vector<ParameterDecl> parameters;
    std::variant<Select, Delete, Insert, Update> body;
};

Statement ParseStatement(std::string_view sql);
// A filter text or any other lone expression.
ExprPtr ParseExpression(std::string_view text);
// A sort text: "[Date] DESC,[Name] ASC".
std::vector<OrderItem> ParseOrderList(std::string_view text);

} // namespace dao::jet
