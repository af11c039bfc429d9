// The current time, the time constants, and comparing and moving time stamps.
#include "notesrt/ostime.h"

#include "plclock.h"
#include "time_value.h"

#include <climits>

using namespace notesrt::timevalue;

void OSCurrentTIMEDATE(TIMEDATE* retTime) {
    if (retTime == nullptr) {
        return;
    }
    // The platform clock, so that tests can move the time instead of waiting for it.
    int64_t nanos = plclock::NowUnixNanos();
    *retTime = Make(FromUnixSeconds(nanos / 1000000000) + uint64_t((nanos % 1000000000) / 10000000));
}

void TimeConstant(WORD type, TIMEDATE* retTime) {
    if (retTime == nullptr) {
        return;
    }
    switch (type) {
    case TIMEDATE_MAXIMUM:
        *retTime = Make(kMaximum);
        break;
    case TIMEDATE_WILDCARD:
        *retTime = Make(kWildcard);
        break;
    default:
        *retTime = Make(0);
        break;
    }
}

int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
    uint64_t a = Get(*t1), b = Get(*t2);
    return a < b ? -1 : a > b ? 1 : 0;
}

LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
    uint64_t a = Get(*t1), b = Get(*t2);
    // Hundredths to whole seconds, towards zero, without overflowing the signed range.
    int64_t seconds = a >= b ? int64_t((a - b) / 100) : -int64_t((b - a) / 100);
    return LONG(seconds > INT_MAX ? INT_MAX : seconds < INT_MIN ? INT_MIN : seconds);
}

void TimeDateAdjust(TIMEDATE* time, LONG seconds) {
    if (time == nullptr) {
        return;
    }
    uint64_t v = Get(*time);
    if (v == kWildcard) {
        return;
    }
    int64_t delta = int64_t(seconds) * 100;
    if (delta < 0) {
        v = uint64_t(-delta) > v ? 0 : v - uint64_t(-delta);
    } else {
        v = (v > kMaximum || uint64_t(delta) > kMaximum - v) ? kMaximum : v + uint64_t(delta);
    }
    *time = Make(v);
}
