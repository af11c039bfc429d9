// A second wizard finds the first by its named event and signals it; the first is told each time.
#include "settingsxfer/wizard/SingleInstance.h"
#include "testsupport/temp_dir.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace {

TEST(SingleInstance, ASecondInstanceSignalsTheFirst) {
    testsupport::TempDir root("eiwizsingle");
    ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    eiwizard::SingleInstance first(eiwizard::kInstanceName);
    ASSERT_TRUE(first.First());
    std::mutex m;
    std::condition_variable cv;
    int signalled = 0;
    first.Watch([&] {
        std::lock_guard<std::mutex> lock(m);
        ++signalled;
        cv.notify_all();
    });
    for (int n = 1; n <= 2; ++n) {
        eiwizard::SingleInstance second(eiwizard::kInstanceName);
        EXPECT_FALSE(second.First());
        std::unique_lock<std::mutex> lock(m);
        // The limit only keeps a broken run from hanging.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return signalled == n; }));
    }
}

} // namespace
