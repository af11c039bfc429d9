// Time stamps: the constants and their order, differences and adjustments, the text forms in a
// fixed zone, buffer limits, and reading the texts back.
#include "notesrt/ostime.h"

#include "notesrt/nstatus.h"

#include <gtest/gtest.h>
#include "plclock.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Checks time stamps as one 64-bit count of hundredths of a second since 1601, split into two
// DWORDs; 1970 lies 11644473600 seconds after that start. Small helpers build stamps from Unix
// seconds and turn them back into numbers. The arithmetic tests use these directly, while the text
// tests run in a fixture that sets the time zone, convert stamps to text, and parse the text back.
// The later ones pass an INTLFORMAT to change date order, year length, separators and clock.
constexpr uint64_t kUnixEpoch = 11644473600ULL * 100; // 1970-01-01 00:00 UTC

// The low 32 bits go into Innards[0], the high ones into Innards[1]; Make(500) gives {500, 0}.
TIMEDATE Make(uint64_t v) {
    return TIMEDATE{{DWORD(v), DWORD(v >> 32)}};
}
// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t Value(const TIMEDATE& t) {
    return uint64_t(t.Innards[1]) << 32 | t.Innards[0];
}
// Negative seconds work: the sum is unsigned, but it wraps back to the right value as long as the
// time is not before 1601. For -1 the result is kUnixEpoch - 100.
TIMEDATE FromUnix(int64_t seconds, int hundredths = 0) {
    return Make(kUnixEpoch + seconds * 100 + hundredths);
}

// 2026-12-21 14:05:09 UTC and 2026-07-01 10:00:00 UTC.
constexpr int64_t kWinter = 1797861909;
// One date in winter and one in summer, so that Berlin's offsets of +01:00 and +02:00 are both
// covered.
constexpr int64_t kSummer = 1782900000;

TIMEDATE Constant(WORD type) {
    TIMEDATE t;
    TimeConstant(type, &t);
    return t;
}

TEST(TimeDate, ConstantsAndTheCurrentTimeOrderAsNumbers) {
    TIMEDATE min = Constant(TIMEDATE_MINIMUM), max = Constant(TIMEDATE_MAXIMUM),
             wild = Constant(TIMEDATE_WILDCARD), now;
    OSCurrentTIMEDATE(&now);
    EXPECT_EQ(min.Innards[0], 0u);
    EXPECT_EQ(min.Innards[1], 0u);
    EXPECT_LT(TimeDateCompare(&min, &now), 0);
    EXPECT_LT(TimeDateCompare(&now, &max), 0);
    EXPECT_LT(TimeDateCompare(&max, &wild), 0);
    EXPECT_EQ(TimeDateCompare(&now, &now), 0);
    // The high half decides before the low half.
    TIMEDATE a = {{0xFFFFFFFF, 1}}, b = {{0, 2}};
    EXPECT_LT(TimeDateCompare(&a, &b), 0);
    EXPECT_GT(TimeDateCompare(&b, &a), 0);
    // The clock counts from 1601: now is near time(), well within a minute.
    int64_t seconds = int64_t(Value(now) / 100) - 11644473600LL;
    EXPECT_LT(std::llabs(seconds - int64_t(time(nullptr))), 60);
}

TEST(TimeDate, DifferencesAndAdjustments) {
    TIMEDATE t = FromUnix(kWinter), later = t;
    TimeDateAdjust(&later, 3600);
    EXPECT_EQ(TimeDateDifference(&later, &t), 3600);
    EXPECT_EQ(TimeDateDifference(&t, &later), -3600);
    TimeDateAdjust(&later, -7200);
    // 3600 forward and 7200 back leave one hour less: 3600 seconds, or 360000 hundredths.
    EXPECT_EQ(Value(later), Value(t) - 360000);

    TIMEDATE a = FromUnix(kWinter, 50), b = FromUnix(kWinter + 1, 99);
    EXPECT_EQ(TimeDateDifference(&b, &a), 1); // 1.49 s, towards zero
    EXPECT_EQ(TimeDateDifference(&a, &b), -1);
    TIMEDATE min = Constant(TIMEDATE_MINIMUM), max = Constant(TIMEDATE_MAXIMUM);
    // The span from 1601 to 9999 is far more than the 68 years or so that a signed 32-bit count of
    // seconds holds, so the result stops at the limit.
    EXPECT_EQ(TimeDateDifference(&max, &min), INT32_MAX);
    EXPECT_EQ(TimeDateDifference(&min, &max), INT32_MIN);

    TIMEDATE early = Make(500);
    // 500 is five seconds after the start. Going back ten would pass below zero, which an unsigned
    // value would turn into a huge number; it stops at 0 instead.
    TimeDateAdjust(&early, -10);
    EXPECT_EQ(Value(early), 0u);
    TIMEDATE late = max;
    TimeDateAdjust(&late, -1);
    // One second back and ten forward would end nine seconds past the maximum. Stopping there
    // keeps the result below the wildcard, which sorts higher.
    TimeDateAdjust(&late, 10);
    EXPECT_EQ(Value(late), Value(max));
    TIMEDATE wild = Constant(TIMEDATE_WILDCARD);
    // The wildcard is a marker, not a point in time, so adjusting must leave it as it is.
    TimeDateAdjust(&wild, -10);
    EXPECT_EQ(Value(wild), Value(Constant(TIMEDATE_WILDCARD)));
}

