// The shared anti-spam counters on a temporary instance: kinds, the block's layout, counts that stay
// until they are saved, misuse, two processes counting at once; and the totals arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "antispam/CVH_UT_SpamTotals.h"
#include "base/diag/CVH_UT_Status.h"
#include "testsupport/child_process.h"
#include "tests/fixtures/spamstats_fixture.h"
#include "codes/VH_Codes.h"

using namespace spamstatstest;

namespace {

// --- The shared counters ---------------------------------------------------------------------------

struct ScanCase {
    const char* pszName;
    // The calls are made in this order, one CountScan for each pair.
    std::vector<std::pair<WORD, DWORD>> scans; // kind, time
    Counters expected;
};
void PrintTo(const ScanCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// Each case starts from a fresh fixture, so the expected counters hold that case's scans alone.
class CountScanTest : public SpamStatsTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(CountScanTest, AddsEachScanToItsCounters) {
    for (const auto& [wKind, dwTime] : GetParam().scans)
        m_Stats.CountScan(wKind, dwTime);
    EXPECT_EQ(Take(), GetParam().expected);
}

// Kinds above 3 still add to the scanned count and the time, but to none of the three spam
// counters. The time is a DWORD that wraps: 0xFFFFFFFF + 2 leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CountScanTest,
    ::testing::Values(ScanCase{"none", {}, {0, 0, 0, 0, 0}},
                      ScanCase{"marked_quarantined_clean", {{1, 10}, {2, 20}, {0, 30}}, {3, 1, 1, 0, 60}},
                      ScanCase{"discarded", {{3, 5}, {3, 7}}, {2, 0, 0, 2, 12}},
                      ScanCase{"unknown_kinds_count_only_as_scanned", {{4, 1}, {0xFFFF, 2}}, {2, 0, 0, 0, 3}},
                      ScanCase{"time_sum_wraps_in_32_bits", {{1, 0xFFFFFFFF}, {1, 2}}, {2, 2, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Reads the raw block as another program would: five DWORDs for scanned, marked, quarantined,
// discarded and time, at offsets 0, 4, 8, 12 and 16. A change of order or size breaks every
// process that shares it.
TEST_F(SpamStatsTest, BlockHoldsTheCountersAtTheirOffsets) {
    m_Stats.CountScan(2, 0x01020304);
    m_Stats.CountScan(3, 0);
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String("SP"), &strName);
    EXPECT_EQ(nsftest::Native(strName), "VHX$SPSRV1");
    CVH_UT_SharedMemoryFile block;
    void* pData = nullptr;
    // Preset to TRUE so that the FALSE below must come from Create, which attached to the block
    // m_Stats already holds.
    BOOL bFirst = TRUE;
    ASSERT_EQ(block.Create(strName, 20, &pData, &bFirst), NOERROR);
    EXPECT_FALSE(bFirst);
    DWORD words[5];
    std::memcpy(words, pData, sizeof words);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 1u);
    EXPECT_EQ(words[4], 0x01020304u);

    // A second object of the same server shares them.
    CVH_UT_SpamStats other;
    ASSERT_EQ(other.Open(), NOERROR);
    other.CountScan(1, 6);
    // The time grows from 0x01020304 by 6 to 0x0102030A, seen through the first object although
    // the second one counted.
    EXPECT_EQ(Take(), (Counters{3, 1, 1, 1, 0x0102030A}));
}

TEST_F(SpamStatsTest, TakenCountersStayUntilSavedAndLaterScansSurvive) {
    m_Stats.CountScan(1, 10);
    m_Stats.CountScan(2, 20);
    // The copy is held by value, so it keeps the amounts of this moment while the block goes on
    // counting.
    Counters copy = Take();
    EXPECT_EQ(copy, (Counters{2, 1, 1, 0, 30}));
    // Taking is only a look: nothing saved yet, nothing gone.
    EXPECT_EQ(Take(), copy);
    // A scan between taking and saving belongs to the next round.
    m_Stats.CountScan(3, 5);
    // Saving subtracts the copy from the block instead of clearing it: {3, 1, 1, 1, 35} less {2,
    // 1, 1, 0, 30} leaves {1, 0, 0, 1, 5}. Clearing would lose the scan counted in between.
    ASSERT_EQ(m_Stats.UpdateHomeCounters(&copy), NOERROR);
    EXPECT_EQ(Take(), (Counters{1, 0, 0, 1, 5}));
    ASSERT_EQ(Round(), NOERROR);
    EXPECT_EQ(Take(), (Counters{0, 0, 0, 0, 0}));
    NOTEID id = OnlyHome();
    // The first save brought 2 scans and the second 1, with none counted twice.
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 3);
    EXPECT_EQ(Number(id, "HM_NumberSpamDetected"), 3);
}

TEST_F(SpamStatsTest, ClosedObjectRefusesWork) {
    CVH_UT_SpamStats closed;
    Counters sentinel{};
    // Starts non-null to show that a refused call sets the output to null.
    VH_SPAMSTATS_COUNTERS* pCopy = &sentinel;
    EXPECT_EQ(closed.TakeCounters(&pCopy), VHERR_OBJECT_STATE);
    EXPECT_EQ(pCopy, nullptr);
    // The argument is checked before the state, so a null pointer gives this status even on a
    // closed object.
    EXPECT_EQ(closed.TakeCounters(nullptr), VHERR_MISSING_ARGUMENT);
    Counters copy{1, 0, 0, 0, 1};
    EXPECT_EQ(closed.UpdateHomeCounters(&copy), VHERR_OBJECT_STATE);
    EXPECT_TRUE(HomeNotes().empty()) << "a refused update touches no document";
    // CountScan reports a closed object by throwing the status as a DWORD, so the handler must
    // catch exactly that type.
    try {
        closed.CountScan(1, 1);
        ADD_FAILURE() << "CountScan on a closed object did not throw";
    } catch (DWORD dwStatus) {
        EXPECT_EQ(dwStatus, DWORD(VHERR_OBJECT_STATE));
    }
    EXPECT_EQ(m_Stats.UpdateHomeCounters(nullptr), VHERR_MISSING_ARGUMENT);
    // Open twice keeps the one block; Close and Open again work.
    EXPECT_EQ(m_Stats.Open(), NOERROR);
    m_Stats.CountScan(1, 1);
    // No other object has the block open, so it goes away with this Close, together with the scan
    // just counted. The new Open starts from zero.
    m_Stats.Close();
    EXPECT_FALSE(m_Stats.IsOpen());
    ASSERT_EQ(m_Stats.Open(), NOERROR);
    EXPECT_EQ(Take().dwScanned, 0u) << "the block went with its last user";
}

// The 4 threads make 20000 scans. Kinds 0 to 3 take turns, which gives 5000 each, and a time of 1
// per scan makes the time sum equal to the scan count. One lost update would show in an exact
// comparison.
TEST_F(SpamStatsTest, ThreadsSharingOneObjectLoseNothing) {
    // kScans must stay a multiple of 4, or the kinds are no longer equally frequent and dwQuarter
    // is wrong.
    constexpr unsigned kThreads = 4;
    constexpr unsigned kScans = 5000;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (unsigned i = 0; i < kScans; ++i)
                m_Stats.CountScan(static_cast<WORD>(i % 4), 1);
        });
    for (std::thread& thread : threads)
        thread.join();
    const DWORD dwQuarter = kThreads * kScans / 4;
    EXPECT_EQ(Take(), (Counters{kThreads * kScans, dwQuarter, dwQuarter, dwQuarter, kThreads * kScans}));
}

