// The loop's jobs on a moved clock: equal intervals both run, different ones each on their own.
#include <gtest/gtest.h>

#include <chrono>
#include "scantasks/reporter/CVH_RP_JobTurn.h"
#include "plclock.h"

using namespace std::chrono_literals;

namespace {

TEST(RPJobTurn, EqualIntervalsBothRun) {
    plclock::ScopedTestClock clock;
    clock.Fix(1'500'000'000'000'000'000);
    WORD wSpam = 17, wVirus = 17; // the timers are process-wide: intervals of this test's own
    int iSpam = 0, iVirus = 0;
    CVH_RP_JobTurn turn;
    turn.Add(&wSpam, [&] { ++iSpam; });
    turn.Add(&wVirus, [&] { ++iVirus; });
    EXPECT_EQ(turn.Run(), 0u);
    clock.Advance(17s);
    EXPECT_EQ(turn.Run(), 2u);
    EXPECT_EQ(turn.Run(), 0u);
    clock.Advance(17s);
    turn.Run();
    EXPECT_EQ(iSpam, 2);
    EXPECT_EQ(iVirus, 2);
}

TEST(RPJobTurn, DifferentIntervalsAndAChangedIntervalTakeEffect) {
    plclock::ScopedTestClock clock;
    clock.Fix(1'600'000'000'000'000'000);
    WORD wSpam = 23, wVirus = 29;
    int iSpam = 0, iVirus = 0;
    CVH_RP_JobTurn turn;
    turn.Add(&wSpam, [&] { ++iSpam; });
    turn.Add(&wVirus, [&] { ++iVirus; });
    turn.Run();
    clock.Advance(23s);
    turn.Run();
    EXPECT_EQ(iSpam, 1);
    EXPECT_EQ(iVirus, 0);
    clock.Advance(6s);
    turn.Run();
    EXPECT_EQ(iVirus, 1);
    wVirus = 0; // every turn
    turn.Run();
    turn.Run();
    EXPECT_EQ(iVirus, 3);
}

} // namespace
