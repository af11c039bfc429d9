// The service's waits in one place.  TALVEX_OUTBREAK_TIME_DIVISOR (a whole number above 1) divides
// every one of them, so that tests see a 30-minute save or a five-minute prompt gap in seconds.
#pragma once
#include <optional>
#include "winrt/wintypes.h"

struct ObTiming {
    DWORD pollMinimum = 10000;
    DWORD pollMaximum = 3600000;
    DWORD pollDefault = 20000;
    DWORD feedWait = 5000;
    DWORD workerWait = 60000;
    DWORD promptGap = 300000;
    DWORD saveEvery = 1800000;
    // How often the notification icon checks that the desktop shell still shows it.
    DWORD iconCheck = 5000;
    // The unit of an action's escalation delay (a minute).
    DWORD minute = 60000;

    // The poll interval a registry value gives: the default when absent, else clamped.
    DWORD PollInterval(std::optional<DWORD> value) const;
};

// The waits, divided as the environment says.
ObTiming ObServiceTiming();
