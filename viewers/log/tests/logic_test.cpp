// LogDesk's logic on a log database: level words both ways, the time column, the three exports
// against exact bytes, and the joined deletes.
#include "viewers/log/log_commands.h"
#include "viewers/log/log_document.h"
#include "viewers/log/log_exports.h"
#include "viewers/log/log_strings.h"
#include "viewers/log/tests/log_rows.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace logdesk;

// Makes a cell of type VT_I4, the only type for which LevelIcon returns an icon.
listview::CellValue Code(int code) {
    listview::CellValue value;
    value.vt = VT_I4;
    value.integer = code;
    return value;
}

// Plays both user interfaces without a window: messages and questions are collected in one list,
// yes-no questions are answered yes, and the save prompt is cancelled after its proposal is
// recorded.
class Ui : public quardesk::DocumentUi, public LogCommandUi {
  public:
    void ShowStop(const std::string& text) override { said.push_back(text); }
    std::optional<std::pair<std::string, size_t>>
    PromptSaveFile(const std::string& proposed,
                   const std::vector<std::unique_ptr<viewexport::SaveHelp>>&) override {
        proposals.push_back(proposed);
        return std::nullopt;
    }
    std::string PersonalFolder() override { return {}; }
    bool AskYesNo(const std::string& text) override {
        said.push_back(text);
        return true;
    }
    void Inform(const std::string& text) override { said.push_back(text); }
    std::vector<std::string> said, proposals;
};

// Gives each test its own database with three rows, listed by time. Members are destroyed in
// reverse order, so the document closes its database before ui_ and dir_ go.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected exports contain weekday and month names such as "Tue Dec", so the locale is
        // pinned.
        std::setlocale(LC_ALL, "C");
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        dao::CDaoDatabase db;
        db.Open(path_);
        logtest::AddLogRows(db, logtest::ThreeRows());
        // The rows are written through a separate connection, closed before the document opens the
        // same file.
        db.Close();
        ASSERT_TRUE(doc_.OnOpenDocument(path_));
        set().SetSort("[Time]", 0);
    }
    // Valid only while the document keeps this record set; opening another database replaces it.
    CDaoLogDeskRecordSet& set() { return *doc_.LogRecordset(); }
    // As the filter dialog does: the typed value through the set's store hook first.
    bool Filter(int field, const std::string& column, std::string value) {
        set().StoreValue(field, value);
        // The value is in its stored form by now: "warn" on column 0 has become "102", while
        // "Scanner" on column 1 is unchanged.
        return set().AddFilter(listview::FilterInfo("=", value, column, "equal to"));
    }
    std::string Export(size_t format) {
        // The format number keeps the files of one test apart: out0 for CSV, out1 for text.
        const std::string target = dir_.Path() + "/out" + std::to_string(format);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(doc_.DoSave(target, format));
        return testsupport::ReadWholeFile(target);
    }
    long Count(const std::string& table) {
        // Reads through the document's own open database, the one on which the delete commands
        // ran.
        dao::CDaoRecordset rows(&doc_.Database());
        rows.Open(dao::dbOpenDynaset, "SELECT * FROM [" + table + "]");
        long n = 0;
        for (; !rows.IsEOF(); rows.MoveNext()) {
            ++n;
        }
        return n;
    }
    testsupport::TempDir dir_;
    std::string path_;
    Ui ui_;
    LogDocument doc_{ui_};
};

TEST(LogLevels, CodesBecomeWordsAndWordsCodesOnTheFirstColumnOnly) {
    // No database is needed, as the test calls only the two translations and runs no query.
    CDaoLogDeskRecordSet set(nullptr);
    struct Shown {
        int column;
        listview::CellValue value;
        bool translated;
        std::string text;
    } shown[] = {
        {0, Code(100), true, "Fail"},
        {0, Code(101), true, "Error"},
        {0, Code(102), true, "Warn"},
        {0, Code(103), true, "Information"},
        {0, Code(104), false, "104"},
        {0, listview::CellValue::Text("102"), true, "Warn"},
        {0, listview::CellValue::Text("102x"), false, "102x"},
        {1, Code(102), false, "102"},
    };
    // Taken by reference because DisplayValue rewrites the cell; the second check then reads the
    // result, which for an untranslated cell must be its old text.
    for (Shown& c : shown) {
        EXPECT_EQ(set.DisplayValue(c.column, c.value), c.translated) << c.text;
        EXPECT_EQ(listview::VariantToText(c.value), c.text);
    }
    struct Stored {
        int column;
        std::string typed;
        bool translated;
        std::string stored;
    } stored[] = {
        {0, "warn", true, "102"},         {0, "INFORMATION", true, "103"}, {0, "Fail", true, "100"},
        {0, "Warning", false, "Warning"}, {1, "warn", false, "warn"},
    };
    // StoreValue rewrites the typed text in the same way. The whole word has to match, so
    // "Warning" stays as typed although "warn" becomes 102.
    for (Stored& c : stored) {
        EXPECT_EQ(set.StoreValue(c.column, c.typed), c.translated) << c.stored;
        EXPECT_EQ(c.typed, c.stored);
    }
    EXPECT_EQ(LevelIcon(Code(100)), 0);
    EXPECT_EQ(LevelIcon(Code(101)), 0);
    EXPECT_EQ(LevelIcon(Code(102)), 1);
    EXPECT_EQ(LevelIcon(Code(103)), 2);
    // 104 lies just past the last known code.
    EXPECT_EQ(LevelIcon(Code(104)), -1);
}

