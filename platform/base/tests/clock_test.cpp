// The injectable clock: the system time by default, moved by an offset, stopped at an instant.
#include <gtest/gtest.h>

#include <ctime>
#include "plclock.h"

namespace {

// Compares the library's clock with CLOCK_REALTIME read directly, in nanoseconds since the epoch.
// Each test moves or stops the clock through a ScopedTestClock, whose effect ends with its scope.
int64_t SystemNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(TestClock, FollowsTheSystemClockUntilMoved) {
    plclock::ScopedTestClock clock;
    // Readings on both sides bracket the tested one, so no tolerance is needed.
    int64_t before = SystemNow();
    int64_t now = plclock::NowUnixNanos();
    EXPECT_GE(now, before);
    EXPECT_LE(now, SystemNow());
}

TEST(TestClock, AdvanceAddsUpAndScopeEndRestores) {
    {
        plclock::ScopedTestClock clock;
        clock.Advance(std::chrono::minutes(10));
        clock.Advance(std::chrono::minutes(6));
        int64_t now = plclock::NowUnixNanos();
        int64_t ahead = now - SystemNow();
        // The system time is read second, so the gap falls slightly short of 16 minutes; one
        // second is allowed, making the bound 959 s.
        EXPECT_GE(ahead, std::chrono::nanoseconds(std::chrono::minutes(16)).count() - 1000000000);
    }
    int64_t now = plclock::NowUnixNanos();
    // An offset left behind would put this reading 16 minutes ahead.
    EXPECT_LE(now, SystemNow());
}

TEST(TestClock, FixedInstantStandsStillAndMovesOnlyByAdvance) {
    plclock::ScopedTestClock clock;
    clock.Fix(1'000'000'000'000'000'000);
    EXPECT_EQ(plclock::NowUnixNanos(), 1'000'000'000'000'000'000);
    EXPECT_EQ(plclock::NowUnixNanos(), 1'000'000'000'000'000'000);
    clock.Advance(std::chrono::seconds(2));
    EXPECT_EQ(plclock::NowUnixNanos(), 1'000'000'002'000'000'000);
}

} // namespace
