// Calendar fields in the process's time zone: weekdays, summer time, carried-over fields, the hours a
// change skips or shows twice, and moves by local days and by minutes.
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t kUnixEpoch = 11644473600ULL * 100;

TIMEDATE FromUnix(int64_t seconds, int hundredths = 0) {
    const uint64_t v = kUnixEpoch + uint64_t(seconds * 100 + hundredths);
    return TIMEDATE{{DWORD(v), DWORD(v >> 32)}};
}
int64_t ToUnix(const TIMEDATE& t) {
    return int64_t((uint64_t(t.Innards[1]) << 32 | t.Innards[0]) / 100) - 11644473600LL;
}

// Each test in a fixed zone; the process's own zone comes back afterwards.
class LocalTime : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        m_bHadTz = tz != nullptr;
        m_strTz = tz ? tz : "";
        Zone("Europe/Berlin");
    }
    void TearDown() override {
        if (m_bHadTz)
            setenv("TZ", m_strTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static std::string Fields(const TIME& t) {
        char sz[96];
        snprintf(sz, sizeof sz, "%04d-%02d-%02d w%d %02d:%02d:%02d.%02d dst%d zone%d", t.year, t.month, t.day,
                 t.weekday, t.hour, t.minute, t.second, t.hundredth, t.dst, t.zone);
        return sz;
    }
    static std::string Local(int64_t unixSeconds, int hundredths = 0) {
        TIME t{};
        t.GM = FromUnix(unixSeconds, hundredths);
        return TimeGMToLocal(&t) ? "<fails>" : Fields(t);
    }
    // The UTC instant of a local reading, as Unix seconds, or -1 when it fails.
    static int64_t Gm(int year, int month, int day, int hour, int minute, int dst = 0) {
        TIME t{};
        t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.dst = dst;
        return TimeLocalToGM(&t) ? -1 : ToUnix(t.GM);
    }

    bool m_bHadTz = false;
    std::string m_strTz;
};

TEST_F(LocalTime, GMToLocalGivesTheWeekdayFromSundayAndTheSummerTime) {
    const struct {
        int64_t unix;
        const char* expected;
    } cases[] = {
        {1797861909, "2026-12-21 w2 15:05:09.37 dst0 zone-1"}, // a Monday in winter
        {1782900000, "2026-07-01 w4 12:00:00.37 dst1 zone-1"}, // a Wednesday in summer
        {1798329600, "2026-12-27 w1 01:00:00.37 dst0 zone-1"}, // Sunday
        {1798848000, "2027-01-02 w7 01:00:00.37 dst0 zone-1"}, // Saturday
    };
    for (const auto& c : cases)
        EXPECT_EQ(Local(c.unix, 37), c.expected) << c.unix;
    Zone("America/New_York");
    EXPECT_EQ(Local(1797861909), "2026-12-21 w2 09:05:09.00 dst0 zone5");
    TIME wild{};
    TimeConstant(TIMEDATE_WILDCARD, &wild.GM);
    EXPECT_TRUE(TimeGMToLocal(&wild));
}

TEST_F(LocalTime, LocalToGMCarriesFieldsOverAndRoundTrips) {
    EXPECT_EQ(Gm(2026, 12, 21, 15, 5), 1797861900);
    EXPECT_EQ(Gm(2027, 1, 32, 1, 0), Gm(2027, 2, 1, 1, 0)) << "day 32 of January";
    EXPECT_EQ(Gm(2026, 13, 1, 0, 0), Gm(2027, 1, 1, 0, 0));
    EXPECT_EQ(Gm(2026, 12, 21, 24, 0), Gm(2026, 12, 22, 0, 0));
    EXPECT_EQ(Gm(2026, 3, 0, 12, 0), Gm(2026, 2, 28, 12, 0)) << "day 0 is the last of the month before";
    TIME t{};
    t.GM = FromUnix(1782900000, 42);
    ASSERT_FALSE(TimeGMToLocal(&t));
    const TIMEDATE before = t.GM;
    t.GM = TIMEDATE{};
    ASSERT_FALSE(TimeLocalToGM(&t));
    EXPECT_EQ(t.GM.Innards[0], before.Innards[0]);
    EXPECT_EQ(t.GM.Innards[1], before.Innards[1]);
    EXPECT_EQ(t.weekday, 4);
    EXPECT_TRUE(TimeLocalToGM(nullptr));
    t = TIME{};
    t.year = 10000, t.month = 1, t.day = 2;
    EXPECT_TRUE(TimeLocalToGM(&t)) << "beyond the maximum";
}

TEST_F(LocalTime, TheHoursOfASummerTimeChange) {
    // 29 March 2026: 02:00 CET jumps to 03:00 CEST.  02:30 reads with the winter offset.
    EXPECT_EQ(Gm(2026, 3, 29, 1, 30), 1774744200);
    EXPECT_EQ(Gm(2026, 3, 29, 2, 30), 1774747800);
    EXPECT_EQ(Gm(2026, 3, 29, 3, 30), 1774747800) << "the skipped 02:30 is 03:30 summer time";
    // 25 October 2026: 03:00 CEST goes back to 02:00 CET; 02:30 comes twice.
    EXPECT_EQ(Gm(2026, 10, 25, 2, 30, 1), 1792888200) << "summer time asked for";
    EXPECT_EQ(Gm(2026, 10, 25, 2, 30, 0), 1792891800) << "the later one";
}

TEST_F(LocalTime, AdjustMovesByLocalDaysAndThenByMinutes) {
    // Saturday 28 March 2026 10:00 CET; a day later it is 10:00 CEST, 23 hours on.
    TIMEDATE t = FromUnix(1774688400);
    ASSERT_EQ(TimeDateAdjustLocal(&t, 0, 1), NOERROR);
    EXPECT_EQ(ToUnix(t) - 1774688400, 23 * 3600);
    ASSERT_EQ(TimeDateAdjustLocal(&t, 0, -1), NOERROR);
    EXPECT_EQ(ToUnix(t), 1774688400);
    // Minutes count on the clock: 90 minutes over the change are 90 minutes.
    TIMEDATE night = FromUnix(1774744200); // 01:30 CET
    ASSERT_EQ(TimeDateAdjustLocal(&night, 90, 0), NOERROR);
    EXPECT_EQ(ToUnix(night) - 1774744200, 90 * 60);
    EXPECT_EQ(Local(ToUnix(night)).substr(0, 22), "2026-03-29 w1 04:00:00");
    // 31 January plus a month of days, and a week across the end of the year.
    TIMEDATE jan = FromUnix(Gm(2027, 1, 31, 2, 0));
    ASSERT_EQ(TimeDateAdjustLocal(&jan, 0, 28), NOERROR);
    EXPECT_EQ(Local(ToUnix(jan)).substr(0, 22), "2027-02-28 w1 02:00:00");
    TIMEDATE dec = FromUnix(Gm(2026, 12, 28, 2, 0));
    ASSERT_EQ(TimeDateAdjustLocal(&dec, 0, 7), NOERROR);
    EXPECT_EQ(Local(ToUnix(dec)).substr(0, 22), "2027-01-04 w2 02:00:00");

    TIMEDATE max, wild;
    TimeConstant(TIMEDATE_MAXIMUM, &max);
    TimeConstant(TIMEDATE_WILDCARD, &wild);
    const TIMEDATE kept = max;
    EXPECT_EQ(TimeDateAdjustLocal(&max, 0, 1), ERR_TIME_CONV);
    EXPECT_EQ(max.Innards[0], kept.Innards[0]) << "left as it was";
    EXPECT_EQ(TimeDateAdjustLocal(&max, 1, 0), ERR_TIME_CONV);
    EXPECT_EQ(TimeDateAdjustLocal(&wild, 1, 0), ERR_TIME_CONV);
    TIMEDATE min{};
    EXPECT_EQ(TimeDateAdjustLocal(&min, -1, 0), ERR_TIME_CONV);
}

} // namespace
