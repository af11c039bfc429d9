// The injectable wall clock: an atomic offset, or a fixed instant, over CLOCK_REALTIME.
#include "plclock.h"

#include <atomic>
#include <ctime>

namespace plclock {
namespace {

std::atomic<int64_t> g_offset{0};
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedAt{0};

int64_t SystemNanos() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int64_t NowUnixNanos() {
    if (g_fixed.load(std::memory_order_acquire))
        return g_fixedAt.load(std::memory_order_relaxed) + g_offset.load(std::memory_order_relaxed);
    return SystemNanos() + g_offset.load(std::memory_order_relaxed);
}

void SetTestOffset(std::chrono::nanoseconds offset) {
    g_offset.store(offset.count(), std::memory_order_relaxed);
}

void AdvanceTestClock(std::chrono::nanoseconds by) {
    g_offset.fetch_add(by.count(), std::memory_order_relaxed);
}

void SetTestFixed(int64_t unixNanos) {
    g_offset.store(0, std::memory_order_relaxed);
    g_fixedAt.store(unixNanos, std::memory_order_relaxed);
    g_fixed.store(true, std::memory_order_release);
}

void ResetTestClock() {
    g_fixed.store(false, std::memory_order_release);
    g_offset.store(0, std::memory_order_relaxed);
}

} // namespace plclock
