// The diagnostics' notes.ini settings with their defaults and bounds.
#include "configtask/Include/CVH_CM_DiagSettings.h"

#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"

namespace {

// The setting when above 0, else the default (absent reads as 0).
DWORD Positive(const char* pszName, DWORD dwDefault) {
    // The sign is tested before the cast: a setting of -5 would otherwise turn into a huge DWORD
    // instead of giving the default.
    const LONG lValue = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(pszName));
    return lValue > 0 ? static_cast<DWORD>(lValue) : dwDefault;
}

} // namespace

// Keeps a step from being larger than its start. With a start of 100 a step of 20 stays 20 and one
// of 150 becomes 50; with a start of 5 a step of 8 becomes 5, as only starts of 10 or more are
// halved.
DWORD CM_DiagStep(DWORD dwStep, DWORD dwStart) {
    if (dwStep <= dwStart)
        return dwStep;
    return dwStart >= 10 ? dwStart / 2 : dwStart;
}

CM_DiagSettings CM_ReadDiagSettings() {
    CM_DiagSettings settings;
    settings.dwFileCheckMinutes = Positive(TxSettingName(TxSetting::DIAG_MINS_INTERVAL), 60);
    settings.dwPercentStep = Positive(TxSettingName(TxSetting::DIAG_PERCENT_INCREMENT), 10);
    // A negative value is the switch that turns alerts off: -1 gives 60 with bAlertsOn FALSE.
    // Otherwise 0 gives 60, 45 stays 45 and 900 is cut to 600.
    const LONG lTimeout = CVH_UT_Settings::Long(TxSetting::DIAG_TIMEOUT);
    if (lTimeout < 0) {
        settings.wReplyTimeout = 60;
        settings.bAlertsOn = FALSE;
    } else {
        settings.wReplyTimeout = lTimeout == 0 ? 60 : lTimeout > 600 ? 600 : static_cast<WORD>(lTimeout);
    }
    settings.bAntiVirus = IsProductInstalled(VH_PRODUCT_ANTIVIRUS);
    settings.bAntiSpam = IsProductInstalled(VH_PRODUCT_ANTISPAM);
    // 0 or absent keeps the disk checks on; any other value, a number or not, turns them off.
    CVH_UT_String strDiskCheck;
    settings.bDiskChecksOn = !CVH_UT_Settings::Text(TxSetting::DISKFREE_CHECK, &strDiskCheck) ||
                             strDiskCheck.IsEmpty() || strDiskCheck == "0";
    if (settings.bDiskChecksOn) {
        // Each start is read before its step, which it bounds: a start of 15 with the default step
        // of 20 gives a step of 7.
        settings.dwEngineStartMB = Positive(TxSettingName(TxSetting::DISKFREE_ENGINE_START_MB), 100);
        settings.dwEngineStepMB = CM_DiagStep(Positive(TxSettingName(TxSetting::DISKFREE_ENGINE_DECR_MB), 20),
                                              settings.dwEngineStartMB);
        settings.dwNotesStartMB = Positive(TxSettingName(TxSetting::DISKFREE_NOTES_START_MB), 100);
        settings.dwNotesStepMB = CM_DiagStep(Positive(TxSettingName(TxSetting::DISKFREE_NOTES_DECR_MB), 20),
                                             settings.dwNotesStartMB);
    }
    return settings;
}
