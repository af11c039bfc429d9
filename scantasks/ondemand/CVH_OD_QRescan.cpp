// The quarantine rescan: each quarantine document waiting for a rescan, one after the other, its
// copy scanned with the configuration the document carries; the scanning session releases a copy
// that is clean now and keeps the others.  Each parent gets its report entries.
#include <cstdio>
#include <cstring>
#include <new>
#include "notesrt/nstatus.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "CVH_OD_Rescan.h"
#include "CVH_OD_Scan.h"
#include "CVH_OD_Settings.h"
#include "base/store/CVH_UT_Db.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The quarantine database is the job's for one rescan.
class QuarantineScope {
  public:
    // Closes the database by resetting the job's own pointer, so each early return of
    // StartScan_QScan leaves m_pQuarantineDb null. The view there is declared after the scope and
    // is therefore destroyed before the database.
    explicit QuarantineScope(std::unique_ptr<CVH_UT_Db>& rDb) : m_rDb(rDb) {}
    ~QuarantineScope() { m_rDb.reset(); }
    QuarantineScope(const QuarantineScope&) = delete;
    QuarantineScope& operator=(const QuarantineScope&) = delete;

  private:
    // A reference to the job's member, not a second owner; the job must outlive the scope.
    std::unique_ptr<CVH_UT_Db>& m_rDb;
};

} // namespace

// Words 11111111, 22222222, 33333333 and 44444444 in memory order give
// "22222222111111114444444433333333". The padding to eight digits matters, because a dropped
// leading zero would make the lookup in the view miss.
CVH_UT_String OD_ParentKey(const UNID& rUnid) {
    DWORD dwWords[4];
    static_assert(sizeof dwWords == sizeof(UNID));
    std::memcpy(dwWords, &rUnid, sizeof dwWords);
    char szKey[40];
    std::snprintf(szKey, sizeof szKey, "%08x%08x%08x%08x", dwWords[1], dwWords[0], dwWords[3], dwWords[2]);
    return CVH_UT_String(szKey);
}

// Runs once per waiting parent. The stop flags are checked before each one, so a stop takes effect
// between two documents, and the status of RescanQuarantineNote goes back to the walk.
STATUS ViewEnumCallback(NOTEID noteId, void* pContext) {
    auto* pJob = static_cast<CVH_OD_Scan*>(pContext);
    if (pJob == nullptr) {
        vhTrace(VHXODSCAN, DBG_ERROR, "%s", "Invalid Function Parameters");
        return VHERR_OD_BAD_ARGUMENT;
    }
    if (pJob->m_pFlags->dwScanEnded.load() != 0 || pJob->m_pFlags->dwStopScan.load() != 0)
        return VHMSG_OD_SCAN_STOPPED;
    pJob->Paused();
    return pJob->RescanQuarantineNote(noteId);
}

STATUS CVH_OD_Scan::StartScan_QScan() {
    if (m_pRescan == nullptr)
        return VHMSG_OD_NO_CLIENT;
    m_Totals.StartDatabase(); // the counts of every entry grow over the whole rescan
    CVH_UT_String strPath;
    if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_QUARANTINE, &strPath, TRUE) || strPath.IsEmpty())
        return VHERR_OD_NO_QUARANTINE_PATH;
    strPath.ToBackslashes();
    m_pQuarantineDb.reset(new (std::nothrow) CVH_UT_Db);
    if (m_pQuarantineDb == nullptr) {
        vhTrace(VHXODSCAN, DBG_ERROR, "%s", "Unable to allocate memory for database");
        return NOERROR;
    }
    QuarantineScope scope(m_pQuarantineDb);
    // Set before the walk, so it already holds when the callback rescans the first document.
    m_wEntryKind = WIP_QUARANTINE_RESCAN;
    if (STATUS status = m_pQuarantineDb->Open(strPath); status != NOERROR)
        return status;
    CVH_UT_ViewFolder view;
    STATUS status = m_pQuarantineDb->GetViewFolder(CVH_UT_String("(PendingRescanParent)"), view, 0);
    if (status != NOERROR)
        return status;
    status = view.GetNextConfig(ViewEnumCallback, this);
    view.Close();
    // A not-found status from the walk counts as success. The whole quarantine database then
    // counts as one scanned database, however many documents were waiting.
    if (status == NOERROR || status == VHERR_OD_ITEM_NOT_FOUND) {
        ++m_dwDatabasesScanned;
        status = NOERROR;
    }
    return status;
}