// Runs each test in a fixed time zone and restores the process's own afterwards.
class TimeText : public testing::Test {
  protected:
    // The value is copied before Zone calls setenv, since the pointer from getenv may not outlast
    // that. hadTz keeps an unset TZ apart from an empty one.
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz = tz != nullptr;
        savedTz = tz ? tz : "";
        Zone("Europe/Berlin");
    }
    void TearDown() override {
        if (hadTz) {
            setenv("TZ", savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Needed after either branch: without it the C library could keep using the rules of the
        // test's last zone.
        tzset();
    }
    // Setting the variable alone is not enough, because localtime_r need not look at TZ again;
    // tzset makes the change take effect.
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Builds the string from the returned length, not from a terminator, which an exactly filled
    // buffer lacks. A failure gives the status in angle brackets, so it cannot pass for a date.
    static std::string Text(const TIMEDATE& t, const TFMT* fmt = nullptr) {
        char buf[80];
        WORD length = 0;
        STATUS status = ConvertTIMEDATEToText(nullptr, fmt, &t, buf, sizeof buf, &length);
        return status == NOERROR ? std::string(buf, length) : "<" + std::to_string(status) + ">";
    }
    // Works on a copy because the call takes a cursor into writable text. used reports how far
    // that cursor moved, which is 0 when nothing was read.
    static STATUS Parse(const std::string& text, TIMEDATE& t, const TFMT* fmt = nullptr,
                        size_t* used = nullptr, WORD maxLength = 80) {
        std::string copy = text;
        char* p = copy.data();
        STATUS status = ConvertTextToTIMEDATE(nullptr, fmt, &p, maxLength, &t);
        if (used) {
            *used = size_t(p - copy.data());
        }
        return status;
    }
    bool hadTz = false;
    std::string savedTz;
};

TEST_F(TimeText, WritesEachFormInLocalTime) {
    struct Case {
        TFMT fmt;
        const char* winter;
        const char* summer;
    };
    const Case cases[] = {
        {{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME}, "21.12.2026 15:05:09", "01.07.2026 12:00:00"},
        {{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE}, "21.12.2026", "01.07.2026"},
        {{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_TIME}, "15:05:09", "12:00:00"},
        {{TDFMT_CPARTIAL, TTFMT_PARTIAL, TZFMT_NEVER, TSFMT_DATETIME}, "21.12.26 15:05", "01.07.26 12:00"},
        {{TDFMT_FULL, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME},
         "21.12.2026 15:05:09 +01:00",
         "01.07.2026 12:00:00 +02:00"},
    };
    for (const Case& c : cases) {
        // The 42 hundredths are dropped from the text, not rounded or shown.
        EXPECT_EQ(Text(FromUnix(kWinter, 42), &c.fmt), c.winter);
        EXPECT_EQ(Text(FromUnix(kSummer), &c.fmt), c.summer);
    }
    EXPECT_EQ(Text(FromUnix(kWinter)), "21.12.2026 15:05:09");
    // With UTC the minimum prints as midnight on 1 January 1601; in Berlin the zone offset would
    // shift it.
    Zone("UTC");
    EXPECT_EQ(Text(FromUnix(kWinter)), "21.12.2026 14:05:09");
    EXPECT_EQ(Text(Constant(TIMEDATE_MINIMUM)), "01.01.1601 00:00:00");
    EXPECT_EQ(Text(Constant(TIMEDATE_MAXIMUM)), "31.12.9999 23:59:59");
    EXPECT_EQ(Text(Constant(TIMEDATE_WILDCARD)), "<" + std::to_string(ERR_TIME_CONV) + ">");
}

TEST_F(TimeText, WritesPairsAsLowerDashUpper) {
    TIMEDATE_PAIR pair = {FromUnix(kWinter), FromUnix(kWinter + 60)};
    char buf[163];
    WORD length;
    ASSERT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, 160, &length), NOERROR);
    EXPECT_EQ(std::string(buf, length), "21.12.2026 15:05:09 - 21.12.2026 15:06:09");
    // One end without a text form is enough to refuse the whole pair.
    pair.Upper = Constant(TIMEDATE_WILDCARD);
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, 160, &length), ERR_TIME_CONV);
}

