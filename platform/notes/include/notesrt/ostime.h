// Time stamps.  Bits: a 64-bit count of hundredths of a second since 1 January 1601 UTC, high half in
// Innards[1]; so TIMEDATE values order as numbers.
#pragma once
#include "global.h"

#define TIMEDATE_MINIMUM 0  // both halves 0: 1 January 1601 00:00 UTC
#define TIMEDATE_MAXIMUM 1  // the last hundredth of 31 December 9999 UTC
#define TIMEDATE_WILDCARD 2 // every bit set: "any time", above the maximum; it has no text form

void OSCurrentTIMEDATE(TIMEDATE* retTime);
void TimeConstant(WORD type, TIMEDATE* retTime);
// <0, 0, >0 as t1 is before, equal to, after t2.
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);
// Whole seconds from t2 to t1 (kept within 32 bits).
LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);
// Moves the time by seconds, staying between the minimum and the maximum; the wildcard stays.
void TimeDateAdjust(TIMEDATE* time, LONG seconds);

// Calendar fields of a time stamp in the process's time zone (TZ).
struct TIME {
    int year;      // 1601 to 9999
    int month;     // 1 to 12
    int day;       // 1 to 31
    int weekday;   // 1 Sunday to 7 Saturday
    int hour;      // 0 to 23
    int minute;    // 0 to 59
    int second;    // 0 to 59
    int hundredth; // 0 to 99
    int dst;       // 1 while summer time is in effect
    int zone;      // hours west of UTC in standard time (Central Europe: -1)
    TIMEDATE GM;
};

// Both return FALSE on success and TRUE when the time cannot be converted (the wildcard, a time
// outside the minimum and maximum).
// Fills every field from GM.
BOOL TimeGMToLocal(TIME* time);
// Sets GM from year to hundredth, then the other fields from GM.  Fields outside their ranges carry
// over (day 32 of January is the first of February).  A local time that a change to summer time
// skips reads with the offset before the change (02:30 becomes 03:30); one that the change back
// shows twice is the summer-time one when dst is set, else the later one.
BOOL TimeLocalToGM(TIME* time);
// Moves the time by days of the local calendar, keeping its local time of day across summer-time
// changes, and then by minutes.  ERR_TIME_CONV, the time unchanged, when either step leaves the
// range or the time is the wildcard.
STATUS TimeDateAdjustLocal(TIMEDATE* time, LONG minutes, LONG days);

// Text forms of a time stamp, in local time.  A TFMT chooses each part; NULL is full date and full
// time without zone: "21.12.2026 14:05:09".
#define TDFMT_FULL 0     // date "21.12.2026"
#define TDFMT_CPARTIAL 1 // short date "21.12.26"
#define TTFMT_FULL 0     // time "14:05:09"
#define TTFMT_PARTIAL 1  // time "14:05"
#define TZFMT_NEVER 0
#define TZFMT_SOMETIMES 1 // the same as never: the texts are local time
#define TZFMT_ALWAYS 2    // the offset from UTC after the time: "14:05:09 +01:00"
#define TSFMT_DATE 0
#define TSFMT_TIME 1
#define TSFMT_DATETIME 2

struct TFMT {
    BYTE Date;      // TDFMT_
    BYTE Time;      // TTFMT_
    BYTE Zone;      // TZFMT_
    BYTE Structure; // TSFMT_: date only, time only, or both
};

// International settings of the machine: how dates and times are written and read.  The text calls
// take an INTLFORMAT as intlFormat; NULL stands for the machine's own (OSGetIntlSettings).
#define CURRENCY_SUFFIX 0x0001
#define CURRENCY_SPACE 0x0002
#define NUMBER_LEADING_ZERO 0x0004
#define CLOCK_24_HOUR 0x0008 // else hours 1 to 12 with the AM or PM text after them
#define DAYLIGHT_SAVINGS 0x0010
#define DATE_MDY 0x0020 // month, day, year
#define DATE_DMY 0x0040 // day, month, year (neither: year, month, day)
#define DATE_YMD 0x0080
#define DATE_4DIGIT_YEAR 0x0100 // else two digits, read in the window 1950 to 2049
#define TIME_AMPM_PREFIX 0x0200 // the AM or PM text before the time

struct INTLFORMAT {
    WORD Flags;
    BYTE CurrencyDigits;
    BYTE Length; // sizeof(INTLFORMAT)
    int TimeZone;
    char AMString[8];
    char PMString[8];
    char CurrencyString[8];
    char ThousandString[2];
    char DecimalString[2];
    char DateString[2]; // the date separator
    char TimeString[2]; // the time separator
    char YesterdayString[32];
    char TodayString[32];
    char TomorrowString[32];
};

// The machine's settings: 24-hour clock, day-month-year with a four-digit year, "." between the
// parts of a date and ":" between those of a time, "AM" and "PM".  Fills at most bufferSize bytes.
void OSGetIntlSettings(INTLFORMAT* retIntlFormat, WORD bufferSize);

// Writes the text, terminated when there is room (a text of exactly size bytes is not terminated);
// ERR_BUFFER_TOO_SMALL when it does not fit, ERR_TIME_CONV for the wildcard.
// A TIMEDATE_PAIR is written as "lower - upper" by ConvertTIMEDATEPAIRToText.
STATUS ConvertTIMEDATEToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE* time, char* retText,
                             WORD size, WORD* retLength);
STATUS ConvertTIMEDATEPAIRToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD size, WORD* retLength);
// Parses the forms ConvertTIMEDATEToText writes with the same intlFormat (a two-digit year is
// 1950-2049; a zone, when given, is honoured) from at most maxLength bytes; *ppText moves past what was read.
// fmt NULL or TSFMT_DATETIME takes a date with or without a time, or a time alone; TSFMT_DATE and TSFMT_TIME
// take only that part.  A date alone is its local midnight, a time alone is that time today. ERR_TIME_CONV
// (and *ppText unchanged) when no time or date can be read.
STATUS ConvertTextToTIMEDATE(const void* intlFormat, const TFMT* fmt, char** ppText, WORD maxLength,
                             TIMEDATE* retTime);
// Parses the "lower - upper" form ConvertTIMEDATEPAIRToText writes, each side as ConvertTextToTIMEDATE
// reads it, from at most maxLength bytes; *ppText moves past the upper time.  ERR_TIME_CONV (and
// *ppText unchanged) when either side or the "-" between them is missing.
STATUS ConvertTextToTIMEDATEPAIR(const void* intlFormat, const TFMT* fmt, char** ppText, WORD maxLength,
                                 TIMEDATE_PAIR* retPair);
