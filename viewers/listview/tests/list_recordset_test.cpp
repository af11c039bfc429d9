// The list record set: sort texts from header clicks, filter clauses by field type and alias, refused
// filters withdrawn, and the rows that a filter and a sort leave.
#include "viewers/listview/list_logic.h"
#include "quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include <gtest/gtest.h>

namespace {

using listview::CDaoRecordsetForLV;
using listview::FilterInfo;

// The tests address columns by position in this list: 1 is VirusName, 4 is Location and 7 is
// DateTimeStored. Attachment and Recipient are aliases, so clauses on them must name FileName and
// Owner instead.
const char* const kListSql =
    "select [QNumber], [VirusName], [FileName] as [Attachment], [Action], [Location], "
    "[Sender], [Owner] as [Recipient], [DateTimeStored]  from [Viruses]";

// The fixture is its own record set holder, so a ListLogic built on it sorts the same set_ that
// the checks read.
class ListRecordsetTest : public ::testing::Test, public listview::RecordSetHolder {
  protected:
    void SetUp() override {
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
        viewertest::AddVirusRows(db_, viewertest::ThreeRows());
        set_.Open(dao::dbOpenDynaset, kListSql);
    }
    CDaoRecordsetForLV* GetRecordset() override { return &set_; }

    std::vector<std::string> Numbers() { return viewertest::FirstColumn(set_); }

    // The order of the members matters: set_ takes the address of db_, and destruction runs
    // backwards, so the set goes before the database and the database before its directory.
    testsupport::TempDir dir_{"listview"};
    std::string path_;
    dao::CDaoDatabase db_;
    CDaoRecordsetForLV set_{&db_};
};

TEST_F(ListRecordsetTest, HeaderClicksGiveTwoLevelSortTexts) {
    // Sorting never reads the clock, so a constant one is enough.
    listview::ListLogic list(this, [] { return 0u; });
    ASSERT_TRUE(list.SortByColumn(1, 2)); // VirusName
    EXPECT_EQ(set_.m_strSort, "[VirusName] ASC");
    ASSERT_TRUE(list.SortByColumn(7, 2)); // DateTimeStored
    EXPECT_EQ(set_.m_strSort, "[DateTimeStored] ASC,[VirusName] ASC");
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q1", "Q3", "Q2"}));
    // The same column again: the direction goes from 0 to 1 and VirusName stays at second level.
    ASSERT_TRUE(list.SortByColumn(7, 2));
    EXPECT_EQ(set_.m_strSort, "[DateTimeStored] DESC,[VirusName] ASC");
    EXPECT_EQ(list.SortMarkColumn(), 7);
    EXPECT_EQ(list.SortMarkDirection(), 1);
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q2", "Q3", "Q1"}));
    // A memo column does not sort, and the arrow stays where it was.
    EXPECT_FALSE(list.SortByColumn(4, 2));
    EXPECT_EQ(set_.m_strSort, "[DateTimeStored] DESC,[VirusName] ASC");
    EXPECT_EQ(list.SortMarkColumn(), 7);
}

// Both texts are asked of the open set directly, without adding the items, as only the field
// lookup is needed. Location exists but its type takes no filter, and NoSuchColumn is not found;
// each gives two empty texts.
TEST_F(ListRecordsetTest, ClausesAndDisplayTextsByTypeAndAlias) {
    struct Case {
        const char* column;
        const char* op;
        const char* label;
        const char* value;
        const char* clause;
        const char* display;
    } cases[] = {
        {"Attachment", "=", "equal to", "it's \"x\"", "[FileName] = \"it's \"\"x\"\"\"",
         "Attachment equal to \"it's \"x\"\""},
        {"Recipient", "LIKE", "like", "Alice*", "[Owner] LIKE \"Alice*\"", "Recipient like \"Alice*\""},
        {"Action", "<>", "is not", "1", "[Action] <> 1", "Action is not 1"},
        {"DateTimeStored", ">", "greater than", "2026-12-02 O'Clock",
         "[DateTimeStored] > CDate('2026-12-02 O''Clock')", "DateTimeStored greater than 2026-12-02 O'Clock"},
        {"Location", "=", "equal to", "mail.box", "", ""},
        {"NoSuchColumn", "=", "equal to", "x", "", ""},
    };
    for (const Case& c : cases) {
        FilterInfo item(c.op, c.value, c.column, c.label);
        EXPECT_EQ(set_.FilterClause(item), c.clause) << c.column;
        EXPECT_EQ(set_.FilterDisplayText(item), c.display) << c.column;
    }
}

TEST_F(ListRecordsetTest, TwoColumnsJoinWithAndAndSelectTheirRows) {
    ASSERT_TRUE(set_.AddFilter(FilterInfo("=", "EICAR-Test-File", "VirusName", "equal to")));
    ASSERT_TRUE(set_.AddFilter(FilterInfo("=", "Alice Adams", "Recipient", "equal to")));
    // Either order of the two columns is right, because the filters live in an unordered map.
    EXPECT_TRUE(set_.m_strFilter == "[VirusName] = \"EICAR-Test-File\" AND [Owner] = \"Alice Adams\"" ||
                set_.m_strFilter == "[Owner] = \"Alice Adams\" AND [VirusName] = \"EICAR-Test-File\"")
        << set_.m_strFilter;
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q3"}));
    // Removing the last item of a column leaves its list registered and adds nothing.
    listview::FilterList* list = nullptr;
    ASSERT_TRUE(set_.FindColumnFilters("Recipient", list));
    // A copy, not a reference: RemoveFilter erases the element from this very list. The copy
    // carries the same identity, so it still matches.
    FilterInfo item = list->front();
    set_.RemoveFilter(item);
    EXPECT_TRUE(set_.FindColumnFilters("Recipient", list));
    EXPECT_EQ(set_.m_strFilter, "[VirusName] = \"EICAR-Test-File\"");
    // With the Recipient condition gone, Q2 matches again beside Q3.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q2", "Q3"}));
}

// Covers both ways to be refused: a value that fails the check before any query, and a clause that
// the database rejects when it runs.
TEST_F(ListRecordsetTest, RefusedFiltersAreWithdrawn) {
    ASSERT_TRUE(set_.AddFilter(FilterInfo("=", "EICAR-Test-File", "VirusName", "equal to")));
    // Text that is no number on a number column never reaches the statement.
    FilterInfo injected("=", "1 OR 1=1", "Action", "equal to");
    EXPECT_FALSE(set_.AddFilter(injected));
    // FilterClause by itself writes the value as given; the refusal above comes from AddFilter's
    // check of the value.
    EXPECT_EQ(set_.FilterClause(injected), "[Action] = 1 OR 1=1");
    // An operator the engine refuses.
    EXPECT_FALSE(set_.AddFilter(FilterInfo("=!", "x", "Sender", "odd")));
    // A refused item leaves its column registered with an empty list, so the lookups succeed.
    listview::FilterList* list = nullptr;
    ASSERT_TRUE(set_.FindColumnFilters("Action", list));
    EXPECT_TRUE(list->empty());
    ASSERT_TRUE(set_.FindColumnFilters("Sender", list));
    EXPECT_TRUE(list->empty());
    // The withdrawal empties the filter text; the other column's item returns at the next rebuild.
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    // The VirusName item was never removed, so rebuilding brings its condition back, and Q1 drops
    // out of the rows.
    set_.BuildFilter();
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q2", "Q3"}));
}

} // namespace
