// The add-in timers on a moved clock: one timer per interval, restarted by each TRUE.
#include "notesrt/addin.h"
#include "plclock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The timers are process-wide: each test uses intervals of its own.
TEST(AddInTimer, AnswersOnceEachIntervalHasPassedSinceItsLastTrue) {
    plclock::ScopedTestClock clock;
    clock.Fix(1'000'000'000'000'000'000);
    EXPECT_FALSE(AddInSecondsHaveElapsed(101)); // starts the timer
    clock.Advance(100s);
    EXPECT_FALSE(AddInSecondsHaveElapsed(101));
    clock.Advance(1s);
    EXPECT_TRUE(AddInSecondsHaveElapsed(101));
    EXPECT_FALSE(AddInSecondsHaveElapsed(101)); // restarted by the TRUE
    clock.Advance(250s);
    EXPECT_TRUE(AddInSecondsHaveElapsed(101)); // a late ask answers once, not once per interval missed
    EXPECT_FALSE(AddInSecondsHaveElapsed(101));
}

TEST(AddInTimer, EqualIntervalsAskedInOneTurnDoNotStarveEachOther) {
    plclock::ScopedTestClock clock;
    clock.Fix(2'000'000'000'000'000'000);
    EXPECT_FALSE(AddInSecondsHaveElapsed(210));
    EXPECT_FALSE(AddInSecondsHaveElapsed(220));
    clock.Advance(210s);
    EXPECT_TRUE(AddInSecondsHaveElapsed(210));
    EXPECT_FALSE(AddInSecondsHaveElapsed(220)); // its own timer: not yet
    clock.Advance(10s);
    EXPECT_TRUE(AddInSecondsHaveElapsed(220));
    EXPECT_FALSE(AddInSecondsHaveElapsed(210)); // the other interval's TRUE left this one alone
}

TEST(AddInTimer, ZeroIsAlwaysPassedAndAClockSetBackRestarts) {
    plclock::ScopedTestClock clock;
    clock.Fix(3'000'000'000'000'000'000);
    EXPECT_TRUE(AddInSecondsHaveElapsed(0));
    EXPECT_TRUE(AddInSecondsHaveElapsed(0));
    EXPECT_FALSE(AddInSecondsHaveElapsed(330));
    clock.Fix(2'900'000'000'000'000'000);
    EXPECT_FALSE(AddInSecondsHaveElapsed(330));
    clock.Advance(329s);
    EXPECT_FALSE(AddInSecondsHaveElapsed(330));
    clock.Advance(1s);
    EXPECT_TRUE(AddInSecondsHaveElapsed(330));
}

} // namespace