TEST_F(TimeText, KeepsToTheBuffer) {
    TIMEDATE t = FromUnix(kWinter); // 19 characters
    char buf[24];
    WORD length = 0;
    memset(buf, 'x', sizeof buf);
    // Nineteen characters and the terminator fill the 20 bytes exactly.
    ASSERT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, 20, &length), NOERROR);
    EXPECT_EQ(length, 19);
    EXPECT_STREQ(buf, "21.12.2026 15:05:09");

    // The previous call put a terminator at buf[19]; without a new fill the check for 'x' there
    // would fail.
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, 19, &length), NOERROR);
    EXPECT_EQ(length, 19);
    EXPECT_EQ(buf[19], 'x'); // exactly full: no terminator

    memset(buf, 'x', sizeof buf);
    // One byte too few gives no partial date: the length is 0, the text is empty, and the byte
    // behind the stated size stays as it was.
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, 18, &length), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[18], 'x');

    TIMEDATE_PAIR pair = {t, t};
    // A pair needs 19 + 3 + 19 = 41 characters, more than the 24 bytes here.
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &length),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, nullptr, buf, sizeof buf, &length), ERR_BAD_PARAM);
}

TEST_F(TimeText, FullTextsReadBackToTheSameSecond) {
    // 0 and -1 lie on either side of the Unix epoch, -5000000000 falls in 1811, and the last is
    // the first second after Berlin's change to summer time.
    const int64_t times[] = {kWinter, kSummer, 0, -1, -5000000000LL, 1711846800 /* 31.03.2024 03:00 CEST */};
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        Zone(zone);
        for (int64_t seconds : times) {
            TIMEDATE t = FromUnix(seconds, 37), back;
            std::string text = Text(t);
            size_t used = 0;
            ASSERT_EQ(Parse(text, back, nullptr, &used), NOERROR) << zone << " " << text;
            EXPECT_EQ(used, text.size());
            // The text holds no hundredths, so the 37 put in above must come back as 0.
            EXPECT_EQ(Value(back), Value(FromUnix(seconds))) << zone << " " << text;
        }
    }
}

TEST_F(TimeText, ReadsDatesTimesAndZones) {
    TIMEDATE t;
    ASSERT_EQ(Parse("  21.12.2026 15:05:09", t), NOERROR);
    EXPECT_EQ(Value(t), Value(FromUnix(kWinter)));
    // A written offset replaces the local zone: 14:05:09 +00:00 is the same instant as 15:05:09 in
    // Berlin.
    ASSERT_EQ(Parse("21.12.2026 14:05:09 +00:00", t), NOERROR);
    EXPECT_EQ(Value(t), Value(FromUnix(kWinter)));
    ASSERT_EQ(Parse("21.12.2026 09:05:09 -05:00", t), NOERROR);
    EXPECT_EQ(Value(t), Value(FromUnix(kWinter)));
    ASSERT_EQ(Parse("21.12.26 15:05", t), NOERROR);
    // The text has no seconds, so they read as 0, nine seconds before kWinter. The year 26 is
    // taken as 2026.
    EXPECT_EQ(Value(t), Value(FromUnix(kWinter - 9)));
    ASSERT_EQ(Parse("1.7.2026", t), NOERROR);
    EXPECT_EQ(Value(t), Value(FromUnix(kSummer - 12 * 3600))); // local midnight, CEST

    // A time alone is that time today.
    time_t now = time(nullptr);
    tm today;
    localtime_r(&now, &today);
    ASSERT_EQ(Parse("08:30", t), NOERROR);
    // Undoes the stamp: hundredths to seconds, then the distance from 1601 to 1970 taken off.
    time_t parsed = time_t(int64_t(Value(t) / 100) - 11644473600LL);
    tm got;
    localtime_r(&parsed, &got);
    EXPECT_EQ(got.tm_hour, 8);
    EXPECT_EQ(got.tm_min, 30);
    // 08:30 may lie before or after the current time, so only the distance is limited, to one day.
    EXPECT_LE(std::llabs(int64_t(parsed) - int64_t(now)), 24 * 3600);

    // The format limits what is read; maxLength bounds the text.
    TFMT dateOnly = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
    TFMT timeOnly = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_TIME};
    size_t used;
    // The ten characters of the date are read and the cursor stops there, although a time follows.
    ASSERT_EQ(Parse("21.12.2026 15:05:09", t, &dateOnly, &used), NOERROR);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(Parse("21.12.2026", t, &timeOnly), ERR_TIME_CONV);
    // Thirteen characters end after "21.12.2026 15". An hour without minutes is no time, so only
    // the date counts and the cursor stays at 10.
    ASSERT_EQ(Parse("21.12.2026 15:05:09", t, nullptr, &used, 13), NOERROR);
    EXPECT_EQ(used, 10u);
}

