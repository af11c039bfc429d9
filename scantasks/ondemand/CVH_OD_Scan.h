// The on-demand scan job: one scan request at a time on the task's scan thread.  It selects the
// databases of a configuration, walks each database's notes of the chosen class and time range into
// the work table, hands them to the workers, keeps the counts of what comes back and writes the
// report entries.  The last scan date is stored only after a walk that missed nothing.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "notesrt/global.h"
#include "CVH_OD_Finder.h"
#include "CVH_OD_Report.h"
#include "CVH_OD_Totals.h"
#include "scantasks/common/CVH_UT_WipTable.h"

class CVH_CM_Config;
class CVH_CM_ConfigCache;
class CVH_OD_OAEntries;
class CVH_OD_RescanSource;
class CVH_UT_Db;
class CVH_UT_DirectoryParse;
class CVH_UT_MsgString;
class CVH_UT_ThreadMgr;
struct CM_CONFIG_LIST;
struct INCEXC_ERROR;

// SCAN_TYPE of a request.
inline constexpr DWORD OD_SCAN_ONDEMAND = 1;
inline constexpr DWORD OD_SCAN_OA_RESCAN = 2;
inline constexpr DWORD OD_SCAN_QUARANTINE = 3;

// The task's flags, each written by one side and polled by the others.
struct OD_TASK_FLAGS {
    std::atomic<DWORD> dwPaused{0};
    std::atomic<DWORD> dwStopScan{0};
    std::atomic<DWORD> dwScanEnded{0};
    std::atomic<DWORD> dwScanRequested{0};
    std::atomic<DWORD> dwScanThreadRunning{0};
    std::atomic<DWORD> dwHeldForUpdate{0};
};

// What the job asks of the configuration manager beyond the configuration documents.
class CVH_OD_ManagerLink {
  public:
    virtual ~CVH_OD_ManagerLink() = default;
    // The values of the server-specific document's LastODScanDate; 0x3325 when it has none.
    virtual STATUS GetLastScanValues(std::vector<std::string>* pValues) = 0;
    // Request 0x12A.
    virtual STATUS SetScanStart(NOTEID noteId, const TIMEDATE& tdStart) = 0;
};

// How one walk went: only a complete one may move the last scan date.
struct OD_WALK_RESULT {
    BOOL bStopped = FALSE;
    DWORD dwDatabasesFailed = 0;
    DWORD dwNotesSkipped = 0; // not put into a full table
};

class CVH_OD_Scan {
  public:
    // Throws 0x3302 without a table, manager, cache, manager link or flags.
    CVH_OD_Scan(CVH_UT_WipTable* pTable, CVH_UT_ThreadMgr* pManager, CVH_CM_ConfigCache* pConfigs,
                CVH_OD_ManagerLink* pLink, OD_TASK_FLAGS* pFlags, CVH_UT_MsgString* pMessages);
    virtual ~CVH_OD_Scan();
    CVH_OD_Scan(const CVH_OD_Scan&) = delete;
    CVH_OD_Scan& operator=(const CVH_OD_Scan&) = delete;

    // Type 0 throws 0x3770 and changes nothing.
    void SetScanInformation(DWORD dwType, NOTEID noteId);
    void SetScanInformation(DWORD dwType);
    // An on-access rescan of the notes modified within the window.
    void SetScanInformation(DWORD dwType, DWORD dwRequest, NOTEID noteId, const TIMEDATE& tdStart,
                            const TIMEDATE& tdEnd);
    // What the rescans ask of the task; without it they end with 0x3786.
    void SetRescanSource(CVH_OD_RescanSource* pSource) { m_pRescan = pSource; }
    STATUS StartScan();
    // One note's end-of-note report, from any worker.
    void ScanComplete(const SCAN_STATISTICS& rStatistics) { m_Totals.ScanComplete(rStatistics); }
    DWORD GetScanPause() const { return m_dwPause; }
    NOTEID GetNoteID() const { return m_NoteID; }
    DWORD GetScanType() const { return m_dwType; }
    OD_TOTALS GetTotals() const { return m_Totals.Get(); }
    const OD_WALK_RESULT& GetWalkResult() const { return m_Walk; }