TEST_F(LogTest, TheTimeColumnIsFoundByItsSourceFieldWhateverItsHeading) {
    // Level, Component and Machine come before the time in the list query, hence index 3.
    EXPECT_EQ(FindTimeColumn(set()), 3);
    // The headings differ from the list's own, so only the source field can identify the column.
    // The last query has no time column and gives 0, the same answer as the first, where the time
    // is column 0.
    for (const auto& [sql, column] :
         {std::pair<std::string, int>{
              "select [ClientDateTime] as [Zeit], [Level] from [Display Exchange Log]", 0},
          {"select [Level], [Title], [ClientDateTime] as [Hora] from [Display Exchange Log]", 2},
          {"select [Level], [Title] from [Display Exchange Log]", 0}}) {
        CDaoLogDeskRecordSet other(&doc_.Database());
        other.Open(dao::dbOpenDynaset, sql, 0);
        EXPECT_EQ(FindTimeColumn(other), column) << sql;
    }
}

TEST_F(LogTest, CsvQuotesEveryFieldAndDoublesQuotesInTheListsOrder) {
    // The rows were added as 2, 1 and 3 December and must come out as 1, 2, 3. Level 104 has no
    // word and appears as its number, and each quote inside a title or description is doubled.
    EXPECT_EQ(Export(0),
              "\"104\",\"Outbreak\",\"SRV2\",\"Tue Dec  1 09:00:00 2026\",\"Odd\",\"level 104\"\r\n"
              "\"Error\",\"Scanner\",\"SRV1\",\"Wed Dec  2 10:00:00 2026\",\"Scan \"\"failed\"\"\","
              "\"a, b \"\"c\"\"\"\r\n"
              "\"Warn\",\"Scanner\",\"SRV1\",\"Thu Dec  3 11:30:00 2026\",\"Warned\",\"disk low\"\r\n");
}

TEST_F(LogTest, TextRightAlignsTheNamesAndLeavesTwoEmptyLinesAfterEachRow) {
    ASSERT_TRUE(Filter(0, "Level", "warn"));
    // The one remaining row ends its last line with a line break, and the two further breaks make
    // the two empty lines.
    EXPECT_EQ(Export(1), "        Level : Warn\r\n"
                         "    Component : Scanner\r\n"
                         "      Machine : SRV1\r\n"
                         "         Time : Thu Dec  3 11:30:00 2026\r\n"
                         "        Title : Warned\r\n"
                         "  Description : disk low\r\n"
                         "\r\n\r\n");
}

TEST_F(LogTest, AFilterOnComponentKeepsOnlyItsRowsInEveryFormat) {
    ASSERT_TRUE(Filter(1, "Component", "Scanner"));
    set().SetSort("[Time]", 1);
    const std::string csv = Export(0);
    // The sort now runs backwards in time, so the warning of 3 December comes before the error of
    // 2 December.
    EXPECT_EQ(csv.substr(0, 7), "\"Warn\",");
    EXPECT_NE(csv.find("\r\n\"Error\","), std::string::npos);
    EXPECT_EQ(csv.find("Outbreak"), std::string::npos);
    // CSV has no heading and these values hold no line breaks, so line ends count rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
    const std::string text = Export(1);
    EXPECT_EQ(text.find("Outbreak"), std::string::npos);
    EXPECT_EQ(text.find("        Level : Warn\r\n"), 0u);
    // The first break ends the last line of the warning, the other two are the empty lines, and
    // the next block follows directly.
    EXPECT_NE(text.find("\r\n\r\n\r\n        Level : Error\r\n"), std::string::npos);

    // The database export: the query's own columns, levels as codes, the list's rows and order.
    const std::string target = dir_.Path() + "/it's here/export.mdb";
    // The space and the apostrophe in the folder name matter to an export that puts the path into
    // a quoted statement.
    std::filesystem::create_directories(dir_.Path() + "/it's here");
    ASSERT_TRUE(doc_.DoSave(target, 2));
    dao::CDaoDatabase out;
    out.Open(target);
    dao::CDaoRecordset rows(&out);
    rows.Open(dao::dbOpenDynaset, "SELECT * FROM [display exchange log]");
    std::vector<std::string> seen;
    for (; !rows.IsEOF(); rows.MoveNext()) {
        seen.push_back(rows.GetFieldValue("Level").AsText() + " " +
                       rows.GetFieldValue("ComponentName").AsText() + " " +
                       rows.GetFieldValue("Title").AsText());
    }
    // Level is 102 here where the text formats say "Warn", and the component is found under the
    // query's own name, ComponentName, not the list's heading.
    EXPECT_EQ(seen, (std::vector<std::string>{"102 Scanner Warned", "101 Scanner Scan \"failed\""}));
}

