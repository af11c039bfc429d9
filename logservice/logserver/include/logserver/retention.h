// The exchange-log retention that lqhost's queue thread runs when its queue is empty: by age when
// all three keep values are set, else by a row limit.
#pragma once
#include "logserver/db_manager.h"

#include <cstdint>
#include <optional>

namespace logserver {

struct ExchangeKeepSettings {
    std::optional<uint32_t> keepDays, keepHours, keepMinutes; // AppKeepDays, AppKeepHours, AppKeepMinutes
    uint32_t maxRecords = 1000;                               // MaxAppRecords
};

// The server time before which exchange rows go, or none when nothing is to be deleted.  now: a
// date.  The row limit keeps the newest rows by server time and deletes at most the excess.
std::optional<double> ExchangeCutOff(DBManager& manager, const ExchangeKeepSettings& settings, double now);

// Runs the retention on the default database; S_OK when nothing was to be deleted.
HRESULT RunExchangeRetention(DBManager& manager, const ExchangeKeepSettings& settings, double now);

// The trace retention runs at most once a minute when minutes are kept, else once an hour when
// hours are, else once a day.
uint32_t TraceRetentionPeriodSeconds(uint32_t keepHours, uint32_t keepMinutes);

// Deletes the trace rows of the default database older than the keep period before now (a date).
HRESULT RunTraceRetention(DBManager& manager, uint32_t keepDays, uint32_t keepHours, uint32_t keepMinutes,
                          double now);

} // namespace logserver
