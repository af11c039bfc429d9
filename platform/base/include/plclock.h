// The wall clock of every stand-in runtime call that reads the time.  Tests move it (forward by a
// time-out, or fixed at one instant) instead of waiting; the default is the system clock.
#pragma once
#include <chrono>
#include <cstdint>

namespace plclock {

// Nanoseconds since 1970-01-01 UTC: the system clock, moved by the test offset, or the fixed instant.
int64_t NowUnixNanos();

// Test control, process-wide (one shared library, so that every module of a process reads the same
// clock).  An offset is added to the system clock; a fixed instant stops it there.
void SetTestOffset(std::chrono::nanoseconds offset);
void AdvanceTestClock(std::chrono::nanoseconds by);
void SetTestFixed(int64_t unixNanos);
void ResetTestClock();

// Moves the clock for the life of a test scope and puts it back after.
class ScopedTestClock {
  public:
    ScopedTestClock() { ResetTestClock(); }
    ~ScopedTestClock() { ResetTestClock(); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    void Advance(std::chrono::nanoseconds by) { AdvanceTestClock(by); }
    void Fix(int64_t unixNanos) { SetTestFixed(unixNanos); }
};

} // namespace plclock
