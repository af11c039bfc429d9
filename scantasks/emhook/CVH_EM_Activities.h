// Whether a configuration covers this activity (an update or an open) and whether it scans every
// file of a note.
#pragma once
#include "ConfigMgr/Include/CVH_CM_Config.h"

inline constexpr const char EM_ITEM_ACTIVITIES[] = "ActivitiesToScan";
inline constexpr const char EM_ITEM_WHAT_TO_SCAN[] = "WhatToScan";

BOOL CheckActivities(CVH_CM_Config& rConfig, BOOL bForWrite, BOOL* pbScanAll);
