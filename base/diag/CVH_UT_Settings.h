// Reads a notes.ini setting of the table by its id; each caller keeps its own default and range,
// which the table documents.
#pragma once
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_Settings {
  public:
    static constexpr const char* Name(TxSetting setting) { return TxSettingName(setting); }
    // TRUE when set; the value then in *pstrValue (see CVH_UT_Session::GetEnvironmentString).
    static BOOL Text(TxSetting setting, CVH_UT_String* pstrValue) {
        return CVH_UT_Session::GetEnvironmentString(CVH_UT_String(Name(setting)), pstrValue);
    }
    // 0 when absent or not a number.
    static LONG Long(TxSetting setting) {
        return CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(Name(setting)));
    }
    static int Int(TxSetting setting) {
        return CVH_UT_Session::GetEnvironmentInt(CVH_UT_String(Name(setting)));
    }
    static void Set(TxSetting setting, const CVH_UT_String& strValue) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(Name(setting)), strValue);
    }
};
