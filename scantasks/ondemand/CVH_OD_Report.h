// The on-demand job's report entries in the anti-virus log database: a database begun, a database
// done with its counts, and a stopped scan.  One writer per scan; each entry is written and saved
// within one call.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;

class CVH_OD_Report {
  public:
    CVH_OD_Report();
    virtual void Reset();
    virtual ~CVH_OD_Report();
    CVH_OD_Report(const CVH_OD_Report&) = delete;
    CVH_OD_Report& operator=(const CVH_OD_Report&) = delete;

    STATUS OpenLogDatabase();
    // Takes the current time as the job's start.
    void SetJobStart(CVH_CM_Config& rConfig, WORD wReportType);
    void SetEngineVersion(const CVH_UT_String& strText) { m_strEngineVersion = strText; }
    void SetDATVersion(const CVH_UT_String& strText) { m_strDatVersion = strText; }
    STATUS LogDatabaseStart(const CVH_UT_String& strPath);
    STATUS LogDatabaseEnd(DWORD dwNotesScanned, DWORD dwExceptions);
    STATUS LogScanStopped();

    // The earliest time until SetJobStart.
    const TIMEDATE& GetJobStart() const { return m_tdJobStart; }
    BOOL HasJobStart() const;
    // The text every document of the job carries as LogJobId.
    CVH_UT_String JobIdText() const;
    // Tests fix the job's start.
    void SetJobStartTime(const TIMEDATE& td) { m_tdJobStart = td; }

  private:
    enum class Entry { kBegun, kDone, kStopped };
    STATUS WriteEntry(Entry kind, DWORD dwNotes, DWORD dwExceptions);
    STATUS WriteItems(NOTEHANDLE hNote, Entry kind, DWORD dwNotes, DWORD dwExceptions);
    void CloseDatabase();

    WORD m_wStatus = 0;
    CVH_UT_String* m_pstrServer = nullptr;
    DBHANDLE m_hLogDb = NULLHANDLE;
    NOTEHANDLE m_hEntry = NULLHANDLE;
    WORD m_wReportType = 0;
    CVH_UT_String* m_pstrDbPath = nullptr;
    TIMEDATE m_tdJobStart{};
    UNID m_ConfigID{};
    CVH_UT_String m_strEngineVersion;
    CVH_UT_String m_strDatVersion;
};
