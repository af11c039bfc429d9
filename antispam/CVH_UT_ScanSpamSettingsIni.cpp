// The notes.ini settings of the anti-spam engine, read once when the binding is made.
#include "base/diag/CVH_UT_Exception.h"
#include "CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

inline constexpr const char* VH_INI_ZBX_POLICY_NAME = TxSettingName(TxSetting::ZBX_POLICY_NAME);
inline constexpr const char* VH_INI_ZBX_MAXMSGSIZE = TxSettingName(TxSetting::ZBX_MAXMSGSIZE);
inline constexpr const char* VH_INI_ZBX_SCAN_TIMEOUT = TxSettingName(TxSetting::ZBX_SCAN_TIMEOUT);
inline constexpr const char* VH_INI_ZBX_CONNECTION_TIMEOUT = TxSettingName(TxSetting::ZBX_CONNECTION_TIMEOUT);
inline constexpr const char* VH_INI_ZBX_CONNECTION_RETRIES = TxSettingName(TxSetting::ZBX_CONNECTION_RETRIES);
inline constexpr const char* VH_INI_ZBX_DEBUG_DISPLAY = TxSettingName(TxSetting::ZBX_DEBUG_DISPLAY);

inline constexpr DWORD VH_ZBX_DEFAULT_MAXMSGSIZE = 40; // KB
inline constexpr DWORD VH_ZBX_DEFAULT_SCAN_TIMEOUT = 60;
inline constexpr DWORD VH_ZBX_DEFAULT_CONNECTION_TIMEOUT = 1000;
inline constexpr DWORD VH_ZBX_DEFAULT_CONNECTION_RETRIES = 5;

// The 32-bit number of the key, or the default when it is absent or 0.  A negative size, time-out or
// count means nothing and would wrap to an enormous one, so it takes the default as well.
DWORD PositiveNumber(const char* pszKey, DWORD dwDefault) {
    const LONG lValue = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(pszKey));
    return lValue > 0 ? static_cast<DWORD>(lValue) : dwDefault;
}

} // namespace

void CVH_UT_ScanSpam::ReadIniSettings() {
    // The constructor never fails: a name that cannot be read is an empty one, which Initialise
    // replaces by the server's.
    try {
        CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_INI_ZBX_POLICY_NAME), &m_strPolicyName);
    } catch (const CVH_UT_Exception&) {
        m_strPolicyName.Empty();
    }
    m_dwMaxMsgSize = PositiveNumber(VH_INI_ZBX_MAXMSGSIZE, VH_ZBX_DEFAULT_MAXMSGSIZE);
    m_dwScanTimeout = PositiveNumber(VH_INI_ZBX_SCAN_TIMEOUT, VH_ZBX_DEFAULT_SCAN_TIMEOUT);
    m_dwConnectionTimeout = PositiveNumber(VH_INI_ZBX_CONNECTION_TIMEOUT, VH_ZBX_DEFAULT_CONNECTION_TIMEOUT);
    m_dwConnectionRetries = PositiveNumber(VH_INI_ZBX_CONNECTION_RETRIES, VH_ZBX_DEFAULT_CONNECTION_RETRIES);
    // Bits: taken as they are.
    m_dwDebugDisplay =
        static_cast<DWORD>(CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(VH_INI_ZBX_DEBUG_DISPLAY)));
}
