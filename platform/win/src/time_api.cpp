// System and local time, FILETIME conversions and file times.
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include "file_attributes.h"
#include "file_path.h"
#include "plclock.h"
#include "winrt/fileapi.h"
#include "winrt/timeapi.h"

namespace {

// FILETIME counts 100-nanosecond ticks, so one second is ten million and one millisecond is
// 10,000.
constexpr int64_t kTicksPerSecond = 10000000;
// Seconds between 1601-01-01, where FILETIME starts, and 1970-01-01, where Unix time starts. It is
// added on the way to ticks and subtracted on the way back.
constexpr int64_t kSecondsFrom1601 = 11644473600LL;
// 30827-12-31 23:59:59.999 in ticks, the last instant SYSTEMTIME holds.
constexpr int64_t kLastTick = 0x7FFF35F4F06C7FFFLL;

// Joins the two halves as unsigned and then reinterprets them as signed, so a FILETIME with its
// top bit set comes out negative. FileTimeToSystemTime relies on this to reject such values with a
// plain test for less than zero.
int64_t Ticks(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks) {
    uint64_t u = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Division rounds toward zero in C++, so a negative year is shifted first to get the floor.
    // That keeps yoe within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, with March 1 as 0. The 153/5 slope follows the 31 and 30 day
    // months from March on; January 1 gives (153 * 10 + 2) / 5 = 306.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For that date era is 4 and doe is 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far so that dividing by 365 gives the year. The last
    // term matters on the final day of an era: for doe 146096 it makes 145999 / 365 = 399, where
    // 146000 would spill into year 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be within 1 to 12, as it indexes the table; TicksOf tests it before
// calling.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Ticks since 1601 of a broken-down time; false for a date that does not exist.
bool TicksOf(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms,
             int64_t* ticks) {
    // The order matters, since the month is checked before DaysInMonth uses it. The lower year
    // bound keeps the ticks from going negative, and the upper one is the last year SYSTEMTIME
    // holds.
    if (y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59 || ms > 999)
        return false;
    int64_t seconds = (DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) + kSecondsFrom1601;
    *ticks = seconds * kTicksPerSecond + int64_t{ms} * 10000;
    return true;
}

// Splits ticks since 1601 into calendar fields. The ticks must not be negative, because the
// divisions and the millisecond remainder assume it.
void SystemTimeOf(int64_t ticks, SYSTEMTIME* st) {
    int64_t seconds = ticks / kTicksPerSecond - kSecondsFrom1601;
    // Rounds down, so instants before 1970 land on the right day: second -1 gives day -1 and rest
    // 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // For days before 1970 the remainder can be as low as -6, and adding 11 keeps the sum
    // positive. Day 0 gives 11 % 7 = 4, Thursday with Sunday as 0.
    st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    st->wHour = static_cast<WORD>(rest / 3600);
    st->wMinute = static_cast<WORD>(rest / 60 % 60);
    st->wSecond = static_cast<WORD>(rest % 60);
    st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
}

int64_t NowTicks() {
    return plclock::NowUnixNanos() / 100 + kSecondsFrom1601 * kTicksPerSecond;
}

// The offset of local time from UTC at the UTC instant `unixSeconds`, in seconds.
int64_t LocalOffsetAt(int64_t unixSeconds) {
    // tm_gmtoff is positive east of Greenwich and includes daylight saving time in force at that
    // instant. If the conversion fails, local time is taken to be UTC.
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm local;
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// Sets the error and yields false, so callers can reject their arguments in a single return
// statement.
bool Invalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

} // namespace

void GetSystemTime(LPSYSTEMTIME time) {
    if (time)
        SystemTimeOf(NowTicks(), time);
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time)
        return;
    // The clock is read once, so the offset and the time shown belong to the same instant.
    int64_t ticks = NowTicks();
    SystemTimeOf(ticks + LocalOffsetAt(ticks / kTicksPerSecond - kSecondsFrom1601) * kTicksPerSecond, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time)
        *time = FromTicks(NowTicks());
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime || Ticks(*fileTime) < 0 || Ticks(*fileTime) > kLastTick)
        return Invalid();
    SystemTimeOf(Ticks(*fileTime), systemTime);
    return TRUE;
}

