// ID tables: ordered sets with a scan, enumeration that may change the table, and subtraction.
#include "notesrt/idtable.h"
#include "notesrt/nsferr.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Each test starts with an empty table_ that the fixture creates and destroys. Insert and Scan
// work on it unless they are given another handle, which the subtraction test uses for its second
// table. Tests change a table through the ID calls and then compare a scan, an enumeration or the
// entry count with the expected ids.
class IdTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &table_), NOERROR); }
    void TearDown() override { IDDestroyTable(table_); }
    void Insert(std::initializer_list<DWORD> ids, DHANDLE table = 0) {
        for (DWORD id : ids) {
            // An ASSERT leaves just this helper; the calling test goes on after a failure.
            ASSERT_EQ(IDInsert(table ? table : table_, id, nullptr), NOERROR);
        }
    }
    std::vector<DWORD> Scan(DHANDLE table = 0) {
        std::vector<DWORD> ids;
        DWORD id = 0;
        // TRUE starts at the lowest id and FALSE goes on from the last one. No cursor is passed,
        // so the position is kept with the table.
        for (BOOL more = IDScan(table ? table : table_, TRUE, &id); more;
             more = IDScan(table ? table : table_, FALSE, &id)) {
            ids.push_back(id);
        }
        return ids;
    }
    DHANDLE table_ = NULLHANDLE;
};

TEST_F(IdTableTest, InsertDeleteAndScanInAscendingOrder) {
    BOOL inserted = FALSE;
    // The highest bit is set and the id goes in first, yet the scan must give it last: ids compare
    // as unsigned numbers.
    ASSERT_EQ(IDInsert(table_, 0x80000010, &inserted), NOERROR);
    EXPECT_TRUE(inserted);
    Insert({12, 4, 8});
    ASSERT_EQ(IDInsert(table_, 8, &inserted), NOERROR);
    EXPECT_FALSE(inserted) << "an id is held once";
    EXPECT_EQ(IDEntries(table_), 4u);
    EXPECT_EQ(Scan(), (std::vector<DWORD>{4, 8, 12, 0x80000010}));
    DWORD id = 0;
    EXPECT_FALSE(IDScan(table_, FALSE, &id)) << "the scan stays at its end";

    BOOL deleted = FALSE;
    ASSERT_EQ(IDDelete(table_, 8, &deleted), NOERROR);
    EXPECT_TRUE(deleted);
    // Deleting an id that is not there is no error; the flag alone tells the difference.
    ASSERT_EQ(IDDelete(table_, 8, &deleted), NOERROR);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(IDIsPresent(table_, 12));
    EXPECT_FALSE(IDIsPresent(table_, 8));
    ASSERT_EQ(IDDeleteAll(table_), NOERROR);
    EXPECT_EQ(IDEntries(table_), 0u);
    EXPECT_FALSE(IDScan(table_, TRUE, &id));
}

TEST_F(IdTableTest, EnumerateStopsOnAStatusAndSeesChangesAhead) {
    Insert({4, 8, 12, 16});
    struct Context {
        DHANDLE table;
        std::vector<DWORD> seen;
    } context{table_, {}};
    auto routine = [](void* p, DWORD id) -> STATUS {
        auto* c = static_cast<Context*>(p);
        c->seen.push_back(id);
        // The table is 4, 8, 12, 16 here. Dropping 8 and adding 20 while the walk stands at 4
        // makes it go on with 12 and 16.
        if (id == 4) {
            IDDelete(c->table, 8, nullptr);  // ahead of the walk: skipped
            IDInsert(c->table, 20, nullptr); // ahead: seen
        }
        // Any status but NOERROR would do; it ends the walk before 20 and comes back from
        // IDEnumerate.
        return id == 16 ? STATUS{10} : STATUS{NOERROR};
    };
    EXPECT_EQ(IDEnumerate(table_, routine, &context), 10);
    EXPECT_EQ(context.seen, (std::vector<DWORD>{4, 12, 16}));
    context.seen.clear();
    auto all = [](void* p, DWORD id) -> STATUS {
        static_cast<Context*>(p)->seen.push_back(id);
        return NOERROR;
    };
    EXPECT_EQ(IDEnumerate(table_, all, &context), NOERROR);
    // The changes of the first walk have stayed: 8 is gone and 20 is now reached.
    EXPECT_EQ(context.seen, (std::vector<DWORD>{4, 12, 16, 20}));
}

TEST_F(IdTableTest, SubtractRemovesTheOtherTablesIds) {
    DHANDLE remove = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &remove), NOERROR);
    Insert({4, 8, 12, 16});
    // 99 is not in table_, so subtracting it must change nothing.
    Insert({8, 16, 99}, remove);
    ASSERT_EQ(IDDeleteTable(table_, remove), NOERROR);
    EXPECT_EQ(Scan(), (std::vector<DWORD>{4, 12}));
    EXPECT_EQ(Scan(remove), (std::vector<DWORD>{8, 16, 99}));
    // Here the table being read is also the one being emptied.
    ASSERT_EQ(IDDeleteTable(remove, remove), NOERROR);
    EXPECT_EQ(IDEntries(remove), 0u);
    ASSERT_EQ(IDDestroyTable(remove), NOERROR);
    // The variable keeps its old value after the destroy, so the calls below run on a stale
    // handle. IDEntries has no status to return and answers 0.
    EXPECT_EQ(IDDestroyTable(remove), ERR_IDTABLE);
    EXPECT_EQ(IDInsert(remove, 1, nullptr), ERR_IDTABLE);
    EXPECT_EQ(IDDeleteTable(table_, remove), ERR_IDTABLE);
    EXPECT_EQ(IDEntries(remove), 0u);
    EXPECT_EQ(IDCreateTable(2, &remove), ERR_BAD_PARAM);
}

} // namespace
