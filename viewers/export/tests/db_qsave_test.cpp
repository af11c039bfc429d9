// The database export: its statement, and a new file holding exactly the filtered rows in the sort
// order, also in a folder whose name has an apostrophe.
#include "viewers/export/db_qsave.h"
#include "viewers/listview/list_logic.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using viewexport::DB_QSave;

// Apostrophes in the path are doubled, while the filter's O'Neil goes in unchanged. The blank
// before the semicolon is there because each clause ends with one.
TEST(DbQSaveTest, CopyStatementByFilterSortAndPath) {
    struct Case {
        const char *target, *filter, *sort, *sql;
    } cases[] = {
        {"/d/x.mdb", "", "", "SELECT [Viruses].* INTO [Viruses] IN '/d/x.mdb' FROM [Viruses] ;"},
        {"/d/x.mdb", "[Action] = 1", "",
         "SELECT [Viruses].* INTO [Viruses] IN '/d/x.mdb' FROM [Viruses] WHERE [Action] = 1 ;"},
        {"/d/x.mdb", "", "[QNumber] DESC",
         "SELECT [Viruses].* INTO [Viruses] IN '/d/x.mdb' FROM [Viruses] ORDER BY [QNumber] DESC ;"},
        {"/d/it's/x'.mdb", "[Owner] = \"O'Neil\"", "[QNumber] ASC,[Action] DESC",
         "SELECT [Viruses].* INTO [Viruses] IN '/d/it''s/x''.mdb' FROM [Viruses] WHERE [Owner] = \"O'Neil\" "
         "ORDER BY [QNumber] ASC,[Action] DESC ;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DB_QSave::CopyStatement(c.target, c.filter, c.sort), c.sql);
    }
    DB_QSave format("Database files (*.mdb)");
    std::string text;
    EXPECT_TRUE(format.GetExtension(text));
    EXPECT_EQ(text, ".MDB");
    EXPECT_TRUE(format.GetFilterText(text));
    EXPECT_EQ(text, "Database files (*.mdb)");
}

class DbQSaveExport : public ::testing::Test {
  protected:
    void SetUp() override {
        daotest::CreateLogDatabase(dir_.Path() + "/log.mdb");
        db_.Open(dir_.Path() + "/log.mdb");
        viewertest::AddVirusRows(db_, viewertest::ThreeRows());
        // The select renames FileName and Owner and leaves out the [Virus] column. The export
        // reads the [Viruses] table itself, so neither the new headings nor the missing column may
        // show in its result.
        set_.Open(
            dao::dbOpenDynaset,
            "select [QNumber], [VirusName], [FileName] as [Attachment], [Action], [Location], [Sender], "
            "[Owner] as [Recipient], [DateTimeStored]  from [Viruses]");
    }
    // QNumber and content of every row of the exported file, in its order.
    static std::vector<std::pair<std::string, std::string>> Rows(const std::string& path) {
        dao::CDaoDatabase out;
        out.Open(path);
        dao::CDaoRecordset rows(&out);
        rows.Open(dao::dbOpenDynaset, "[Viruses]");
        std::vector<std::pair<std::string, std::string>> result;
        for (; !rows.IsEOF(); rows.MoveNext()) {
            // [Virus] is not among the fields of set_, so finding it here shows that whole table
            // rows were copied and not just the columns of the list.
            const dao::Value content = rows.GetFieldValue("Virus");
            const dao::Bytes& b = content.AsBytes();
            result.emplace_back(rows.GetFieldValue("QNumber").AsText(), std::string(b.begin(), b.end()));
        }
        return result;
    }

    // Members are destroyed in reverse order: set_ goes before db_, which it points to, and db_
    // before the folder that holds its file.
    testsupport::TempDir dir_{"dbqsave"};
    dao::CDaoDatabase db_;
    listview::CDaoRecordsetForLV set_{&db_};
};

TEST_F(DbQSaveExport, WritesTheFilteredRowsInSortOrderToAnApostrophePath) {
    ASSERT_TRUE(set_.AddFilter(listview::FilterInfo("=", "EICAR-Test-File", "VirusName", "equal to")));
    // The copy can only sort by a column of the table, so this heading has to reach the statement
    // as the field behind it.
    set_.SetSort("[Attachment]", 1); // an aliased heading
    const std::string folder = dir_.Path() + "/it's here";
    std::filesystem::create_directory(folder);
    const std::string target = folder + "/O'Neil.mdb";
    // The old file is a full database with a [Viruses] table of its own; had it stayed in place,
    // the copy would meet an existing table and rows outside the filter.
    std::filesystem::copy_file(dir_.Path() + "/log.mdb", target); // an existing file is replaced
    DB_QSave format("Database files (*.mdb)");
    ASSERT_TRUE(viewexport::RunSaveHelp(format, target, set_));
    const auto rows = Rows(target);
    // Two rows without Q1 show that the filter held. Q3 ahead of Q2 shows that the sort held,
    // since table order has them the other way round.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Q3", "third"}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Q2", "X5O!P%@AP"}));
}

// set_ has no filter or sort here, so the statement carries neither a WHERE nor an ORDER BY
// clause.
TEST_F(DbQSaveExport, WithoutFilterOrSortEveryRowInTableOrder) {
    const std::string target = dir_.Path() + "/all.mdb";
    DB_QSave format("Database files (*.mdb)");
    ASSERT_TRUE(viewexport::RunSaveHelp(format, target, set_));
    const auto rows = Rows(target);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "Q1");
    // The binary content must arrive unchanged as well, not only the row's number.
    EXPECT_EQ(rows[0].second, viewertest::ThreeRows()[0].content);
    EXPECT_EQ(rows[2].first, "Q3");
}

} // namespace
