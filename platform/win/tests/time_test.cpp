// System and local time from the platform clock, conversions between the time forms, and file times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include "testsupport/temp_dir.h"
#include "plclock.h"
#include "winrt/fileapi.h"
#include "winrt/timeapi.h"

namespace {

using testsupport::TempDir;

// 2004-03-05 14:37:58.250 UTC, a Friday.
constexpr int64_t kInstant = 1078497478250LL * 1000000;

// Sets TZ for the length of a scope and then restores the old value, or unsets it if there was
// none, so the tests see the same zone wherever they run. TZ belongs to the whole process, and
// tzset follows each change so that the C library takes it up. The tests pin the clock and read it
// as system and local time, carry one moment through the SYSTEMTIME, FILETIME, local and DOS
// forms, and set and read the times of an open file.
class ScopedTz {
  public:
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied at once, since setenv may invalidate the pointer getenv gave; had_ keeps an unset
        // TZ apart from an empty one.
        old_ = old ? old : "";
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_;
    std::string old_;
};

TEST(TimeTest, SystemAndLocalTimeFollowTheClockAndTZ) {
    plclock::ScopedTestClock clock;
    clock.Fix(kInstant);
    // POSIX counts the offset westwards, so CET-1 is one hour ahead of UTC; summer time runs from
    // the last Sunday of March to the last Sunday of October.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2004);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wDayOfWeek, 5);
    EXPECT_EQ(st.wHour, 14);
    EXPECT_EQ(st.wMinute, 37);
    EXPECT_EQ(st.wSecond, 58);
    EXPECT_EQ(st.wMilliseconds, 250);
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 15);
    // 120 days after 5 March is 3 July, still 14:37 UTC, and local time is now two hours ahead:
    // 16.
    clock.Fix(kInstant + 120LL * 86400 * 1000000000); // July: summer time
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 16);
}

TEST(TimeTest, ConversionsRoundTrip) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // The third field, the day of the week, is 0 although the date is a Friday; the conversion
    // ignores it, and the way back works out 5.
    SYSTEMTIME st{2004, 3, 0, 5, 14, 37, 58, 250};
    FILETIME ft, local, back;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    // A FILETIME counts 100 ns ticks from 1601: milliseconds since 1970, plus the 11644473600000
    // between the two epochs, times 10000.
    EXPECT_EQ(ticks, (1078497478250ULL + 11644473600000ULL) * 10000);
    SYSTEMTIME out;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    EXPECT_EQ(out.wDayOfWeek, 5);
    EXPECT_EQ(out.wMilliseconds, 250);
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &out));
    EXPECT_EQ(out.wHour, 15);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);

    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time));
    // Year 2004 - 1980 = 24 gives 0x3000, month 3 gives 0x60 and day 5 gives 5.
    EXPECT_EQ(date, 0x3065);
    // Hour 14 gives 0x7000, minute 37 gives 0x4A0, and 58 seconds are stored as 29 (0x1D), since
    // DOS time has two-second steps.
    EXPECT_EQ(time, 0x74BD);
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
    ASSERT_TRUE(FileTimeToSystemTime(&back, &out));
    EXPECT_EQ(out.wSecond, 58);
    EXPECT_EQ(out.wMilliseconds, 0);

    // No 29 February in 2003, no month 13, a year before the 1601 epoch, and hour 24.
    SYSTEMTIME bad[] = {{2003, 2, 0, 29, 0, 0, 0, 0},
                        {2004, 13, 0, 1, 0, 0, 0, 0},
                        {1600, 12, 0, 31, 0, 0, 0, 0},
                        {2004, 1, 0, 1, 24, 0, 0, 0}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&b, &ft));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME leap{2004, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    // A valid FILETIME, but DOS dates begin in 1980.
    SYSTEMTIME early{1979, 12, 0, 31, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&early, &ft));
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time));
    EXPECT_FALSE(DosDateTimeToFileTime(0x3000 | (13 << 5) | 1, 0, &ft)); // month 13
}

TEST(TimeTest, FileTimesOfAnOpenFile) {
    TempDir dir;
    std::string path = dir.Path() + "/t.dat";
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME when{2003, 6, 0, 9, 12, 30, 20, 0};
    FILETIME ft, access{}, write{};
    ASSERT_TRUE(SystemTimeToFileTime(&when, &ft));
    // A null pointer leaves that time as it is, so only the access time changes here.
    ASSERT_TRUE(SetFileTime(file, nullptr, &ft, nullptr));
    ASSERT_TRUE(GetFileTime(file, nullptr, &access, &write));
    EXPECT_EQ(access.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(access.dwHighDateTime, ft.dwHighDateTime);
    EXPECT_NE(write.dwLowDateTime, ft.dwLowDateTime); // untouched
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &ft));
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &write));
    EXPECT_EQ(write.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(GetFileTime(file, nullptr, &access, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