TEST_F(TimeText, RefusesWhatIsNoTimeOrDate) {
    // Covers missing input as well as values out of range: 2027 is no leap year, 1600 lies before
    // the first stamp, and "12:5" lacks the second minute digit.
    const char* bad[] = {"",         "   ",     "abc",   "31.02.2026", "29.02.2027", "0.1.2026", "1.13.2026",
                         "1.1.1600", "1.1.26x", "24:00", "12:60",      "12:5",       "1.1.2026x"};
    for (const char* text : bad) {
        // The odd start values show that a refusal changes neither the result nor the position.
        TIMEDATE t = Make(12345);
        size_t used = 99;
        STATUS status = Parse(text, t, nullptr, &used);
        if (std::string(text) == "1.1.26x" || std::string(text) == "1.1.2026x") {
            // The date is read; what follows is left for the caller.
            EXPECT_EQ(status, NOERROR) << text;
            continue;
        }
        EXPECT_EQ(status, ERR_TIME_CONV) << text;
        EXPECT_EQ(used, 0u) << text;
        EXPECT_EQ(Value(t), 12345u) << text;
    }
    TIMEDATE t;
    char* none = nullptr;
    // Two different nulls: here the cursor exists but points to no text; in the next call the
    // cursor itself is missing.
    EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &none, 10, &t), ERR_BAD_PARAM);
    EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, nullptr, 10, &t), ERR_BAD_PARAM);
}

} // namespace

TEST(OsTimeClock, CurrentTimeReadsThePlatformClock) {
    plclock::ScopedTestClock clock;
    // The clock counts nanoseconds: this is 1700000000.25 seconds after the Unix epoch.
    clock.Fix(int64_t(1700000000) * 1000000000 + 250000000);
    TIMEDATE first, second;
    OSCurrentTIMEDATE(&first);
    // Moves the fixed clock without waiting. The result must be exactly 960 seconds, which would
    // fail if the call read the real time.
    clock.Advance(std::chrono::minutes(16));
    OSCurrentTIMEDATE(&second);
    EXPECT_EQ(TimeDateDifference(&second, &first), 16 * 60);
}

namespace {

// Starts from the machine's settings so that the fields not set here hold usable values, then
// replaces the flags and the two separators.
INTLFORMAT Intl(WORD flags, const char* dateSep = ".", const char* timeSep = ":") {
    INTLFORMAT f;
    OSGetIntlSettings(&f, sizeof f);
    f.Flags = flags;
    strcpy(f.DateString, dateSep);
    strcpy(f.TimeString, timeSep);
    return f;
}

std::string IntlText(const INTLFORMAT& f, const TIMEDATE& t) {
    char buf[80];
    WORD length = 0;
    const TFMT fmt = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
    STATUS status = ConvertTIMEDATEToText(&f, &fmt, &t, buf, sizeof buf, &length);
    return status == NOERROR ? std::string(buf, length) : "<" + std::to_string(status) + ">";
}

} // namespace

TEST_F(TimeText, MachineSettingsAreTheTextsWithoutIntlFormat) {
    INTLFORMAT machine;
    OSGetIntlSettings(&machine, sizeof machine);
    EXPECT_EQ(machine.Flags, CLOCK_24_HOUR | DATE_DMY | DATE_4DIGIT_YEAR | NUMBER_LEADING_ZERO);
    EXPECT_EQ(machine.Length, sizeof(INTLFORMAT));
    EXPECT_STREQ(machine.DateString, ".");
    EXPECT_STREQ(machine.TimeString, ":");
    // Passing the machine's settings must give the same text as passing none, so a null INTLFORMAT
    // and this one are interchangeable.
    EXPECT_EQ(IntlText(machine, FromUnix(kWinter)), Text(FromUnix(kWinter)));
}

