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

// lqhost: its queue thread's start, its timer, its summaries, its exchange-log retention gate, the
// logging object's reloads of the trace level and filter, and its wait for the queue thread at the end.
inline constexpr uint32_t kQueueStartMs = 20000;
inline constexpr uint32_t kQueueTimerMs = 2000;
inline constexpr uint32_t kQueueInformationMs = 15000;
inline constexpr uint32_t kDumpClientsMs = 120000;
inline constexpr uint32_t kExchangeRetentionMs = 300000;
inline constexpr uint32_t kTraceLevelReadMs = 60000;
inline constexpr uint32_t kTraceFilterReloadMs = 1800000;
inline constexpr uint32_t kQueueThreadEndMs = 5000;
// KVGLgPip: how long a connection retries a record while lqhost cannot be reached, and how often.
inline constexpr uint32_t kReconnectLimitMs = 60000;
inline constexpr uint32_t kReconnectRetryMs = 1000;

// `ms` divided by the divisor of the environment (at least 1; an unset or bad value leaves it).
uint32_t ScaledWait(uint32_t ms);

} // namespace logcommon