    // Scheduling through the work table (statuses of the table and the thread manager; others are
    // thrown as bare values).
    STATUS ScheduleNote(WORD wKind, DBHANDLE hDb, NOTEID noteId);
    STATUS ScheduleEntry(const WipTicket& ticket);
    // FALSE when the walk is to end.
    BOOL ScheduleWalk(WORD wKind, DBHANDLE hDb, NOTEID noteId);
    STATUS WaitForWorkers(WORD wKind, DBHANDLE hDb);
    void Paused();
    BOOL IsScanStopped();

    // The finder, for tests that shorten its waits.
    CVH_OD_Finder& Finder() { return m_Finder; }
    // Tests shorten the retries on a full table.
    void SetFullTableRetry(DWORD dwWaitMs, DWORD dwAttempts) {
        m_dwFullWaitMs = dwWaitMs;
        m_dwFullAttempts = dwAttempts;
    }

    // The on-demand walk (CVH_OD_ScanWalk.cpp).
    STATUS StartScan_ODScan();
    STATUS BuildDatabaseLists();
    STATUS ScanDatabase(const std::string& strPath, const TIMEDATE& tdFrom, const TIMEDATE& tdTo,
                        WORD wClass);
    void GetTimeDateRange(TIMEDATE* ptdFrom, TIMEDATE* ptdTo);
    TIMEDATE GetLastScanDate();

    // The rescans (CVH_OD_OARescan.cpp, CVH_OD_QRescan.cpp).
    STATUS StartScan_OAScan();
    STATUS StartScan_QScan();
    STATUS RescanQuarantineNote(NOTEID parentId);

  private:
    friend STATUS OAConfigCallback(NOTEID noteId, void* pJob);
    friend STATUS ViewEnumCallback(NOTEID noteId, void* pJob);
    // The configuration the next notes are scheduled with, filed in the cache (which owns both).
    void UseConfig(CVH_CM_Config* pConfig, CM_CONFIG_LIST* pBans);
    STATUS CollectOAEntries(STATUS locationRead);
    STATUS RescanOADatabase(const std::string& strPath);
    STATUS ScheduleQuarantineChild(NOTEID childId);

    STATUS InitInterface();
    void ReleaseConfig();
    STATUS ScanNotes(CVH_UT_Db& rDb, const CVH_UT_String& strShown);
    void RecordListErrors(const INCEXC_ERROR* pTable, WORD wRows, size_t includes, size_t excludes);
    void Console(const CVH_UT_String& strLine);
    CVH_UT_String Message(WORD wMessage);
    CVH_UT_String FormatMessage(WORD wMessage, const CVH_UT_String& strValue);
    void StatusLine(const CVH_UT_String& strText);
    void EndWalk();

    CVH_UT_WipTable* m_pTable = nullptr;
    CVH_UT_ThreadMgr* m_pManager = nullptr;
    CVH_CM_ConfigCache* m_pConfigs = nullptr;
    CVH_OD_ManagerLink* m_pLink = nullptr;
    OD_TASK_FLAGS* m_pFlags = nullptr;
    CVH_UT_MsgString* m_pMessages = nullptr;

    DWORD m_dwType = 0;
    NOTEID m_NoteID = 0;
    std::unique_ptr<CVH_OD_Report> m_pReport;
    CVH_CM_Config* m_pConfig = nullptr; // in the cache while a scan runs
    DWORD m_dwConfigRef = 0;
    WORD m_wEntryKind = 0;
    DWORD m_dwPause = 20;
    DWORD m_dwDatabasesScanned = 0;
    DWORD m_dwFullWaitMs = 100;
    DWORD m_dwFullAttempts = 100;
    CVH_OD_Totals m_Totals;
    OD_WALK_RESULT m_Walk;
    std::unique_ptr<CVH_UT_DirectoryParse> m_pInclude;
    std::unique_ptr<CVH_UT_DirectoryParse> m_pExclude;
    CVH_OD_Finder m_Finder;

    CVH_OD_RescanSource* m_pRescan = nullptr;
    DWORD m_dwRequest = 0;
    TIMEDATE m_tdWindowStart{};
    TIMEDATE m_tdWindowEnd{};
    DBHANDLE m_hConfigDb = NULLHANDLE;        // while "(OnAccess)" is walked
    CVH_OD_OAEntries* m_pOAEntries = nullptr; // while "(OnAccess)" is walked
    std::unique_ptr<CVH_UT_Db> m_pQuarantineDb;
};

void OD_Sleep(DWORD dwMs);

// The chained progress callback of the task's workers: code 5 reaches the job of the worker
// context's chained context.  Always 0.
WORD ScanNoteCallback(WORD wCode, void* pObject, void* pContext);
