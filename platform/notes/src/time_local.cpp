// Time stamps as calendar fields in the process's time zone, and moves by local days and minutes.
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"

#include "time_value.h"

#include <ctime>

using namespace notesrt::timevalue;

namespace {

// Converts time stamps, counted in hundredths of a second, to calendar fields of the process's
// time zone and back. The way out asks the C library; the way back computes the wall-clock reading
// as if it were UTC and then looks for an instant whose offset makes it show that reading.
// TimeDateAdjustLocal runs both in turn to move by days, and adds minutes to the stamp itself. The
// BOOL functions return TRUE on failure.
constexpr int64_t kDaySeconds = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date (any month and day; they carry over).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Months outside 1 to 12 move the year: month 14 becomes February of the next year and month 0
    // December of the year before.
    year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01 this gives
    // year 1969, day of year 306 and 135080 days into era 4; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool Local(int64_t unixSeconds, tm* out) {
    const time_t t = static_cast<time_t>(unixSeconds);
    return localtime_r(&t, out) != nullptr;
}

long OffsetAt(int64_t unixSeconds) {
    tm local;
    return Local(unixSeconds, &local) ? local.tm_gmtoff : 0;
}

bool InRange(int64_t unixSeconds) {
    // Checks whole seconds; the callers test against kMaximum again once the hundredths are added.
    return unixSeconds >= -kUnixEpochSeconds && unixSeconds <= UnixSeconds(kMaximum);
}

} // namespace

BOOL TimeGMToLocal(TIME* time) {
    if (time == nullptr)
        return TRUE;
    const uint64_t v = Get(time->GM);
    if (v > kMaximum)
        return TRUE;
    tm local;
    if (!Local(UnixSeconds(v), &local))
        return TRUE;
    time->year = local.tm_year + 1900;
    time->month = local.tm_mon + 1;
    time->day = local.tm_mday;
    time->weekday = local.tm_wday + 1;
    time->hour = local.tm_hour;
    time->minute = local.tm_min;
    time->second = local.tm_sec;
    time->hundredth = static_cast<int>(v % 100);
    time->dst = local.tm_isdst > 0 ? 1 : 0;
    // Takes the summer hour out, so zone is the standard offset in hours, counted positive west of
    // Greenwich: an offset of 7200 with dst set gives -1.
    const long standard = local.tm_gmtoff - (time->dst ? 3600 : 0);
    time->zone = static_cast<int>(-standard / 3600);
    return FALSE;
}

BOOL TimeLocalToGM(TIME* time) {
    if (time == nullptr)
        return TRUE;
    int64_t hundredths = time->hundredth;
    // Rounds down, so the remainder lies in 0 to 99: 150 carries 1 and leaves 50, -1 carries -1
    // and leaves 99.
    int64_t carry = hundredths >= 0 ? hundredths / 100 : -((99 - hundredths) / 100);
    hundredths -= carry * 100;
    // The wall-clock reading as seconds of a UTC calendar, then the UTC instants that show it.
    const int64_t wall = DaysFromCivil(time->year, time->month, time->day) * kDaySeconds +
                         int64_t(time->hour) * 3600 + int64_t(time->minute) * 60 + time->second + carry;
    // A day of margin on both sides keeps the instants probed below within the range.
    if (!InRange(wall - kDaySeconds) || !InRange(wall + kDaySeconds))
        return TRUE;
    // Fields that came from TimeGMToLocal carry their offset: when the reading has that offset, it is
    // the answer (a reading shown twice then is the one the dst flag names).
    const long guess = -long(time->zone) * 3600 + (time->dst ? 3600 : 0);
    tm local;
    if (Local(wall - guess, &local) && local.tm_gmtoff == guess && (local.tm_isdst > 0) == (time->dst != 0)) {
        const int64_t v = int64_t(FromUnixSeconds(wall - guess)) + hundredths;
        if (v < 0 || uint64_t(v) > kMaximum)
            return TRUE;
        time->GM = Make(uint64_t(v));
        time->year = local.tm_year + 1900;
        time->month = local.tm_mon + 1;
        time->day = local.tm_mday;
        time->weekday = local.tm_wday + 1;
        time->hour = local.tm_hour;
        time->minute = local.tm_min;
        time->second = local.tm_sec;
        time->hundredth = static_cast<int>(hundredths);
        return FALSE;
    }
    // The offsets in force a day before, at and a day after the reading cover a clock change near
    // it. A candidate counts when its own offset is the one used to compute it.
    const long before = OffsetAt(wall - kDaySeconds);
    const long offsets[] = {before, OffsetAt(wall), OffsetAt(wall + kDaySeconds)};
    int64_t found[3];
    int nFound = 0;
    for (long offset : offsets) {
        const int64_t candidate = wall - offset;
        if (OffsetAt(candidate) != offset)
            continue;
        bool bKnown = false;
        // The three offsets are often equal, and the same instant must not count as two readings.
        for (int i = 0; i < nFound; ++i)
            bKnown = bKnown || found[i] == candidate;
        if (!bKnown)
            found[nFound++] = candidate;
    }
    // With +1 changing to +2 at 02:00, a reading of 02:30 becomes 01:30 UTC, which shows as 03:30.
    int64_t chosen = wall - before; // skipped by a change: read with the offset before it
    if (nFound == 1) {
        chosen = found[0];
    } else if (nFound > 1) {
        int64_t earlier = found[0], later = found[0];
        for (int i = 1; i < nFound; ++i) {
            earlier = found[i] < earlier ? found[i] : earlier;
            later = found[i] > later ? found[i] : later;
        }
        tm local;
        const bool bEarlierIsSummer = Local(earlier, &local) && local.tm_isdst > 0;
        // When clocks go back from +2 to +1, 02:30 is both 00:30 and 01:30 UTC; the dst flag picks
        // the first, and without it the later one is taken.
        chosen = time->dst && bEarlierIsSummer ? earlier : later;
    }
    if (!InRange(chosen))
        return TRUE;
    const uint64_t v = FromUnixSeconds(chosen) + uint64_t(hundredths);
    if (v > kMaximum)
        return TRUE;
    time->GM = Make(v);
    // Rewrites the fields from the chosen instant, so carried-over days or months, the zone and
    // the dst flag come back normalised.
    return TimeGMToLocal(time);
}

STATUS TimeDateAdjustLocal(TIMEDATE* time, LONG minutes, LONG days) {
    if (time == nullptr)
        return ERR_TIME_CONV;
    TIME fields{};
    fields.GM = *time;
    if (TimeGMToLocal(&fields))
        return ERR_TIME_CONV;
    // Days move the calendar date and keep the clock reading, even across a change of offset;
    // minutes are elapsed time, 6000 hundredths each, and are added afterwards. The caller's stamp
    // is written only when both moves succeed.
    if (days != 0) {
        fields.day += days;
        if (TimeLocalToGM(&fields))
            return ERR_TIME_CONV;
    }
    const int64_t moved = int64_t(Get(fields.GM)) + int64_t(minutes) * 6000;
    if (moved < 0 || uint64_t(moved) > kMaximum)
        return ERR_TIME_CONV;
    *time = Make(uint64_t(moved));
    return NOERROR;
}
