// The on-demand job's counts: what its notes' end-of-note reports add up to, per database and for
// the job.  Workers add from several threads at once; the scan thread reads between them.
#pragma once
#include <mutex>
#include "docscan/CVH_NS_ScanSession.h"

struct OD_TOTALS {
    DWORD dwScheduled = 0; // notes handed to the table in the current database
    DWORD dwAttachments = 0;
    DWORD dwFilesScanned = 0;
    DWORD dwCleaned = 0;
    DWORD dwRemaining = 0;
    DWORD dwDetections = 0;
    DWORD dwOLEObjects = 0;
    DWORD dwOLEScanned = 0;
    DWORD dwOLECleaned = 0;
    DWORD dwOLERemaining = 0;
    DWORD dwOLEDetections = 0;
    DWORD dwContentHits = 0;
    DWORD dwScriptHits = 0;
    DWORD dwFormulaHits = 0;
    DWORD dwMacrosFound = 0;
    DWORD dwBlockHits = 0;
    DWORD dwExceptions = 0; // of the job
    DWORD dwSelected = 0;   // notes selected in the current database
    DWORD dwJobNotes = 0;
    DWORD dwDatabaseNotes = 0;
    DWORD dwDatabaseExceptions = 0;
};

class CVH_OD_Totals {
  public:
    // One note's end-of-note report.
    void ScanComplete(const SCAN_STATISTICS& rStatistics);
    // At the start of a database: its counts and the running totals start again.
    void StartDatabase();
    // At the start of a job.
    void StartJob();
    void CountScheduled();
    void SetSelected(DWORD dwSelected);
    OD_TOTALS Get() const;

  private:
    mutable std::mutex m_Mutex;
    OD_TOTALS m_Totals;
};
