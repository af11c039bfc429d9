// The Jet SQL parser: the statements the callers write, the tree they give, and refused texts.
#include "dao/errors.h"
#include "dao/jetsql.h"
#include <gtest/gtest.h>
#include <string>

using namespace dao;
using namespace dao::jet;

namespace {

// Gives the error code of the exception the parser throws, or 0 when it accepts the text. A text
// that should be refused but parses therefore shows up as 0 against the expected code. An
// exception of another type isn't caught here and fails the test.
long ErrorOf(const std::string& sql) {
    try {
        ParseStatement(sql);
    } catch (const CDaoException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// The references below point into `st`, so the statement has to stay alive as a local while its
// tree is read.
TEST(JetSql, SelectWithDistinctRowBracketsParametersAndNestedJoins) {
    Statement st = ParseStatement(
        "SELECT DISTINCTROW Exchange_Body.Level, Components.ComponentName, TransactionID.[Server PID] AS [P] "
        "FROM Components INNER JOIN (Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic) "
        "ON Components.Component = Generic.Component WHERE (((Generic.Machine)=[MachineName]));");
    const Select& s = std::get<Select>(st.body);
    EXPECT_TRUE(s.distinctRow);
    ASSERT_EQ(s.items.size(), 3u);
    // The dot splits the name into parts and the brackets are dropped, so the space inside [Server
    // PID] stays within one part.
    EXPECT_EQ(s.items[2].expr->parts, (std::vector<std::string>{"TransactionID", "Server PID"}));
    EXPECT_EQ(s.items[2].alias, "P");
    ASSERT_EQ(s.from.size(), 1u);
    const TableRef& join = *s.from[0];
    ASSERT_EQ(join.kind, TableRef::Kind::Join);
    EXPECT_EQ(join.left->name, "Components");
    // The join in parentheses becomes the right operand of the outer join, and its own right side
    // is the innermost table.
    ASSERT_EQ(join.right->kind, TableRef::Kind::Join);
    EXPECT_EQ(join.right->right->name, "Exchange_Body");
    // The three pairs of parentheses leave no nodes behind: the comparison itself is the root of
    // the condition.
    ASSERT_EQ(s.where->kind, ExprKind::Binary);
    EXPECT_EQ(s.where->text, "=");
    // A parameter that was not declared parses like a one-part name. The tree as checked here
    // doesn't tell it from a column.
    EXPECT_EQ(s.where->args[1]->parts, (std::vector<std::string>{"MachineName"}));
}

TEST(JetSql, SelectIntoAnotherFileWithDatesAndSorts) {
    Statement st =
        ParseStatement("SELECT [Viruses].* INTO [Viruses] IN '/tmp/it''s.mdb' FROM [Viruses] WHERE "
                       "[DateTimeStored] >= #12/26/2026 10:30 PM# AND [FileName] LIKE \"*.e\"\"xe\" "
                       "ORDER BY [Owner] DESC, [ID];");
    const Select& s = std::get<Select>(st.body);
    EXPECT_EQ(s.intoTable, "Viruses");
    ASSERT_TRUE(s.intoDatabase);
    // A doubled quote stands for one quote within a literal of the same kind: '' in the path here,
    // and "" in the LIKE pattern below.
    EXPECT_EQ(*s.intoDatabase, "/tmp/it's.mdb");
    EXPECT_EQ(s.items[0].expr->kind, ExprKind::Star);
    EXPECT_EQ(s.items[0].expr->parts, (std::vector<std::string>{"Viruses"}));
    // AND is the root, its first operand is the >= comparison, and the date is the right operand
    // of that.
    const Expr& date = *s.where->args[0]->args[1];
    ASSERT_EQ(date.kind, ExprKind::Date);
    // The whole part counts days and the fraction is the time of day: 22:30 is 22.5 of 24 hours,
    // or 0.9375. The literal is read month first.
    EXPECT_NEAR(date.number, 46382 + 22.5 / 24, 1e-9); // 2026-12-26 22:30
    EXPECT_EQ(s.where->args[1]->kind, ExprKind::Like);
    EXPECT_EQ(s.where->args[1]->args[1]->text, "*.e\"xe");
    ASSERT_EQ(s.orderBy.size(), 2u);
    EXPECT_TRUE(s.orderBy[0].descending);
    // A sort column with neither ASC nor DESC is ascending.
    EXPECT_FALSE(s.orderBy[1].descending);
}

// The targets keep the order of the text. A table with a star and a single column are both
// accepted as targets, and they differ by the kind of their node.
TEST(JetSql, DeleteNamesItsTablesBeforeFrom) {
    Statement st =
        ParseStatement("DELETE Exchange_Body.*, Generic.*, Generic.ServerDateTime FROM Generic INNER JOIN "
                       "Exchange_Body ON Generic.ID = Exchange_Body.Generic WHERE "
                       "(((Generic.ServerDateTime)<[TheTime]));");
    const Delete& d = std::get<Delete>(st.body);
    ASSERT_EQ(d.targets.size(), 3u);
    EXPECT_EQ(d.targets[0]->kind, ExprKind::Star);
    EXPECT_EQ(d.targets[1]->parts[0], "Generic");
    EXPECT_EQ(d.targets[2]->kind, ExprKind::Name);
    Statement all = ParseStatement("DELETE * FROM Viruses");
    // A bare star is one target, not an empty list.
    EXPECT_EQ(std::get<Delete>(all.body).targets.size(), 1u);
}

TEST(JetSql, OtherStatementsAndExpressions) {
    Statement insert = ParseStatement("INSERT INTO RecordType (ID, [RecordType]) VALUES (3, 'x')");
    const Insert& ins = std::get<Insert>(insert.body);
    EXPECT_EQ(ins.columns.size(), 2u);
    EXPECT_EQ(ins.values.size(), 2u);
    Statement update = ParseStatement("UPDATE Viruses SET Action = Action + 1 WHERE ID IN (1, 2)");
    EXPECT_EQ(std::get<Update>(update.body).sets.size(), 1u);
    Statement decl = ParseStatement("PARAMETERS [When] DateTime, [Who] Text (255); SELECT * FROM Generic");
    // The semicolon after the declarations doesn't end the statement: the SELECT behind it belongs
    // to the same parse.
    ASSERT_EQ(decl.parameters.size(), 2u);
    EXPECT_EQ(decl.parameters[1].name, "Who");

    ExprPtr e =
        ParseExpression("[Title] = \"a\" AND NOT [Level] BETWEEN 100 AND 102 OR [Machine] IS NOT NULL");
    // OR binds loosest, then AND, then NOT. The AND between 100 and 102 belongs to BETWEEN, so the
    // left side of OR is one AND whose second operand is the NOT.
    ASSERT_EQ(e->text, "OR");
    EXPECT_EQ(e->args[0]->args[1]->kind, ExprKind::Unary);
    EXPECT_EQ(e->args[1]->kind, ExprKind::IsNull);
    // IS NOT NULL is one node with a flag, not a NOT around IS NULL.
    EXPECT_TRUE(e->args[1]->negated);
    EXPECT_EQ(ParseExpression("CDate('2026-12-26') + 1")->args[0]->kind, ExprKind::Call);
    EXPECT_TRUE(ParseExpression("Count(*)")->star);
    EXPECT_EQ(ParseExpression("Left([Title], 1) = Right('ab', 1)")->args[1]->text, "Right"); // not the joins
    // The list is parsed alone, without the words ORDER BY before it.
    std::vector<OrderItem> sort = ParseOrderList("[Date] DESC,[Name] ASC");
    ASSERT_EQ(sort.size(), 2u);
    EXPECT_TRUE(sort[0].descending);
}

TEST(JetSql, RefusedTextsGiveTheirErrors) {
    struct Case {
        const char* sql;
        long code;
    };
    // An unknown or absent verb gives the statement error, and a missing or incomplete FROM gives
    // the FROM error. Unclosed quotes, brackets or parentheses, an impossible date and text left
    // over after the statement all give the expression error.
    const Case cases[] = {
        {"", kErrSqlStatement},
        {"DROP TABLE Viruses", kErrSqlStatement},
        {"SELECT * Viruses", kErrFromClause},
        {"SELECT * FROM", kErrFromClause},
        {"SELECT * FROM a INNER JOIN b", kErrFromClause},
        {"SELECT [QNumber FROM Viruses", kErrExpressionSyntax},
        {"SELECT 'open FROM Viruses", kErrExpressionSyntax},
        {"SELECT * FROM Viruses WHERE ID = #13/45/2026#", kErrExpressionSyntax},
        {"SELECT * FROM Viruses WHERE ID = ", kErrExpressionSyntax},
        {"SELECT * FROM Viruses WHERE (ID = 1", kErrExpressionSyntax},
        {"SELECT * FROM Viruses; SELECT * FROM Generic", kErrExpressionSyntax},
        {"SELECT * FROM Viruses WHERE ID = 1 @", kErrExpressionSyntax},
    };
    for (const Case& c : cases) {
        // The text is printed on failure because all cases share this one check.
        EXPECT_EQ(ErrorOf(c.sql), c.code) << c.sql;
    }
    // Nesting deep enough to exhaust the stack is refused instead.
    EXPECT_EQ(ErrorOf("SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')') + " FROM t"),
              kErrExpressionSyntax);
    // Parentheses around a table nest in the FROM clause, not in an expression, yet the refusal
    // carries the expression error here too.
    EXPECT_EQ(ErrorOf("SELECT * FROM " + std::string(50000, '(') + "t" + std::string(50000, ')')),
              kErrExpressionSyntax);
    // Each minus sign is an operator applied to the rest, so a long run of them nests just as deep
    // without one parenthesis.
    EXPECT_EQ(ErrorOf("SELECT " + std::string(100000, '-') + "1 FROM t"), kErrExpressionSyntax);
}

} // namespace
