// The waits of the console plug-ins in one place.  TALVEX_STV_WAITS ("request,settle,poll,retire" in
// milliseconds) shortens them for tests; a missing or malformed value keeps the defaults.
#pragma once
#include "winrt/wintypes.h"

struct StvWaits {
    DWORD request = 60000; // an export call waits this long for the mutex and for its request
    DWORD settle = 30000;  // before a task's request goes to the task that serves it
    DWORD poll = 5000;     // the worker's wait for its events
    DWORD retire = 1000;   // after a retired configuration document is reported deleted
};

// Read anew on every call, so one process may change them between calls.
StvWaits CurrentStvWaits();
