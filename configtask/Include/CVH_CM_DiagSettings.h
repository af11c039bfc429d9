// The diagnostics' settings from notes.ini: intervals, the reply time-out of a ping, the size-warning
// step and the free-space levels of the disk checks.
#pragma once
#include "notesrt/global.h"

inline constexpr DWORD CM_DIAG_MB = 1050000; // bytes of a disk-space "MB" in the levels

struct CM_DiagSettings {
    DWORD dwFileCheckMinutes = 60;
    DWORD dwPercentStep = 10;
    WORD wReplyTimeout = 60; // seconds per pinged task
    BOOL bAlertsOn = TRUE;
    BOOL bAntiVirus = FALSE;
    BOOL bAntiSpam = FALSE;
    BOOL bDiskChecksOn = TRUE;
    DWORD dwDiskCheckMinutes = 20;
    DWORD dwEngineStartMB = 100;
    DWORD dwEngineStepMB = 20;
    DWORD dwNotesStartMB = 100;
    DWORD dwNotesStepMB = 20;
};

CM_DiagSettings CM_ReadDiagSettings();
// A step larger than its start level becomes half the start level (a start of 10 or more), else the
// start level itself.
DWORD CM_DiagStep(DWORD dwStep, DWORD dwStart);
