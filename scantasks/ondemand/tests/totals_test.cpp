// The job's counts from many workers' end-of-note reports at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include "scantasks/ondemand/CVH_OD_Totals.h"

namespace {

// Feeds CVH_OD_Totals with made-up note statistics and checks its job and database counts, first
// from eight threads at once and then across a change of database. Each statistic has 2
// attachments and 1 OLE detection, so a note adds its three arguments plus 1 to the exceptions.
// StartJob comes before the reports, and StartDatabase begins a new set of database counts within
// the job.
SCAN_STATISTICS Note(DWORD dwDetections, DWORD dwContentHits, DWORD dwBlockHits) {
    SCAN_STATISTICS statistics{};
    statistics.dwAttachments = 2;
    statistics.dwFilesScanned = 1;
    statistics.dwDetections = dwDetections;
    statistics.dwOLEDetections = 1;
    statistics.dwContentHits = dwContentHits;
    statistics.dwBlockHits = dwBlockHits;
    statistics.dwMacrosDeleted = 9; // not counted
    statistics.dwAction = 7;        // not counted
    return statistics;
}

TEST(ODTotals, EightWorkersLoseNoAddition) {
    CVH_OD_Totals totals;
    totals.StartJob();
    // 8 times 5000 makes 40000 notes. Each adds 1 detection, 1 OLE detection, 2 content hits and 3
    // blocking hits, so the exceptions must reach 7 times 40000, or 280000.
    constexpr int kThreads = 8, kNotes = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&totals] {
            for (int i = 0; i < kNotes; ++i)
                totals.ScanComplete(Note(1, 2, 3));
        });
    // All threads are joined before the totals are read, so a shortfall means a lost addition and
    // not a late one.
    for (std::thread& t : threads)
        t.join();
    const OD_TOTALS got = totals.Get();
    const DWORD dwNotes = kThreads * kNotes;
    EXPECT_EQ(got.dwJobNotes, dwNotes);
    EXPECT_EQ(got.dwDatabaseNotes, dwNotes);
    EXPECT_EQ(got.dwAttachments, 2 * dwNotes);
    EXPECT_EQ(got.dwDetections, dwNotes);
    EXPECT_EQ(got.dwDatabaseExceptions, 7 * dwNotes) << "detections, OLE, content and blocking hits";
    EXPECT_EQ(got.dwExceptions, 7 * dwNotes);
}

TEST(ODTotals, ADatabaseStartsItsCountsAgainButTheJobKeepsItsNotes) {
    CVH_OD_Totals totals;
    totals.StartJob();
    totals.ScanComplete(Note(1, 0, 0));
    totals.ScanComplete(Note(0, 0, 0));
    totals.CountScheduled();
    totals.SetSelected(2);
    OD_TOTALS first = totals.Get();
    EXPECT_EQ(first.dwDatabaseNotes, 2u);
    // The first note gives 1 detection and 1 OLE detection, the second only its OLE detection: 3
    // in all.
    EXPECT_EQ(first.dwDatabaseExceptions, 3u);
    EXPECT_EQ(first.dwScheduled, 1u);
    EXPECT_EQ(first.dwSelected, 2u);
    // Clears the scheduled count along with the database's notes and exceptions, but not the job's
    // notes, which go on from 2 to 3.
    totals.StartDatabase();
    totals.ScanComplete(Note(0, 1, 0));
    const OD_TOTALS second = totals.Get();
    EXPECT_EQ(second.dwDatabaseNotes, 1u);
    EXPECT_EQ(second.dwDatabaseExceptions, 2u);
    EXPECT_EQ(second.dwJobNotes, 3u);
    EXPECT_EQ(second.dwScheduled, 0u);
    totals.StartJob();
    EXPECT_EQ(totals.Get().dwJobNotes, 0u);
}

} // namespace
