// How long the hook retries and waits; tests shorten them.
#pragma once
#include "notesrt/global.h"

struct CVH_EM_Limits {
    DWORD dwRetries = 1000; // allocations and work entries, dwRetryMs apart
    DWORD dwRetryMs = 1;
    DWORD dwWaits = 10000; // an opener's polls for its scan, dwWaitMs apart
    DWORD dwWaitMs = 4;
    LONG lShortageSeconds = 120; // at most one shortage line per process in this time
};
