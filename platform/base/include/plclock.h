// The wall clock of every stand-in runtime call that reads the time.  Tests move it (forward by a
// time-out, or fixed at one instant) instead of waiting; the default is the system clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace plclock {

// Nanoseconds since 1970-01-01 UTC: the system clock, moved by the test offset, or the fixed instant.
int64_t NowUnixNanos();

// Test control, process-wide (one shared library, so that every module of a process reads the same
// clock).  An offset is added to the system clock; a fixed instant stops it there.
void SetTestOffset(std::chrono::nanoseconds offset);
void AdvanceTestClock(std::chrono::nanoseconds by);
void SetTestFixed(int64_t unixNanos);
void ResetTestClock();
// The clock runs on from this instant (an offset to the system clock).
void SetTestNow(int64_t unixNanos);

// One clock for every process of an instance: a file in the instance's runtime directory that a
// test makes before it starts the processes.  A process that attaches reads it, and the controls
// above move it for all of them, while they run.  Without the file, attaching does nothing.
inline constexpr const char kInstanceClockFile[] = "testclock";
// Makes the file (the system time, unmoved) unless it exists, and attaches; false on failure.
bool CreateInstanceClock(const std::string& runtimeDir);
// Follows the instance's clock when the file exists; true when attached.
bool AttachInstanceClock(const std::string& runtimeDir);
// Back to this process's own clock.
void DetachInstanceClock();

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