TEST_F(SpamStatsTest, TwoProcessesCountingAtOnceLoseNothing) {
    constexpr unsigned kScans = 20000;
    const std::string helper = TALVEX_TEST_BIN_DIR "/antispam_child_spamstats";
    const std::string go = DataDir() + "/go";
    testsupport::ChildProcess first(helper, {IniArg(), WinRoot(), std::to_string(kScans), go});
    testsupport::ChildProcess second(helper, {IniArg(), WinRoot(), std::to_string(kScans), go});
    ASSERT_TRUE(first.Started() && second.Started());
    // Both helpers must report ready before the go file is written, so that neither has finished
    // before the other begins.
    ASSERT_EQ(first.ReadLine(), "ready");
    ASSERT_EQ(second.ReadLine(), "ready");
    std::ofstream(go).put('1');
    // The statistics rounds go on while both count: taking and saving must not lose a scan either.
    int rounds = 0;
    std::string firstDone, secondDone;
    // ReadLine(0) gives an empty string while a helper has nothing to say, so the loop keeps
    // running rounds against live counting until both have reported.
    while (firstDone.empty() || secondDone.empty()) {
        ASSERT_EQ(Round(), NOERROR);
        ++rounds;
        if (firstDone.empty())
            firstDone = first.ReadLine(0);
        if (secondDone.empty())
            secondDone = second.ReadLine(0);
        // Bounds the loop, so a helper that never reports fails the test instead of hanging it.
        ASSERT_LT(rounds, 100000);
    }
    EXPECT_EQ(firstDone, "done");
    EXPECT_EQ(secondDone, "done");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    // Collects the scans counted after the last round in the loop; both helpers have ended, so the
    // block must then be empty.
    ASSERT_EQ(Round(), NOERROR);
    EXPECT_EQ(Take(), (Counters{0, 0, 0, 0, 0}));

    // Works out what one helper contributes: 20000 scans, 5000 of each kind. The document must
    // hold twice that, 40000 scans and 30000 detected.
    Counters one{};
    for (unsigned i = 0; i < kScans; ++i) {
        ++one.dwScanned;
        one.dwMarked += i % 4 == 1;
        one.dwQuarantined += i % 4 == 2;
        one.dwDiscarded += i % 4 == 3;
    }
    NOTEID id = OnlyHome();
    EXPECT_EQ(Number(id, "HM_ScannedItems"), 2.0 * one.dwScanned);
    EXPECT_EQ(Number(id, "HM_MarkedItems"), 2.0 * one.dwMarked);
    EXPECT_EQ(Number(id, "HM_QuarantinedItems"), 2.0 * one.dwQuarantined);
    EXPECT_EQ(Number(id, "HM_DiscardedItems"), 2.0 * one.dwDiscarded);
    EXPECT_EQ(Number(id, "HM_NumberSpamDetected"),
              2.0 * (one.dwMarked + one.dwQuarantined + one.dwDiscarded));
}

