// The waits of the auto-update task.  Tests shorten them all at once with the notes.ini setting
// TALVEX_AU_TEST_TIMESCALE (a divisor, 1 to 1000); without it every wait has its real length.
#pragma once
#include "notesrt/global.h"
#include "base/diag/CVH_UT_SettingsTable.h"

inline constexpr const char* TALVEX_AU_TEST_TIMESCALE = TxSettingName(TxSetting::AU_TEST_TIMESCALE);

struct AU_TIMINGS {
    DWORD dwTransferWaitMs = 3600 * 1000;    // a transfer thread's whole run
    DWORD dwIncrementalWaitMs = 2700 * 1000; // an incremental update's whole run
    WORD wStopPolls = 30;                    // the main thread's turns waiting for the job thread
    DWORD dwStopPollMs = 1000;
    DWORD dwPostRetryMs = 1000;      // after a refused post
    DWORD dwPollMs = 1000;           // the job thread's wait slice and the transfer's polls
    DWORD dwThreadEndMs = 65 * 1000; // a stopped download thread, past the library's 60 s time-outs
    DWORD dwScannerTurnMs = 1000;    // one turn waiting for the scanners' replies (240 or 180 turns)

    // The real waits divided by the divisor (each at least 1 ms); a divisor outside 1-1000 is 1.
    static AU_TIMINGS Scaled(LONG lDivisor);
    // Scaled by the notes.ini setting.
    static AU_TIMINGS FromEnvironment();
};
