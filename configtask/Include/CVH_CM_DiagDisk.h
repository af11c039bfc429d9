// The disk check of the diagnostics: free space of the engine directory and of the Notes data
// directory against levels that drop by a step with each warning, and a check interval that halves
// while space is low and returns with the levels once space is back above the start levels.
#pragma once
#include "CVH_CM_DiagSettings.h"

class CVH_CM_DiagReport;

class CVH_CM_DiagDisk {
  public:
    explicit CVH_CM_DiagDisk(const CM_DiagSettings& settings);

    void Check(CVH_CM_DiagReport& report);

    DWORD GetIntervalMinutes() const { return m_dwInterval; }
    DWORD GetEngineLevel() const { return m_dwEngineLevel; }
    DWORD GetNotesLevel() const { return m_dwNotesLevel; }

  private:
    const CM_DiagSettings m_Settings;
    DWORD m_dwInterval;
    DWORD m_dwEngineLevel;
    DWORD m_dwNotesLevel;
};
