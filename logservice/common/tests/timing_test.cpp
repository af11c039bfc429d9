/*
 * Checks how the divisor in the environment scales a wait: 1000 turns 60000 into 60, 120000 rounds
 * down to 0, and a missing, empty, zero or non-numeric one leaves 60000.
 */
#include "logcommon/timing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(LogTiming, TheDivisorShortensEveryWaitAndABadOneIsIgnored) {
    struct Case {
        const char* divisor;
        uint32_t expected;
    };
    for (const Case& c : {Case{nullptr, 60000}, Case{"", 60000}, Case{"1000", 60}, Case{"0", 60000},
                          Case{"x5", 60000}, Case{"120000", 0}}) {
        if (c.divisor == nullptr) {
            unsetenv("TALVEX_LOG_WAIT_DIVISOR");
        } else {
            setenv("TALVEX_LOG_WAIT_DIVISOR", c.divisor, 1);
        }
        EXPECT_EQ(logcommon::ScaledWait(logcommon::kCreateDatabaseWaitMs), c.expected) << c.divisor;
    }
    // Later tests in the process must not inherit the last divisor.
    unsetenv("TALVEX_LOG_WAIT_DIVISOR");
}

} // namespace