// wDayOfWeek is not looked at. On failure fileTime is left as it was.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
    int64_t ticks = 0;
    if (!st || !fileTime ||
        !TicksOf(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond, st->wMilliseconds,
                 &ticks))
        return Invalid();
    *fileTime = FromTicks(ticks);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    if (!fileTime || !localFileTime)
        return Invalid();
    int64_t ticks = Ticks(*fileTime);
    // The offset is the one in force at the given instant, not at the present moment, so a summer
    // time is converted with the summer offset whatever the season is now.
    int64_t local = ticks + LocalOffsetAt(ticks / kTicksPerSecond - kSecondsFrom1601) * kTicksPerSecond;
    if (local < 0)
        return Invalid();
    *localFileTime = FromTicks(local);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    if (!localFileTime || !fileTime)
        return Invalid();
    int64_t local = Ticks(*localFileTime);
    // Reads the local time as if it were UTC, which is off by the zone's offset.
    int64_t guess = local / kTicksPerSecond - kSecondsFrom1601;
    // The offset of the instant the local time names: take it at the guess, then once more at the
    // corrected instant, which settles it but for the hour a clock change repeats or skips.
    int64_t offset = LocalOffsetAt(guess);
    // Example for New York on the day clocks go forward at 07:00 UTC: local 03:30 first finds -5
    // hours, then the instant 08:30 UTC finds -4 hours, and the result is the correct 07:30 UTC.
    offset = LocalOffsetAt(guess - offset);
    int64_t ticks = local - offset * kTicksPerSecond;
    if (ticks < 0)
        return Invalid();
    *fileTime = FromTicks(ticks);
    return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, LPWORD dosDate, LPWORD dosTime) {
    SYSTEMTIME st;
    // The DOS date has seven bits for the year since 1980, hence 1980 to 2107. The time counts
    // seconds in twos, so an odd second is rounded down. For example, 2024-03-15 packs to 44 << 9
    // | 3 << 5 | 15 = 0x586F.
    if (!fileTime || !dosDate || !dosTime || !FileTimeToSystemTime(fileTime, &st) || st.wYear < 1980 ||
        st.wYear > 2107)
        return Invalid();
    *dosDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *dosTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime) {
    int64_t ticks = 0;
    // The bit fields can hold values no date has, such as month 0 or 15, hour 31 or second 62.
    // TicksOf turns those down, so they need no test here.
    if (!fileTime || !TicksOf(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31, dosTime >> 11,
                              (dosTime >> 5) & 63, (dosTime & 31) * 2, 0, &ticks))
        return Invalid();
    *fileTime = FromTicks(ticks);
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    int fd = WinRtFileDescriptor(file);
    struct stat st;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fstat(fd, &st) != 0) {
        SetLastError(winrt::path::ErrorFromErrno(errno));
        return FALSE;
    }
    // The last write time stands in for the creation time, matching SetFileTime, which stores no
    // creation time. Each output pointer may be null when the caller does not want that time.
    if (creation)
        *creation = winrt::file::ToFileTime(st.st_mtim);
    if (lastAccess)
        *lastAccess = winrt::file::ToFileTime(st.st_atim);
    if (lastWrite)
        *lastWrite = winrt::file::ToFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    int fd = WinRtFileDescriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto toSpec = [](const FILETIME* t) {
        // UTIME_OMIT tells futimens to leave that stamp unchanged, which is how a null argument is
        // honoured.
        timespec ts{0, UTIME_OMIT};
        if (t) {
            int64_t unix100ns = Ticks(*t) - kSecondsFrom1601 * kTicksPerSecond;
            // Rounds down so that tv_nsec stays within 0 to 999999999 for times before 1970. One
            // tick before the epoch gives second -1 and 999999900 nanoseconds.
            int64_t sec = unix100ns >= 0 ? unix100ns / kTicksPerSecond
                                         : (unix100ns - kTicksPerSecond + 1) / kTicksPerSecond;
            ts.tv_sec = static_cast<time_t>(sec);
            ts.tv_nsec = static_cast<long>((unix100ns - sec * kTicksPerSecond) * 100);
        }
        return ts;
    };
    // The creation time is not kept apart from the last write here.
    timespec times[2] = {toSpec(lastAccess), toSpec(lastWrite)};
    // futimens expects the access time first and the modification time second, the order in which
    // the array is filled.
    if (futimens(fd, times) != 0) {
        SetLastError(winrt::path::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
