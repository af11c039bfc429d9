// The poll interval from its registry value, and the waits shortened for tests.
#include <gtest/gtest.h>
#include <cstdlib>
#include "outbreak/service/ObTiming.h"

namespace {

// Each ObServiceTiming call is expected to take the divisor from the environment afresh, so every
// part sets or clears it first. An inherited value would otherwise scale the defaults.
TEST(ObTimingTest, ThePollIntervalIsClampedAndDefaultsTo20Seconds) {
    ::unsetenv("TALVEX_OUTBREAK_TIME_DIVISOR");
    ObTiming timing = ObServiceTiming();
    struct Case {
        std::optional<DWORD> value;
        // The result stays within 10000 to 3600000 ms. A stored 0 is a value and is raised to
        // 10000; only an absent one gives 20000.
        DWORD expected;
    } cases[] = {{5000u, 10000}, {4000000u, 3600000}, {std::nullopt, 20000}, {0u, 10000}, {45000u, 45000}};
    for (const Case& c : cases)
        EXPECT_EQ(timing.PollInterval(c.value), c.expected);
    EXPECT_EQ(timing.saveEvery, 1800000u);
    EXPECT_EQ(timing.promptGap, 300000u);

    ::setenv("TALVEX_OUTBREAK_TIME_DIVISOR", "600", 1);
    // Every wait is divided by 600 in whole numbers: 1800000 gives 3000, 300000 gives 500, and
    // 20000 gives 33 with the rest dropped.
    ObTiming quick = ObServiceTiming();
    EXPECT_EQ(quick.saveEvery, 3000u);
    EXPECT_EQ(quick.promptGap, 500u);
    EXPECT_EQ(quick.PollInterval(std::nullopt), 33u);
    EXPECT_EQ(quick.minute, 100u);
    ::setenv("TALVEX_OUTBREAK_TIME_DIVISOR", "10x", 1);
    // Reading only the leading digits of "10x" would divide by 10 and give 180000.
    EXPECT_EQ(ObServiceTiming().saveEvery, 1800000u) << "not a number: the waits stay";
    ::unsetenv("TALVEX_OUTBREAK_TIME_DIVISOR");
}

} // namespace
