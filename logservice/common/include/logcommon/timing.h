// The waits of the log service in one place.  TALVEX_LOG_WAIT_DIVISOR (a whole number, read at
// each call) divides every wait, so tests run them in milliseconds.
#pragma once
#include <cstdint>

namespace logcommon {

// What the installer's CreateDatabase action waits before it creates the database.
inline constexpr uint32_t kCreateDatabaseWaitMs = 60000;

// How long the log server keeps an unused connection to DaoWriter.
inline constexpr uint32_t kRemoteIdleMs = 60000;
// The calls one connection to DaoWriter serves before it is replaced.
inline constexpr uint32_t kDefaultCallLimit = 2000;

// `ms` divided by the divisor of the environment (at least 1; an unset or bad value leaves it).
uint32_t ScaledWait(uint32_t ms);

} // namespace logcommon
