// The logon to the configuration manager and the task status table: program ids and their entries,
// and the notes.ini setting that bounds the wait for the manager.
#pragma once
#include "CVH_CM_Interface.h"
#include "base/diag/CVH_UT_SettingsTable.h"

inline constexpr WORD PROGID_OA = 1;
inline constexpr WORD PROGID_OD = 2;
inline constexpr WORD PROGID_AU = 5;
inline constexpr WORD PROGID_DYNAMIC = 7; // any other client: the first free entry from 7 on
inline constexpr WORD CM_FIRST_DYNAMIC_SLOT = 7;

inline constexpr const char* TALVEX_CMLOGON_TIMEOUT = TxSettingName(TxSetting::CMLOGON_TIMEOUT);
inline constexpr WORD CM_DEFAULT_LOGON_CHECKS = 60;
inline constexpr DWORD CM_LOGON_CHECK_MS = 1000;
