// lqhost's settings under the log service's registry key, and the rules of its queue that depend
// on them: how long a caller that adds to a long queue is held, and the repair of lost unlocks.
#pragma once
#include "logserver/retention.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace logserver {

inline constexpr char kLogDbKey[] = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

struct LogDbSettings {
    std::string defaultDatabase;
    uint32_t callLimit = 2000;
    uint32_t queueSize = 2000;
    ExchangeKeepSettings exchangeKeep;
    uint32_t debugKeepDays = 2, debugKeepHours = 0, debugKeepMinutes = 0;
};

// Missing or unreadable numbers take their defaults; a text that is no REG_SZ is empty.
LogDbSettings ReadLogDbSettings();

// The caller's sleep after adding to a queue of `queued` objects: the square of the excess over
// the queue size in milliseconds, at most 500.
uint32_t BackPressureMs(size_t queued, uint32_t queueSize);

// The unlock messages of the main thread: each one posted gives back one life lock; a message
// found missing is made good by the next one.
class UnlockBook {
  public:
    uint32_t Post() { return ++posted_; }
    // The life locks to give back for the message of this number; lost is set when one before it
    // never arrived.
    uint32_t Handle(uint32_t sequence, bool& lost);
    uint32_t Unlocks() const { return unlocks_; }

  private:
    uint32_t posted_ = 0;
    uint32_t handled_ = 0;
    uint32_t unlocks_ = 0;
};

} // namespace logserver
