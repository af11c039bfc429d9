// The injectable clock: the system time by default, moved by an offset, stopped at an instant.
#include <gtest/gtest.h>

#include <ctime>
#include "plclock.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int64_t SystemNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(TestClock, FollowsTheSystemClockUntilMoved) {
    plclock::ScopedTestClock clock;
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
        EXPECT_GE(ahead, std::chrono::nanoseconds(std::chrono::minutes(16)).count() - 1000000000);
    }
    int64_t now = plclock::NowUnixNanos();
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

TEST(TestClock, AJoinedClockLivesInItsFileForEveryProcessThatMapsIt) {
    char dir[] = "/tmp/plclock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/" + plclock::kSharedClockFile;
    EXPECT_FALSE(plclock::JoinSharedClock(path, false)) << "nothing to join without the file";
    ASSERT_TRUE(plclock::JoinSharedClock(path, true));
    const int64_t before = plclock::NowUnixNanos();
    plclock::AdvanceTestClock(std::chrono::hours(48));
    EXPECT_GE(plclock::NowUnixNanos() - before, int64_t(48) * 3600 * 1000000000);
    plclock::LeaveSharedClock();
    EXPECT_LT(plclock::NowUnixNanos() - before, int64_t(3600) * 1000000000) << "the process's own clock";
    {
        // What another process mapping the file reads: the offset, in the file itself.
        std::ifstream file(path, std::ios::binary);
        int64_t offset = 0;
        file.read(reinterpret_cast<char*>(&offset), sizeof offset);
        EXPECT_EQ(offset, int64_t(48) * 3600 * 1000000000);
    }
    ASSERT_TRUE(plclock::JoinSharedClock(path, false));
    EXPECT_GE(plclock::NowUnixNanos() - before, int64_t(48) * 3600 * 1000000000) << "joined again";
    plclock::ResetTestClock();
    EXPECT_LT(plclock::NowUnixNanos() - before, int64_t(3600) * 1000000000);
    plclock::LeaveSharedClock();
    std::remove(path.c_str());
    rmdir(dir);
}
