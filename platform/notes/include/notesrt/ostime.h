// Time stamps.  Bits: a 64-bit count of hundredths of a second since 1 January 1601 UTC, high half in
// Innards[1]; so TIMEDATE values order as numbers.
#pragma once
#include "global.h"

#define TIMEDATE_MINIMUM 0
#define TIMEDATE_MAXIMUM 1
#define TIMEDATE_WILDCARD 2

void OSCurrentTIMEDATE(TIMEDATE* retTime);
void TimeConstant(WORD type, TIMEDATE* retTime);
// <0, 0, >0 as t1 is before, equal to, after t2.
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);
// Seconds from t2 to t1.
LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);
void TimeDateAdjust(TIMEDATE* time, LONG seconds);

// Text forms of a time stamp (local time).
#define TDFMT_FULL 0     // date and time: "21.12.2026 14:05:09"
#define TDFMT_CPARTIAL 1 // short date
#define TDFMT_DATE 2     // date only
#define TDFMT_TIME 3     // time only, no zone

struct TFMT {
    BYTE Date; // TDFMT_ value of the date part (TDFMT_FULL: date and time)
    BYTE Time; // 0: with zone, 1: without
    BYTE Zone;
    BYTE Structure; // TSFMT_DATETIME 2, TSFMT_DATE 0, TSFMT_TIME 1
};
#define TSFMT_DATE 0
#define TSFMT_TIME 1
#define TSFMT_DATETIME 2

// Writes the text (terminated when room); fmt NULL: date and time.  A TIMEDATE_PAIR is written as
// "lower - upper" by ConvertTIMEDATEPAIRToText.
STATUS ConvertTIMEDATEToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE* time, char* retText,
                             WORD size, WORD* retLength);
STATUS ConvertTIMEDATEPAIRToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD size, WORD* retLength);
// Parses the forms ConvertTIMEDATEToText writes; *ppText moves past what was read.
STATUS ConvertTextToTIMEDATE(const void* intlFormat, const TFMT* fmt, char** ppText, WORD maxLength,
                             TIMEDATE* retTime);
