// The on-access task's settings and console monitors.
#include <gtest/gtest.h>

#include "scantasks/onaccess/CVH_OA_Monitors.h"
#include "scantasks/onaccess/CVH_OA_Task.h"

namespace {

// Each value goes through both settings, whose ranges differ: as a workload 1 and 9 pass while 0
// and 12 fall back to 4; as a monitor setting 12 and 65535 pass, while -3 and 65536 give 0 instead
// of wrapping into the WORD.
TEST(OATaskSettings, OutOfRangeValuesKeepTheirDefaults) {
    struct {
        LONG lValue;
        WORD wWorkload;
        WORD wMonitor;
    } cases[] = {{0, 4, 0}, {1, 1, 1}, {9, 9, 9}, {12, 4, 12}, {-3, 4, 0}, {65535, 4, 65535}, {65536, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lValue);
        EXPECT_EQ(OA_QueueWorkload(c.lValue), c.wWorkload);
        EXPECT_EQ(OA_MonitorSetting(c.lValue), c.wMonitor);
    }
}

// The calls share one monitor and build on each other's counts, so their order matters.
TEST(OAOutstandingMonitor, WritesOnlyWhenACountChangedAndNamesWhatChanged) {
    CVH_OA_OutstandingMonitor monitor;
    EXPECT_EQ(monitor.Line(FALSE, TRUE, 3, 0), "Outstanding Work - OnAccess 3 OnDemand 0");
    EXPECT_EQ(monitor.Line(FALSE, TRUE, 3, 0), "");
    // Only OnAccess moved, 3 to 5, so the unchanged OnDemand count is left out.
    EXPECT_EQ(monitor.Line(FALSE, TRUE, 5, 0), "Outstanding Work - OnAccess 5");
    EXPECT_EQ(monitor.Line(FALSE, TRUE, 5, 2), "Outstanding Work - OnDemand 2");
    EXPECT_EQ(monitor.Line(TRUE, TRUE, 6, 3), "Outstanding Work - Spam/OnAccess 6 OnDemand 3");
    EXPECT_EQ(monitor.Line(TRUE, TRUE, 6, 3), "");
    // With the second flag FALSE, OnDemand is not named although it went from 3 to 4.
    EXPECT_EQ(monitor.Line(TRUE, FALSE, 6, 4), "Outstanding Work - Spam/OnAccess 6");
}

TEST(OAThroughput, ALinePerActiveProductAndNoneForAnEmptyPeriod) {
    EXPECT_EQ(OA_ThroughputLine(5, TRUE, TRUE, 0, 0, 0), "");
    EXPECT_EQ(OA_ThroughputLine(5, FALSE, TRUE, 7, 2, 0),
              "Throughput (over 5 minutes) - OnAccess 7 OnDemand 2");
    EXPECT_EQ(OA_ThroughputLine(5, FALSE, TRUE, 7, 0, 0), "Throughput (over 5 minutes) - OnAccess 7");
    EXPECT_EQ(OA_ThroughputLine(5, FALSE, TRUE, 0, 2, 0), "Throughput (over 5 minutes) - OnDemand 2");
    // The OnAccess count of 7 is dropped because the second flag is FALSE.
    EXPECT_EQ(OA_ThroughputLine(1, TRUE, FALSE, 7, 0, 3), "Throughput (over 1 minutes) - Scanned for Spam 3");
    // Two lines come back as one string, spam first, with no newline at the end.
    EXPECT_EQ(OA_ThroughputLine(1, TRUE, TRUE, 7, 0, 3),
              "Throughput (over 1 minutes) - Scanned for Spam 3\nThroughput (over 1 minutes) - OnAccess 7");
}

} // namespace
