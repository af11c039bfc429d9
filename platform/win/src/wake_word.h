// The instance's wake word: a futex counter in a shared segment that every signal of a waitable
// object bumps, so that one wait can cover objects of several kinds and processes.
#pragma once
#include <cstdint>

namespace winrt {

// The value to wait from: read it before looking at the objects, then sleep while it is unchanged.
uint32_t WakeSnapshot();
// Sleeps until the word moves on from seen or milliseconds pass (INFINITE: no limit).
void WakeWait(uint32_t seen, uint32_t milliseconds);
// Wakes every waiter of the instance: called after a state change that a wait may be after.
void WakeAll();

} // namespace winrt