TEST_F(TimeText, IntlFlagsChooseOrderYearAndClockBothWays) {
    struct Case {
        WORD flags;
        const char* dateSep;
        const char* winter; // kWinter, 21 December 2026 15:05:09 in Berlin
    };
    // Leaving a flag out also chooses something: without CLOCK_24_HOUR the hour 15 prints as 03
    // with PM, and without DATE_4DIGIT_YEAR the year prints as 26.
    const Case cases[] = {
        {CLOCK_24_HOUR | DATE_MDY, ".", "12.21.26 15:05:09"},
        {CLOCK_24_HOUR | DATE_MDY, "/", "12/21/26 15:05:09"},
        {CLOCK_24_HOUR | DATE_YMD | DATE_4DIGIT_YEAR, "-", "2026-12-21 15:05:09"},
        {DATE_DMY | DATE_4DIGIT_YEAR, ".", "21.12.2026 03:05:09 PM"},
        {DATE_DMY | TIME_AMPM_PREFIX, ".", "21.12.26 PM 03:05:09"},
    };
    for (const Case& c : cases) {
        INTLFORMAT f = Intl(c.flags, c.dateSep);
        EXPECT_EQ(IntlText(f, FromUnix(kWinter)), c.winter);
        std::string text = c.winter;
        char* p = text.data();
        TIMEDATE back;
        // The same settings must be used for reading: "12.21.26" is a date only if the month comes
        // first.
        ASSERT_EQ(ConvertTextToTIMEDATE(&f, nullptr, &p, 80, &back), NOERROR) << c.winter;
        EXPECT_EQ(Value(back), Value(FromUnix(kWinter))) << c.winter;
        EXPECT_EQ(p, text.data() + text.size());
    }
}

TEST_F(TimeText, PairsReadBackUnderTheSameFlags) {
    INTLFORMAT f = Intl(CLOCK_24_HOUR | DATE_MDY, "/");
    TIMEDATE_PAIR pair = {FromUnix(kWinter), FromUnix(kWinter + 3600)};
    char buf[163];
    WORD length;
    // The null format means full date and time here as well, while the flags still cut the year to
    // two digits.
    ASSERT_EQ(ConvertTIMEDATEPAIRToText(&f, nullptr, &pair, buf, 160, &length), NOERROR);
    std::string text(buf, length);
    EXPECT_EQ(text, "12/21/26 15:05:09 - 12/21/26 16:05:09");
    char* p = text.data();
    TIMEDATE_PAIR back{};
    ASSERT_EQ(ConvertTextToTIMEDATEPAIR(&f, nullptr, &p, 160, &back), NOERROR);
    EXPECT_EQ(Value(back.Lower), Value(pair.Lower));
    EXPECT_EQ(Value(back.Upper), Value(pair.Upper));
    EXPECT_EQ(p, text.data() + text.size());
    // Either side missing, or no dash between them: nothing is read.
    for (std::string bad : {"12/21/26 15:05:09", "12/21/26 15:05:09 - ",
                            "12/21/26 15:05:09 12/21/26 16:05:09", " - 12/21/26 16:05:09"}) {
        char* q = bad.data();
        EXPECT_EQ(ConvertTextToTIMEDATEPAIR(&f, nullptr, &q, 160, &back), ERR_TIME_CONV) << bad;
        // The cursor must be back at the start even where the first date was readable, so the
        // caller can try the text another way.
        EXPECT_EQ(q, bad.data()) << bad;
    }
}

TEST_F(TimeText, TwoDigitYearsReadInTheWindow1950To2049) {
    INTLFORMAT f = Intl(CLOCK_24_HOUR | DATE_MDY);
    // 49 is the last two-digit year read as 20xx and 50 the first read as 19xx.
    const std::pair<const char*, int> cases[] = {{"01.02.49 00:00:00", 2049}, {"01.02.50 00:00:00", 1950}};
    for (const auto& [text, year] : cases) {
        std::string copy = text;
        char* p = copy.data();
        TIMEDATE t;
        ASSERT_EQ(ConvertTextToTIMEDATE(&f, nullptr, &p, 80, &t), NOERROR);
        TIME fields{};
        fields.GM = t;
        // Fills the calendar fields from GM in local time, the zone the text was read in, so the
        // date written comes back. False means success. With the month first, "01.02" is 2
        // January.
        ASSERT_FALSE(TimeGMToLocal(&fields));
        EXPECT_EQ(fields.year, year);
        EXPECT_EQ(fields.month, 1);
        EXPECT_EQ(fields.day, 2);
    }
}
