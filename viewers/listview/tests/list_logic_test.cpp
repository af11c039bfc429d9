// Counting the list's rows in slices of 50 ms on an injected clock, and what a database error does.
#include "viewers/listview/list_logic.h"
#include "quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include <gtest/gtest.h>

namespace {

class ListLogicTest : public ::testing::Test, public listview::RecordSetHolder {
  protected:
    void SetUp() override {
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
    }
    void AddRows(int n) {
        std::vector<viewertest::VirusRow> rows;
        for (int i = 0; i < n; ++i) {
            rows.push_back({"Q" + std::to_string(i), "V", "f", i % 2, "", "", "", "", ""});
        }
        viewertest::AddVirusRows(db_, rows);
    }
    void OpenSet() { set_.Open(dao::dbOpenDynaset, "select [QNumber], [Action] from [Viruses]"); }
    listview::CDaoRecordsetForLV* GetRecordset() override { return &set_; }

    testsupport::TempDir dir_{"listlogic"};
    std::string path_;
    dao::CDaoDatabase db_;
    listview::CDaoRecordsetForLV set_{&db_};
    uint32_t now_ = 1000;
    // Every reading of the clock is one millisecond later.
    listview::TickSource clock_ = [this] { return now_++; };
};

TEST_F(ListLogicTest, CountsInSlicesOfFiftyMilliseconds) {
    AddRows(120);
    OpenSet();
    listview::ListLogic list(this, clock_);
    std::vector<int> counts;
    list.onItemCount = [&](int n) { counts.push_back(n); };
    list.Reset();
    EXPECT_TRUE(list.MoreToCount());
    EXPECT_EQ(list.RowsCounted(), 51);
    list.CountMore();
    EXPECT_EQ(list.RowsCounted(), 102);
    list.CountMore();
    EXPECT_FALSE(list.MoreToCount());
    EXPECT_EQ(list.RowsCounted(), 120);
    EXPECT_EQ(list.ItemCount(), 120);
    // The count only grows once reset to 0.
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts.front(), 0);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // Cells are read on demand, by relative moves, in any order.
    EXPECT_EQ(list.CellText(117, 0), "Q117");
    EXPECT_EQ(list.CellText(3, 1), "1");
    EXPECT_EQ(list.CellText(120, 0), std::nullopt);
}

TEST_F(ListLogicTest, AWrappingClockEndsTheSlice) {
    AddRows(10);
    OpenSet();
    now_ = 0xFFFFFFFEu;
    std::vector<uint32_t> ticks = {0xFFFFFFF0u, 0xFFFFFFF5u, 3u};
    size_t next = 0;
    listview::ListLogic list(this, [&] { return ticks[std::min(next++, ticks.size() - 1)]; });
    list.Reset();
    EXPECT_TRUE(list.MoreToCount());
    EXPECT_EQ(list.RowsCounted(), 2);
}

TEST_F(ListLogicTest, AnEmptySetCountsNothing) {
    OpenSet();
    listview::ListLogic list(this, clock_);
    list.Reset();
    EXPECT_FALSE(list.MoreToCount());
    EXPECT_EQ(list.RowsCounted(), 0);
    EXPECT_EQ(list.ItemCount(), 0);
}

TEST_F(ListLogicTest, ADatabaseErrorResetsAndRecounts) {
    AddRows(120);
    OpenSet();
    listview::ListLogic list(this, clock_);
    list.Reset();
    ASSERT_EQ(list.RowsCounted(), 51);
    // Another program empties the table while the list shows it: the next cell read fails.
    db_.Execute("DELETE FROM [Viruses]");
    EXPECT_EQ(list.CellText(5, 0), std::nullopt);
    EXPECT_FALSE(list.MoreToCount());
    EXPECT_EQ(list.RowsCounted(), 0);
    EXPECT_EQ(list.ItemCount(), 0);
}

} // namespace
