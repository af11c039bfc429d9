// Recursive-descent parser of Jet SQL into the statement tree; nesting is bounded so that hostile
// input cannot exhaust the stack.
#include "dao/jetsql.h"
#include "dao/errors.h"
#include "dao/value.h"
#include "jet_lexer.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace dao::jet {

namespace {

// Builds a tree from Jet SQL text. The parser lexes the whole text first, then reads the tokens
// through one cursor, pos_, that moves only forward; choices are made by looking a token or two
// ahead, without backing up. Statement clauses call into the expression ladder, where each level
// parses its operands with the next tighter one, from Or down to Primary, and parentheses lead
// back to the top. The free functions at the end each run a Parser of their own, and a failure
// leaves as a DAO exception that quotes the text.
constexpr int kMaxDepth = 200;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Words that cannot stand as bare names; in brackets, as in [Order], they can. The list also ends
// optional parts: in "FROM Orders WHERE ..." the word WHERE is not taken for an alias of Orders
// only because it stands here. A new clause or join keyword that may follow a table name therefore
// has to be added.
const char* const kReserved[] = {"SELECT",  "DISTINCT", "DISTINCTROW", "ALL",   "TOP",    "AS",     "INTO",
                                 "IN",      "FROM",     "WHERE",       "GROUP", "BY",     "HAVING", "ORDER",
                                 "ASC",     "DESC",     "INNER",       "LEFT",  "RIGHT",  "OUTER",  "JOIN",
                                 "ON",      "AND",      "OR",          "NOT",   "LIKE",   "IS",     "NULL",
                                 "BETWEEN", "TRUE",     "FALSE",       "MOD",   "DELETE", "INSERT", "VALUES",
                                 "UPDATE",  "SET",      "PARAMETERS",  "UNION"};

bool IsReserved(const std::string& word) {
    for (const char* k : kReserved) {
        if (EqualsNoCase(word, k)) {
            return true;
        }
    }
    return false;
}

class Parser {
  public:
    // text_ is a view used later to quote the input in errors, so the caller's text must outlive
    // the Parser. Lexing comes before parsing, so an unclosed quote at the end is reported ahead
    // of a wrong keyword at the start.
    Parser(std::string_view text, long errorCode)
        : text_(text), toks_(Lex(text, errorCode)), error_(errorCode) {}

    Statement ParseStatement();
    ExprPtr ParseLoneExpression() {
        ExprPtr e = Expression();
        // Without this check "a b" would parse as a and silently lose the rest.
        ExpectEnd();
        return e;
    }
    std::vector<OrderItem> ParseLoneOrderList() {
        std::vector<OrderItem> items = OrderList();
        ExpectEnd();
        return items;
    }

  private:
    // Looking past the end gives the last token, which is End because Lex closes the list with
    // one. The list does not change after construction, so a returned reference stays valid while
    // pos_ moves on.
    const Token& Peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
    bool AtKeyword(const char* word, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Tok::Name && EqualsNoCase(t.text, word);
    }
    bool AtSymbol(const char* sym, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Tok::Symbol && t.text == sym;
    }
    bool AcceptKeyword(const char* word) {
        if (AtKeyword(word)) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AcceptSymbol(const char* sym) {
        if (AtSymbol(sym)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A code of 0 selects the error code given to the constructor; callers pass another where a
    // clause has an error of its own, such as kErrFromClause.
    [[noreturn]] void Fail(const std::string& what, long code = 0) const {
        ThrowDao(code != 0 ? code : error_,
                 "Syntax error (" + what + ") in query expression '" + std::string(text_) + "'.");
    }
    void ExpectKeyword(const char* word, long code = 0) {
        if (!AcceptKeyword(word)) {
            Fail(std::string("missing ") + word, code);
        }
    }
    void ExpectSymbol(const char* sym, long code = 0) {
        if (!AcceptSymbol(sym)) {
            Fail(std::string("missing ") + sym, code);
        }
    }
    void ExpectEnd() {
        // One closing semicolon is optional; a second one is an error.
        AcceptSymbol(";");
        if (Peek().kind != Tok::End) {
            Fail("characters found after end of SQL statement");
        }
    }
    // Counts nested parser calls, not tokens, and sits on the methods through which recursion must
    // pass. One pair of parentheses in an expression costs four levels (Or, Not, UnaryExpr,
    // Primary), so with a limit of 200 a lone expression can nest 49 pairs, and the 50th fails. A
    // new recursive path needs a guard as well.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth) {
                p_.Fail("expression too complex");
            }
        }
        ~DepthGuard() { --p_.depth_; }
        Parser& p_;
    };

