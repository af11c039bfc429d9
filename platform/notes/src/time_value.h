// TIMEDATE as a 64-bit count of hundredths since 1601-01-01 UTC, and its link to Unix time.
#pragma once
#include "notesrt/global.h"

#include <cstdint>

namespace notesrt::timevalue {

// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kUnixEpochSeconds = 11644473600LL;
// 9999-12-31 23:59:59.99 UTC.
inline constexpr uint64_t kMaximum = (kUnixEpochSeconds + 253402300799LL) * 100 + 99;
inline constexpr uint64_t kWildcard = ~uint64_t(0);

inline uint64_t Get(const TIMEDATE& t) {
    return uint64_t(t.Innards[1]) << 32 | t.Innards[0];
}
inline TIMEDATE Make(uint64_t v) {
    return TIMEDATE{{DWORD(v), DWORD(v >> 32)}};
}

inline int64_t UnixSeconds(uint64_t v) {
    return int64_t(v / 100) - kUnixEpochSeconds;
}
inline uint64_t FromUnixSeconds(int64_t seconds) {
    return uint64_t(seconds + kUnixEpochSeconds) * 100;
}

} // namespace notesrt::timevalue