// --- Totals arithmetic -----------------------------------------------------------------------------

struct TotalsCase {
    const char* pszName;
    // The totals before the round; the average is a whole number per scan.
    uint64_t qwScanned, qwAverage;
    Counters copy;
    uint64_t qwExpectedScanned, qwExpectedAverage;
};
void PrintTo(const TotalsCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// Plain TestWithParam is enough, since the arithmetic works on values alone and needs neither the
// shared block nor a database.
class SpamTotalsTest : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(SpamTotalsTest, AveragesWithoutOverflow) {
    const TotalsCase& c = GetParam();
    VH_SPAMSTATS_TOTALS totals;
    totals.qwScanned = c.qwScanned;
    totals.qwAverageScanTime = c.qwAverage;
    totals.qwMarked = 1;
    totals.qwQuarantined = 2;
    totals.qwDiscarded = 3;
    // Deliberately not 1 + 2 + 3: the detected total must grow from its own old value and not be
    // rebuilt from the other three.
    totals.qwSpamDetected = 100;
    VH_SPAMSTATS_TOTALS sum = vhAddSpamCounters(totals, c.copy);
    EXPECT_EQ(sum.qwScanned, c.qwExpectedScanned);
    EXPECT_EQ(sum.qwAverageScanTime, c.qwExpectedAverage);
    EXPECT_EQ(sum.qwMarked, 1 + c.copy.dwMarked);
    EXPECT_EQ(sum.qwQuarantined, 2 + c.copy.dwQuarantined);
    EXPECT_EQ(sum.qwDiscarded, 3 + c.copy.dwDiscarded);
    // The ull suffix makes the whole sum 64 bits wide, so the expected value cannot wrap.
    EXPECT_EQ(sum.qwSpamDetected, 100ull + c.copy.dwMarked + c.copy.dwQuarantined + c.copy.dwDiscarded);
}

// "weighted" is (10 * 50 + 700) / 20 = 60 and "quotient_is_cut" is (2 * 10 + 12) / 3 = 10.67, cut
// to 10. In "large_counts", (3e12 + 4e9) / 4e9 gives 751. "product_past_64_bits" has an old sum of
// 2^70, so a plain 64-bit product would fail. With nothing scanned there is no divisor, and the
// old average of 42 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpamTotalsTest,
    ::testing::Values(
        TotalsCase{"first_round", 0, 0, {4, 1, 1, 1, 100}, 4, 25},
        TotalsCase{"weighted", 10, 50, {10, 0, 0, 0, 700}, 20, 60},
        TotalsCase{"quotient_is_cut", 2, 10, {1, 0, 0, 0, 12}, 3, 10},
        // 100000 scans at 50000 ms: the old sum alone is 5e9, past 32 bits.
        TotalsCase{"product_past_32_bits", 100000, 50000, {100000, 0, 0, 0, 0}, 200000, 25000},
        TotalsCase{
            "large_counts", 3000000000ull, 1000, {1000000000, 5, 6, 7, 4000000000u}, 4000000000ull, 751},
        TotalsCase{
            "scanned_past_32_bits", 4000000000ull, 10, {1000000000, 0, 0, 0, 3000000000u}, 5000000000ull, 8},
        TotalsCase{"product_past_64_bits", 1ull << 40, 1ull << 30, {0, 0, 0, 0, 0}, 1ull << 40, 1ull << 30},
        TotalsCase{"nothing_scanned_keeps_average", 0, 42, {0, 0, 0, 0, 0}, 0, 42}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Notes keeps numbers as doubles, and converting one outside the range of uint64_t is undefined in
// C++. Negative numbers and NaN therefore become 0, fractions are cut, and anything too large,
// such as 1e20 or infinity, becomes the largest count.
TEST(SpamCountFromNumber, CutsToACount) {
    const struct {
        double dNumber;
        uint64_t qwExpected;
    } cases[] = {{0, 0},
                 {-5, 0},
                 {std::nan(""), 0},
                 {1.9, 1},
                 {5e9, 5000000000ull},
                 {1e20, std::numeric_limits<uint64_t>::max()},
                 {HUGE_VAL, std::numeric_limits<uint64_t>::max()}};
    for (const auto& c : cases)
        EXPECT_EQ(vhSpamCountFromNumber(c.dNumber), c.qwExpected) << c.dNumber;
}

} // namespace
