// The add-in timers: one per interval, so that two jobs asking in the same turn with different or
// equal intervals each get their answer.  The runtime's clock drives them, so tests move it.
#include "notesrt/addin.h"

#include "plclock.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace {

class IntervalTimers {
  public:
    bool Elapsed(DWORD seconds) {
        const int64_t now = plclock::NowUnixNanos();
        std::lock_guard lock(m_mutex);
        auto [it, started] = m_lastTrue.try_emplace(seconds, now);
        if (started && seconds != 0)
            return false;
        const int64_t interval = static_cast<int64_t>(seconds) * 1'000'000'000;
        // A clock set back restarts the timer rather than holding it for the difference.
        if (now < it->second) {
            it->second = now;
            return false;
        }
        if (now - it->second < interval)
            return false;
        it->second = now;
        return true;
    }

  private:
    std::mutex m_mutex;
    std::map<DWORD, int64_t> m_lastTrue; // interval in seconds -> when it last answered TRUE
};

IntervalTimers& Timers() {
    static IntervalTimers* timers = new IntervalTimers; // lives as long as the process
    return *timers;
}

} // namespace

BOOL AddInSecondsHaveElapsed(DWORD seconds) {
    return Timers().Elapsed(seconds) ? TRUE : FALSE;
}
