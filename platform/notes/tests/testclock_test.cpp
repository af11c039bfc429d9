// The test clock of an instance: one time for every process on it, moved while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include "plclock.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

namespace {

using namespace std::chrono_literals;

const std::string kChild = std::string(TALVEX_TEST_BIN_DIR) + "/notesrt_child_clock";

long long Ask(testsupport::ChildProcess& child) {
    EXPECT_TRUE(child.Send("now"));
    const std::string line = child.ReadLine();
    return line.empty() ? -1 : std::stoll(line);
}

TEST(InstanceClock, EveryProcessOfTheInstanceReadsTheTimeTheTestSets) {
    testsupport::TempInstance instance;
    testsupport::ChildProcess before(kChild, {instance.iniArg()});
    ASSERT_GT(Ask(before), 0) << "it runs on the instance before the clock is made";
    ASSERT_TRUE(plclock::CreateInstanceClock(instance.dataDir() + "/.rt"));
    plclock::SetTestFixed(2'000'000'000LL * 1'000'000'000);
    testsupport::ChildProcess first(kChild, {instance.iniArg()});
    testsupport::ChildProcess second(kChild, {instance.iniArg()});
    EXPECT_EQ(Ask(first), 2'000'000'000);
    EXPECT_EQ(Ask(second), 2'000'000'000);
    // Moved while they run.
    plclock::AdvanceTestClock(90s);
    EXPECT_EQ(Ask(first), 2'000'000'090);
    EXPECT_EQ(Ask(second), 2'000'000'090);
    // Running on from an instant.
    plclock::SetTestNow(1'900'000'000LL * 1'000'000'000);
    const long long running = Ask(first);
    EXPECT_GE(running, 1'900'000'000);
    EXPECT_LT(running, 1'900'000'060);
    // A process that started on the instance before the clock was made keeps its own.
    EXPECT_LT(std::llabs(Ask(before) - static_cast<long long>(time(nullptr))), 60);
    plclock::ResetTestClock();
    EXPECT_LT(std::llabs(Ask(second) - static_cast<long long>(time(nullptr))), 60);
}

TEST(InstanceClock, AnInstanceWithoutTheFileHasTheProcessesOwnClock) {
    testsupport::TempInstance instance;
    EXPECT_FALSE(plclock::AttachInstanceClock(instance.dataDir() + "/.rt"));
    plclock::ScopedTestClock clock;
    clock.Fix(1'000'000'000LL * 1'000'000'000);
    testsupport::ChildProcess child(kChild, {instance.iniArg()});
    EXPECT_LT(std::llabs(Ask(child) - static_cast<long long>(time(nullptr))), 60)
        << "the test's clock is its own";
}

} // namespace
