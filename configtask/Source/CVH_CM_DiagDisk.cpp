// The diagnostics' disk check, through the system library's free-space call found by name.
#include "configtask/Include/CVH_CM_DiagDisk.h"

#include "winrt/devices.h"
#include "winrt/libloader.h"
#include "configtask/Include/CVH_CM_DiagReport.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_SettingsTable.h"
#include "codes/VH_Codes.h"

namespace {

// Must match GetDiskFreeSpaceExW, since the cast from GetProcAddress checks nothing: the
// directory, then bytes free to the caller, total bytes and total free bytes.
typedef BOOL (*FreeSpaceFn)(LPCWSTR, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*);

// The whole MB free to the task under the directory of the notes.ini setting; FALSE when the setting
// is missing or the space cannot be read.
BOOL FreeMB(FreeSpaceFn pfnFree, const char* pszSetting, DWORD* pdwMB) {
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(pszSetting), &strDirectory) ||
        strDirectory.IsEmpty())
        return FALSE;
    // The empty string has already returned, so the index cannot fall below zero.
    const WCHAR cLast = strDirectory.GetAt(strDirectory.GetLength() - 1);
    // Drops one trailing separator, so "/local/data/" becomes "/local/data"; the length test keeps
    // a lone "/" intact.
    if ((cLast == u'\\' || cLast == u'/') && strDirectory.GetLength() > 1)
        strDirectory = strDirectory.Left(strDirectory.GetLength() - 1);
    ULARGE_INTEGER available{};
    if (!pfnFree(strDirectory.GetWide(), &available, nullptr, nullptr))
        return FALSE;
    // Capped at the largest DWORD, because a plain cast would wrap and could make a huge disk look
    // nearly full.
    const ULONGLONG ullMB = available.QuadPart / CM_DIAG_MB;
    *pdwMB = ullMB > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(ullMB);
    return TRUE;
}

} // namespace

// The interval and both levels start from the settings, then change as Check gives warnings.
CVH_CM_DiagDisk::CVH_CM_DiagDisk(const CM_DiagSettings& settings)
    : m_Settings(settings), m_dwInterval(settings.dwDiskCheckMinutes),
      m_dwEngineLevel(settings.dwEngineStartMB), m_dwNotesLevel(settings.dwNotesStartMB) {}

// Gives at most one warning per call, with the engine directory first; the Notes directory is
// looked at only when the engine's space is above its level. If either value cannot be read,
// nothing is reported or changed.
void CVH_CM_DiagDisk::Check(CVH_CM_DiagReport& report) {
    // GetModuleHandleA adds no reference, so there is nothing to release.
    HMODULE hKernel = GetModuleHandleA("kernel32");
    auto pfnFree = hKernel != nullptr
                       ? reinterpret_cast<FreeSpaceFn>(GetProcAddress(hKernel, "GetDiskFreeSpaceExW"))
                       : nullptr;
    DWORD dwEngine = 0, dwNotes = 0;
    if (pfnFree == nullptr || !FreeMB(pfnFree, TxSettingName(TxSetting::VHX_ENGINE_PATH), &dwEngine) ||
        !FreeMB(pfnFree, "Directory", &dwNotes))
        return;
    const DWORD dwEngineStep = m_Settings.dwEngineStepMB;
    const DWORD dwNotesStep = m_Settings.dwNotesStepMB;
    CVH_UT_String strText;
    if (dwEngine <= m_dwEngineLevel) {
        strText =
            report.Format(dwEngine > 3 * dwEngineStep ? VHMSG_DIAG_ENGINE_LOW : VHMSG_DIAG_ENGINE_VERY_LOW,
                          "u", unsigned(dwEngine));
        // Lowers the level so the next warning waits for a further drop. With a start of 500 and a
        // step of 100 it goes 500, 400, 300, 200, 100 and stays there, so the unsigned value
        // cannot wrap.
        if (m_dwEngineLevel >= 2 * dwEngineStep)
            m_dwEngineLevel -= dwEngineStep;
    } else if (dwNotes <= m_dwNotesLevel) {
        strText = report.Format(dwNotes > 3 * dwNotesStep ? VHMSG_DIAG_NOTES_LOW : VHMSG_DIAG_NOTES_VERY_LOW,
                                "u", unsigned(dwNotes));
        if (m_dwNotesLevel >= 2 * dwNotesStep)
            m_dwNotesLevel -= dwNotesStep;
    } else {
        // Space between the current level and the start level changes nothing. After a warning at
        // 480 with a start of 500, a rise to 490 is not enough; both directories must exceed their
        // start values.
        if (dwEngine > m_Settings.dwEngineStartMB && dwNotes > m_Settings.dwNotesStartMB &&
            m_dwInterval != m_Settings.dwDiskCheckMinutes) {
            m_dwInterval = m_Settings.dwDiskCheckMinutes;
            m_dwEngineLevel = m_Settings.dwEngineStartMB;
            m_dwNotesLevel = m_Settings.dwNotesStartMB;
        }
        return;
    }
    report.Console(strText);
    report.Mail(VHMSG_DIAG_SUBJECT_DISK, strText);
    // Each warning shortens the wait down to a floor of 5: 60 becomes 30, 15, 7, then 5.
    m_dwInterval = m_dwInterval >= 10 ? m_dwInterval / 2 : 5;
}