TEST_F(LogTest, TheCodeOfAnUnknownLevelGoesIntoTheDatabaseAsItIs) {
    ASSERT_TRUE(Filter(2, "Machine", "SRV2"));
    const std::string target = dir_.Path() + "/odd.mdb";
    ASSERT_TRUE(doc_.DoSave(target, 2));
    dao::CDaoDatabase out;
    out.Open(target);
    dao::CDaoRecordset rows(&out);
    rows.Open(dao::dbOpenDynaset, "SELECT * FROM [display exchange log]");
    // Fatal, since the field reads below need a current row.
    ASSERT_FALSE(rows.IsEOF());
    EXPECT_EQ(rows.GetFieldValue("Level").AsText(), "104");
    EXPECT_EQ(rows.GetFieldValue("Description").AsText(), "level 104");
}

TEST_F(LogTest, AnEmptyListWritesEmptyTextFilesAndAnEmptyTable) {
    ASSERT_TRUE(Filter(2, "Machine", "nobody"));
    // Nothing is written outside the records, so an export without rows succeeds with a file of
    // zero bytes.
    EXPECT_EQ(Export(0), "");
    EXPECT_EQ(Export(1), "");
    const std::string target = dir_.Path() + "/empty.mdb";
    ASSERT_TRUE(doc_.DoSave(target, 2));
    dao::CDaoDatabase out;
    out.Open(target);
    dao::CDaoRecordset rows(&out);
    rows.Open(dao::dbOpenDynaset, "SELECT * FROM [display exchange log]");
    // The table itself must exist, otherwise opening the query above would already have failed.
    EXPECT_TRUE(rows.IsEOF());
}

TEST_F(LogTest, SaveAsProposesTheDatabasesNameWithoutItsExtension) {
    // The empty path leads to the prompt, which Ui cancels, so nothing is saved but the proposed
    // name is recorded.
    EXPECT_FALSE(doc_.DoSave(""));
    ASSERT_EQ(ui_.proposals.size(), 1u);
    EXPECT_EQ(ui_.proposals[0], "log");
}

TEST_F(LogTest, DeleteCompleteLogRemovesTheJoinedRowsAndKeepsTheComponents) {
    LogCommands commands(doc_.Database(), set(), ui_);
    ASSERT_TRUE(commands.DeleteAll());
    EXPECT_EQ(Count("Generic"), 0);
    EXPECT_EQ(Count("Exchange_Body"), 0);
    // The three rows name only two components, Scanner twice and Outbreak once.
    EXPECT_EQ(Count("Components"), 2);
    // The question went through AskYesNo, which recorded it and answered yes.
    EXPECT_EQ(ui_.said.back(), LoadLogString(kIdsAskDeleteAll));
}

TEST_F(LogTest, DeleteFilteredRemovesOnlyTheFilteredRows) {
    LogCommands commands(doc_.Database(), set(), ui_);
    ASSERT_TRUE(Filter(0, "Level", "warn"));
    // The Level column holds codes, so the filter has to carry 102; the typed word would match no
    // row.
    EXPECT_EQ(set().m_strFilter.find("102") != std::string::npos, true) << set().m_strFilter;
    ASSERT_TRUE(commands.DeleteFiltered());
    // The rows with levels 101 and 104 stay, each with both its general record and its body.
    EXPECT_EQ(Count("Generic"), 2);
    EXPECT_EQ(Count("Exchange_Body"), 2);
    EXPECT_EQ(Count("Components"), 2);
}

TEST_F(LogTest, DeleteFilteredWithoutAFilterDeletesNothingAndSaysSo) {
    LogCommands commands(doc_.Database(), set(), ui_);
    EXPECT_FALSE(commands.DeleteFiltered());
    // Comparing the whole list shows that no question was asked before this message, which matters
    // because Ui would have answered yes.
    EXPECT_EQ(ui_.said, (std::vector<std::string>{"No filter is set, so no records were deleted."}));
    EXPECT_EQ(Count("Generic"), 3);
    EXPECT_EQ(Count("Exchange_Body"), 3);
}

TEST_F(LogTest, StatementsOfTheJoinedDelete) {
    // Without a filter both the column list and the WHERE part drop out, and the join's trailing
    // space remains before the semicolon.
    EXPECT_EQ(LogCommands::DeleteStatement("", ""),
              "DELETE Exchange_Body.*, Generic.* FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
              "Exchange_Body.Generic ;");
    // The column list is inserted exactly as passed, which puts its comma after the space that
    // follows "Generic.*".
    EXPECT_EQ(
        LogCommands::DeleteStatement("[Level] = 102", ",Exchange_Body.Level "),
        "DELETE Exchange_Body.*, Generic.* ,Exchange_Body.Level FROM Generic INNER JOIN Exchange_Body ON "
        "Generic.ID = Exchange_Body.Generic WHERE [Level] = 102 ;");
}

} // namespace
