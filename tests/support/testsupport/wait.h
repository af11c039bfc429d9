// Waiting in tests for a condition that another process brings about, such as a document written or
// a note gone, where no console line tells of it.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether the condition came to hold within the time-out; it is tested again every millisecond.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
