// Test helper: a wait for a condition, checked every few milliseconds up to a generous limit, in
// place of a fixed sleep.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether the condition held before the limit ran out (it is checked once more at the end).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(every);
    }
    return condition();
}

} // namespace testsupport
