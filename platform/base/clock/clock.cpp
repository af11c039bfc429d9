// The injectable wall clock: an atomic offset, or a fixed instant, over CLOCK_REALTIME; kept in the
// process, or in a file mapped by every process of an instance.
#include "plclock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace plclock {
namespace {

struct State {
    std::atomic<int64_t> offset;
    std::atomic<int64_t> fixedAt;
    std::atomic<int64_t> fixed; // 0 or 1; 64 bits, so that the record has no padding
};
static_assert(sizeof(State) == 24);
static_assert(std::atomic<int64_t>::is_always_lock_free, "shared between processes");

State g_local{};
std::atomic<State*> g_state{&g_local};

State& Current() {
    return *g_state.load(std::memory_order_acquire);
}

int64_t SystemNanos() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int64_t NowUnixNanos() {
    State& s = Current();
    if (s.fixed.load(std::memory_order_acquire) != 0)
        return s.fixedAt.load(std::memory_order_relaxed) + s.offset.load(std::memory_order_relaxed);
    return SystemNanos() + s.offset.load(std::memory_order_relaxed);
}

void SetTestOffset(std::chrono::nanoseconds offset) {
    Current().offset.store(offset.count(), std::memory_order_relaxed);
}

void AdvanceTestClock(std::chrono::nanoseconds by) {
    Current().offset.fetch_add(by.count(), std::memory_order_relaxed);
}

void SetTestFixed(int64_t unixNanos) {
    State& s = Current();
    s.offset.store(0, std::memory_order_relaxed);
    s.fixedAt.store(unixNanos, std::memory_order_relaxed);
    s.fixed.store(1, std::memory_order_release);
}

void ResetTestClock() {
    State& s = Current();
    s.fixed.store(0, std::memory_order_release);
    s.offset.store(0, std::memory_order_relaxed);
}

bool JoinSharedClock(const std::string& path, bool create) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
    if (fd < 0)
        return false;
    // A new file reads as zeros: the system clock, unmoved.
    bool ok = ftruncate(fd, sizeof(State)) == 0 || !create;
    void* map = ok ? mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED)
        return false;
    g_state.store(static_cast<State*>(map), std::memory_order_release);
    return true;
}

void LeaveSharedClock() {
    g_state.store(&g_local, std::memory_order_release);
}

} // namespace plclock