    // A name part: bracketed, or a bare word that is not reserved.
    bool AtNamePart(size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Tok::Bracketed || (t.kind == Tok::Name && !IsReserved(t.text));
    }
    std::string NamePart(long code = 0) {
        if (!AtNamePart()) {
            Fail("missing name", code);
        }
        return toks_[pos_++].text;
    }

    std::unique_ptr<Select> SelectStatement();
    std::vector<TableRefPtr> FromList();
    TableRefPtr FromItem();
    TableRefPtr FromPrimary();
    std::string OptionalAlias();
    std::vector<OrderItem> OrderList();
    std::vector<ExprPtr> ExpressionList();

    ExprPtr Expression() { return Or(); }
    ExprPtr Or();
    ExprPtr And();
    ExprPtr Not();
    ExprPtr Comparison();
    ExprPtr Concat();
    ExprPtr Additive();
    ExprPtr Multiplicative();
    ExprPtr Power();
    ExprPtr UnaryExpr();
    ExprPtr Primary();
    ExprPtr NameExpr();

    static ExprPtr MakeBinary(std::string op, ExprPtr a, ExprPtr b) {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Binary;
        e->text = std::move(op);
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        return e;
    }

    std::string_view text_;
    std::vector<Token> toks_;
    long error_;
    size_t pos_ = 0;
    int depth_ = 0;
};

Statement Parser::ParseStatement() {
    Statement st;
    if (AcceptKeyword("PARAMETERS")) {
        do {
            ParameterDecl d;
            d.name = NamePart();
            // The type is optional and may be any bare word. A size after it is checked for form
            // but not stored.
            if (Peek().kind == Tok::Name) {
                d.type = toks_[pos_++].text;
                if (AcceptSymbol("(")) { // Text (255)
                    if (Peek().kind == Tok::Number) {
                        ++pos_;
                    }
                    ExpectSymbol(")");
                }
            }
            st.parameters.push_back(std::move(d));
        } while (AcceptSymbol(","));
        // This semicolon is required, as it parts the declarations from the statement itself.
        ExpectSymbol(";");
    }
    if (AtKeyword("SELECT")) {
        auto sel = SelectStatement();
        ExpectEnd();
        st.body = std::move(*sel);
    } else if (AcceptKeyword("DELETE")) {
        Delete del;
        AcceptKeyword("DISTINCTROW") || AcceptKeyword("DISTINCT");
        // The targets before FROM may be left out: DELETE FROM t leaves the list empty, DELETE *
        // gives a star without parts, and DELETE t.* gives a star with the part t.
        if (!AtKeyword("FROM")) {
            do {
                if (AcceptSymbol("*")) {
                    auto star = std::make_unique<Expr>();
                    star->kind = ExprKind::Star;
                    del.targets.push_back(std::move(star));
                } else {
                    del.targets.push_back(NameExpr());
                }
            } while (AcceptSymbol(","));
        }
        ExpectKeyword("FROM", kErrFromClause);
        del.from = FromList();
        if (AcceptKeyword("WHERE")) {
            del.where = Expression();
        }
        ExpectEnd();
        st.body = std::move(del);
    } else if (AcceptKeyword("INSERT")) {
        Insert ins;
        ExpectKeyword("INTO");
        ins.table = NamePart();
        // One token of lookahead keeps a parenthesis before SELECT from being read as a column
        // list.
        if (AtSymbol("(") && !AtKeyword("SELECT", 1)) {
            ++pos_;
            do {
                ins.columns.push_back(NamePart());
            } while (AcceptSymbol(","));
            ExpectSymbol(")");
        }
        if (AcceptKeyword("VALUES")) {
            ExpectSymbol("(");
            ins.values = ExpressionList();
            ExpectSymbol(")");
        } else if (AtKeyword("SELECT")) {
            ins.select = SelectStatement();
        } else {
            Fail("missing VALUES or SELECT", kErrSqlStatement);
        }
        ExpectEnd();
        st.body = std::move(ins);
    } else if (AcceptKeyword("UPDATE")) {
        Update upd;
        AcceptKeyword("DISTINCTROW");
        // The same grammar as in SELECT, so joined tables can be updated; the reserved word SET
        // ends the list.
        upd.tables = FromList();
        ExpectKeyword("SET");
        do {
            Assignment a;
            // The target is read as a name, since Expression would swallow "a = 1" whole as a
            // comparison. The value is a full expression, so SET a = b = 1 assigns the result of b
            // = 1.
            a.target = NameExpr();
            ExpectSymbol("=");
            a.value = Expression();
            upd.sets.push_back(std::move(a));
        } while (AcceptSymbol(","));
        if (AcceptKeyword("WHERE")) {
            upd.where = Expression();
        }
        ExpectEnd();
        st.body = std::move(upd);
    } else {
        Fail("expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'", kErrSqlStatement);
    }
    return st;
}

std::unique_ptr<Select> Parser::SelectStatement() {
    // A subquery in FROM comes back here, so its nesting counts against the limit too.
    DepthGuard guard(*this);
    ExpectKeyword("SELECT");
    auto sel = std::make_unique<Select>();
    if (AcceptKeyword("DISTINCTROW")) {
        sel->distinctRow = true;
    } else if (AcceptKeyword("DISTINCT")) {
        sel->distinct = true;
    } else {
        AcceptKeyword("ALL");
    }
    if (AcceptKeyword("TOP")) {
        if (Peek().kind != Tok::Number) {
            Fail("TOP needs a number");
        }
        sel->top = std::strtoll(toks_[pos_++].text.c_str(), nullptr, 10);
    }
    do {
        SelectItem item;
        // A bare star has to be caught here, because Primary rejects it as a missing operand; t.*
        // goes through Expression and becomes a star in NameExpr.
        if (AcceptSymbol("*")) {
            item.expr = std::make_unique<Expr>();
            item.expr->kind = ExprKind::Star;
        } else {
            item.expr = Expression();
            // Unlike a table alias, a column alias needs AS: "SELECT a b FROM t" stops at b with
            // the error for a missing FROM.
            if (AcceptKeyword("AS")) {
                item.alias = NamePart();
            }
        }
        sel->items.push_back(std::move(item));
    } while (AcceptSymbol(","));
    if (AcceptKeyword("INTO")) {
        sel->intoTable = NamePart();
        if (AcceptKeyword("IN")) {
            if (Peek().kind != Tok::String) {
                Fail("IN needs a quoted path");
            }
            sel->intoDatabase = toks_[pos_++].text;
        }
    }
    // FROM is mandatory, so SELECT 1 alone is rejected.
    ExpectKeyword("FROM", kErrFromClause);
    sel->from = FromList();
    // The clauses are tried once each in this fixed order. One out of place, such as WHERE after
    // ORDER BY, stays unread and fails in the caller's check for the end or for a closing
    // parenthesis. HAVING is accepted without GROUP BY.
    if (AcceptKeyword("WHERE")) {
        sel->where = Expression();
    }
    if (AcceptKeyword("GROUP")) {
        ExpectKeyword("BY");
        sel->groupBy = ExpressionList();
    }
    if (AcceptKeyword("HAVING")) {
        sel->having = Expression();
    }
    if (AcceptKeyword("ORDER")) {
        ExpectKeyword("BY");
        sel->orderBy = OrderList();
    }
    return sel;
}

std::vector<TableRefPtr> Parser::FromList() {
    std::vector<TableRefPtr> list;
    do {
        list.push_back(FromItem());
    } while (AcceptSymbol(","));
    return list;
}

// Joins group to the left: "a INNER JOIN b ON x LEFT JOIN c ON y" becomes a left join of (a join
// b) with c. The right side is a single FromPrimary, so a join on that side needs parentheses. A
// JOIN without INNER counts as an inner join.
TableRefPtr Parser::FromItem() {
    DepthGuard guard(*this);
    TableRefPtr left = FromPrimary();
    for (;;) {
        JoinKind kind;
        if (AtKeyword("INNER") && AtKeyword("JOIN", 1)) {
            kind = JoinKind::Inner;
            pos_ += 2;
        } else if (AtKeyword("JOIN")) {
            kind = JoinKind::Inner;
            ++pos_;
        } else if (AtKeyword("LEFT") || AtKeyword("RIGHT")) {
            kind = AtKeyword("LEFT") ? JoinKind::Left : JoinKind::Right;
            ++pos_;
            AcceptKeyword("OUTER");
            // LEFT or RIGHT has already been consumed, so anything but JOIN, with or without
            // OUTER, is an error in the FROM clause.
            ExpectKeyword("JOIN", kErrFromClause);
        } else {
            break;
        }
        auto join = std::make_unique<TableRef>();
        join->kind = TableRef::Kind::Join;
        join->join = kind;
        join->left = std::move(left);
        join->right = FromPrimary();
        ExpectKeyword("ON", kErrFromClause);
        join->on = Expression();
        left = std::move(join);
    }
    return left;
}

TableRefPtr Parser::FromPrimary() {
    DepthGuard guard(*this);
    if (AcceptSymbol("(")) {
        TableRefPtr inner;
        // After "(" only SELECT means a subquery, which may take an alias. Otherwise the
        // parentheses group a join; they leave no node of their own and no alias is read after
        // them.
        if (AtKeyword("SELECT")) {
            inner = std::make_unique<TableRef>();
            inner->kind = TableRef::Kind::Subquery;
            inner->subquery = SelectStatement();
            ExpectSymbol(")", kErrFromClause);
            inner->alias = OptionalAlias();
            return inner;
        }
        inner = FromItem();
        ExpectSymbol(")", kErrFromClause);
        return inner;
    }
    auto ref = std::make_unique<TableRef>();
    ref->name = NamePart(kErrFromClause);
    ref->alias = OptionalAlias();
    return ref;
}

// After AS a name is required; without AS it is taken only if the next token can be a name. An
// empty result means no alias.
std::string Parser::OptionalAlias() {
    if (AcceptKeyword("AS")) {
        return NamePart(kErrFromClause);
    }
    if (AtNamePart()) {
        return NamePart();
    }
    return {};
}

std::vector<OrderItem> Parser::OrderList() {
    std::vector<OrderItem> items;
    do {
        OrderItem item;
        item.expr = Expression();
        if (AcceptKeyword("DESC")) {
            item.descending = true;
        } else {
            AcceptKeyword("ASC");
        }
        items.push_back(std::move(item));
    } while (AcceptSymbol(","));
    return items;
}

// Needs at least one expression, so IN () fails with a missing operand; a call without arguments
// is handled in Primary before getting here.
std::vector<ExprPtr> Parser::ExpressionList() {
    std::vector<ExprPtr> list;
    do {
        list.push_back(Expression());
    } while (AcceptSymbol(","));
    return list;
}

ExprPtr Parser::Or() {
    DepthGuard guard(*this);
    ExprPtr left = And();
    while (AcceptKeyword("OR")) {
        // The order in which the arguments are evaluated does not matter, because And() never
        // touches left. AND binds tighter: a OR b AND c becomes a OR (b AND c).
        left = MakeBinary("OR", std::move(left), And());
    }
    return left;
}

ExprPtr Parser::And() {
    ExprPtr left = Not();
    while (AcceptKeyword("AND")) {
        left = MakeBinary("AND", std::move(left), Not());
    }
    return left;
}

ExprPtr Parser::Not() {
    DepthGuard guard(*this);
    if (AcceptKeyword("NOT")) {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Unary;
        e->text = "NOT";
        // NOT takes a whole comparison, so NOT a = 1 means NOT (a = 1). Calling itself allows NOT
        // NOT a, at one depth level for each NOT.
        e->args.push_back(Not());
        return e;
    }
    return Comparison();
}

// Loops so that comparisons chain to the left: a = b = c becomes (a = b) = c. Operands are read
// with Concat, which stops before AND, OR and NOT and leaves those words to the levels above or to
// this loop.
ExprPtr Parser::Comparison() {
    ExprPtr left = Concat();
    for (;;) {
        const Token& t = Peek();
        if (t.kind == Tok::Symbol && (t.text == "=" || t.text == "<>" || t.text == "<" || t.text == ">" ||
                                      t.text == "<=" || t.text == ">=")) {
            std::string op = t.text;
            ++pos_;
            left = MakeBinary(op, std::move(left), Concat());
            continue;
        }
        bool negated = false;
        // NOT is consumed only when LIKE, BETWEEN or IN follows; otherwise it stays unread for the
        // caller.
        if (AtKeyword("NOT") && (AtKeyword("LIKE", 1) || AtKeyword("BETWEEN", 1) || AtKeyword("IN", 1))) {
            negated = true;
            ++pos_;
        }
        // left is moved into the new node only after a keyword has matched, so the final branch
        // can still return it intact and drop the node.
        auto e = std::make_unique<Expr>();
        e->negated = negated;
        if (AcceptKeyword("LIKE")) {
            e->kind = ExprKind::Like;
            e->args.push_back(std::move(left));
            e->args.push_back(Concat());
        } else if (AcceptKeyword("BETWEEN")) {
            e->kind = ExprKind::Between;
            e->args.push_back(std::move(left));
            e->args.push_back(Concat());
            // This AND belongs to BETWEEN. As the bounds cannot contain a bare AND, "x BETWEEN 1
            // AND 5 AND y" becomes (x BETWEEN 1 AND 5) AND y. The arguments are stored as value,
            // lower bound, upper bound.
            ExpectKeyword("AND");
            e->args.push_back(Concat());
        } else if (AcceptKeyword("IN")) {
            e->kind = ExprKind::InList;
            e->args.push_back(std::move(left));
            ExpectSymbol("(");
            // The first argument is the tested value, and the list items follow it.
            for (ExprPtr& item : ExpressionList()) {
                e->args.push_back(std::move(item));
            }
            ExpectSymbol(")");
        } else if (!negated && AcceptKeyword("IS")) {
            e->kind = ExprKind::IsNull;
            // Here the negation comes after IS, so it replaces the flag set above, which is false
            // on this path.
            e->negated = AcceptKeyword("NOT");
            ExpectKeyword("NULL");
            e->args.push_back(std::move(left));
        } else {
            if (negated) {
                Fail("missing operator");
            }
            return left;
        }
        left = std::move(e);
    }
}

// Concatenation binds looser than arithmetic: "n" & 1 + 2 joins "n" with the sum 3.
ExprPtr Parser::Concat() {
    ExprPtr left = Additive();
    while (AcceptSymbol("&")) {
        left = MakeBinary("&", std::move(left), Additive());
    }
    return left;
}

// Each new operator takes the tree so far as its left operand, so 10 - 4 - 3 is (10 - 4) - 3 = 3;
// recursing on the right would give 9.
ExprPtr Parser::Additive() {
    ExprPtr left = Multiplicative();
    for (;;) {
        if (AcceptSymbol("+")) {
            left = MakeBinary("+", std::move(left), Multiplicative());
        } else if (AcceptSymbol("-")) {
            left = MakeBinary("-", std::move(left), Multiplicative());
        } else {
            return left;
        }
    }
}

ExprPtr Parser::Multiplicative() {
    ExprPtr left = Power();
    for (;;) {
        if (AcceptSymbol("*")) {
            left = MakeBinary("*", std::move(left), Power());
        } else if (AcceptSymbol("/")) {
            left = MakeBinary("/", std::move(left), Power());
        } else if (AcceptSymbol("\\")) {
            left = MakeBinary("\\", std::move(left), Power());
        } else if (AcceptKeyword("MOD")) {
            left = MakeBinary("MOD", std::move(left), Power());
        } else {
            return left;
        }
    }
}

// Powers group to the left as well: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64. Both operands are read with
// UnaryExpr, so 2 ^ -1 needs no parentheses.
ExprPtr Parser::Power() {
    ExprPtr left = UnaryExpr();
    while (AcceptSymbol("^")) {
        left = MakeBinary("^", std::move(left), UnaryExpr());
    }
    return left;
}

// The lexer gives numbers without a sign, so -5 becomes a unary node over the number 5. Repeated
// signs nest, one node for each.
ExprPtr Parser::UnaryExpr() {
    DepthGuard guard(*this);
    if (AtSymbol("-") || AtSymbol("+")) {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Unary;
        e->text = toks_[pos_++].text;
        e->args.push_back(UnaryExpr());
        return e;
    }
    return Primary();
}

ExprPtr Parser::Primary() {
    DepthGuard guard(*this);
    const Token& t = Peek();
    auto e = std::make_unique<Expr>();
    switch (t.kind) {
    case Tok::Number:
        e->kind = ExprKind::Number;
        e->text = t.text;
        ++pos_;
        return e;
    case Tok::String:
        e->kind = ExprKind::String;
        e->text = t.text;
        ++pos_;
        return e;
    case Tok::Date:
        e->kind = ExprKind::Date;
        // The date is checked while parsing, so a bad one fails here, and the node carries the
        // converted number instead of the text.
        if (!ParseDateText(t.text, e->number)) {
            Fail("bad date '" + t.text + "'");
        }
        ++pos_;
        return e;
    case Tok::Symbol:
        if (AcceptSymbol("(")) {
            // Parentheses leave no node; the shape of the tree keeps the grouping, as (1 + 2) * 3
            // is a product whose left operand is the sum.
            ExprPtr inner = Expression();
            ExpectSymbol(")");
            return inner;
        }
        Fail("missing operand");
    case Tok::End:
        Fail("missing operand");
    case Tok::Name:
        if (EqualsNoCase(t.text, "NULL")) {
            ++pos_;
            e->kind = ExprKind::Null;
            return e;
        }
        if (EqualsNoCase(t.text, "TRUE") || EqualsNoCase(t.text, "FALSE")) {
            e->kind = ExprKind::Bool;
            // True is -1, the value Jet gives it, not 1.
            e->number = EqualsNoCase(t.text, "TRUE") ? -1 : 0;
            ++pos_;
            return e;
        }
        // Left( and Right( are functions wherever an expression stands.
        if (AtSymbol("(", 1) &&
            (!IsReserved(t.text) || EqualsNoCase(t.text, "LEFT") || EqualsNoCase(t.text, "RIGHT"))) {
            e->kind = ExprKind::Call;
            e->text = t.text;
            // Skips the name and its "(". A star, as in Count(*), sets a flag, and an empty pair
            // leaves args empty.
            pos_ += 2;
            if (AcceptSymbol("*")) {
                e->star = true;
            } else if (!AtSymbol(")")) {
                AcceptKeyword("DISTINCT");
                e->args = ExpressionList();
            }
            ExpectSymbol(")");
            return e;
        }
        // NameExpr would refuse the word too, but only as a missing name; this message says which
        // word is in the way.
        if (IsReserved(t.text)) {
            Fail("reserved word '" + t.text + "'");
        }
        return NameExpr();
    // Brackets bypass the tests above, so [NULL] is a name and not the null value.
    case Tok::Bracketed:
        return NameExpr();
    }
    Fail("missing operand");
}

// A dot and an exclamation mark mean the same here: Orders.Total and Orders!Total both give the
// parts Orders and Total. A star ends the name, so Orders.* becomes a star whose one part is
// Orders.
ExprPtr Parser::NameExpr() {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Name;
    e->parts.push_back(NamePart());
    while (AtSymbol(".") || AtSymbol("!")) {
        ++pos_;
        if (AcceptSymbol("*")) {
            e->kind = ExprKind::Star;
            return e;
        }
        e->parts.push_back(NamePart());
    }
    return e;
}

} // namespace

Statement ParseStatement(std::string_view sql) {
    // kErrExpressionSyntax is the default code for lexer and parser alike; errors raised with a
    // code of their own keep it.
    return Parser(sql, kErrExpressionSyntax).ParseStatement();
}

ExprPtr ParseExpression(std::string_view text) {
    return Parser(text, kErrExpressionSyntax).ParseLoneExpression();
}

std::vector<OrderItem> ParseOrderList(std::string_view text) {
    // Empty text is an error, not an empty list, since the first item is always read.
    return Parser(text, kErrExpressionSyntax).ParseLoneOrderList();
}

} // namespace dao::jet