// Handles one parent: its configuration is adopted, its copy is found by key in the child view,
// and the copy is scanned between a begun and a done entry. It needs the database StartScan_QScan
// opened.
STATUS CVH_OD_Scan::RescanQuarantineNote(NOTEID parentId) {
    if (m_pQuarantineDb == nullptr || m_pQuarantineDb->GetDbHandle() == NULLHANDLE)
        return VHERR_OD_NO_QUARANTINE_DB;
    const DBHANDLE hQuarantine = m_pQuarantineDb->GetDbHandle();
    CVH_UT_Note parent;
    if (STATUS status = parent.Open(hQuarantine, parentId, 0); status != NOERROR)
        return status;
    if (STATUS status = parent.LoadItems(VH_ITEMS_ALL, CVH_UT_String()); status != NOERROR)
        return status;
    // The document carries the settings it was quarantined with; this server's own values stay out.
    CVH_CM_Config* pConfig = nullptr;
    // The constructor reads the settings out of the loaded note and may throw; both exceptions
    // become statuses here, so none passes through the view walk that called back.
    try {
        pConfig = new CVH_CM_Config(parent, FALSE, CVH_UT_String());
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    } catch (const std::bad_alloc&) {
        return VHERR_OD_NO_MEMORY;
    }
    CM_CONFIG_LIST* pBans = nullptr;
    const STATUS banned = m_pRescan->GetBanContentConfigs(*pConfig, &pBans);
    // Adopted before the ban status is checked, so the job owns the configuration, and releases it
    // later, even when this parent ends with an error.
    UseConfig(pConfig, banned == NOERROR ? pBans : nullptr);
    if (banned != NOERROR)
        return banned;
    // Done for every parent, so each has its own start time and configuration ID, and with them
    // its own job ID in the report. It must precede LogDatabaseStart, whose entry uses all three
    // settings.
    m_pReport->SetJobStart(*m_pConfig, OD_REPORT_QUARANTINE);
    m_pReport->SetEngineVersion(m_pRescan->GetEngineVersion());
    m_pReport->SetDATVersion(m_pRescan->GetDatVersion());
    // The key has to be taken while the parent is still open.
    CVH_UT_String strKey = OD_ParentKey(parent.GetUNID());
    vhTrace(VHXODSCAN, DBG_INFO, "strKey = %s", strKey.GetNative());
    parent.Close();

    CVH_UT_ViewFolder children;
    if (STATUS status =
            m_pQuarantineDb->GetViewFolder(CVH_UT_String("(PendingRescanParentChild)"), children, 0);
        status != NOERROR)
        return status;
    NOTEID childId = 0;
    const STATUS found = children.FindDoc(strKey, &childId);
    children.Close();
    // A parent without a copy is passed over with NOERROR and gets no entries. Any other lookup
    // failure, or a note ID of 0, becomes VHERR_OD_CHILD_LOOKUP.
    if (found != NOERROR || childId == 0)
        return found == ERR_NOT_FOUND ? STATUS(NOERROR) : STATUS(VHERR_OD_CHILD_LOOKUP);

    m_pReport->LogDatabaseStart(m_pQuarantineDb->GetDbPath());
    // The copy is scanned and the table empty again before the next parent is read.
    ScheduleWalk(WIP_QUARANTINE_RESCAN, hQuarantine, childId);
    STATUS result = WaitForWorkers(WIP_QUARANTINE_RESCAN, hQuarantine);
    const OD_TOTALS totals = m_Totals.Get();
    // The done entry is written even when the scan failed. The scan's own error wins; a logging
    // error is returned only if the scan went well.
    if (STATUS logged = m_pReport->LogDatabaseEnd(totals.dwJobNotes, totals.dwExceptions);
        logged != NOERROR && result == NOERROR)
        result = logged;
    return result;
}
