// The on-demand walk: the databases a configuration selects, each one's notes of the chosen class
// modified within the range, into the work table and to the workers; the report entries around
// each database, and the last scan date once nothing was missed.
#include <cstdio>
#include <new>
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_IncExcLists.h"
#include "CVH_OD_Scan.h"
#include "CVH_OD_Settings.h"
#include "base/store/CVH_UT_Db.h"
#include "base/fs/CVH_UT_DirectoryParse.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// A missing item or one that is not text gives an empty list, and empty values are dropped. The
// error rows and RecordListErrors count entries in this shortened list.
std::vector<CVH_UT_String> Texts(CVH_CM_Config& rConfig, const char* pszItem) {
    std::vector<CVH_UT_String> values;
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem == nullptr ||
        (pItem->GetType() != CM_ITEM_TEXT && pItem->GetType() != CM_ITEM_TEXTLIST))
        return values;
    for (WORD i = 0; i < pItem->GetCount(); ++i)
        if (!pItem->GetTextValue(i)->IsEmpty())
            values.push_back(*pItem->GetTextValue(i));
    return values;
}

// The pointers lead into the given vector, which must stay alive and unchanged while they are
// used.
std::vector<CVH_UT_String*> Pointers(std::vector<CVH_UT_String>& values) {
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& str : values)
        pointers.push_back(&str);
    return pointers;
}

// For display only, so that mail\a.nsf is shown as mail/a.nsf; the database is opened with the
// path as it was found.
std::string Slashes(std::string str) {
    for (char& c : str)
        if (c == '\\')
            c = '/';
    return str;
}

} // namespace

// Prepares lists, range and report, then takes databases from the finder one by one and scans each
// to its end before the next. A database that fails is counted and reported without ending the
// job, so NOERROR does not mean that each one was scanned.
STATUS CVH_OD_Scan::StartScan_ODScan() {
    if (STATUS status = InitInterface(); status != NOERROR)
        return status;
    m_Walk = OD_WALK_RESULT{};
    m_dwPause = OD_ScanPause(*m_pConfig);
    std::vector<CVH_UT_String> names = Texts(*m_pConfig, "ConfigName");
    const CVH_UT_String strName = names.empty() ? Message(VHMSG_OD_UNNAMED) : names.front();
    Console(FormatMessage(VHMSG_OD_SCAN_BEGUN, strName));
    if (BuildDatabaseLists() != NOERROR) {
        EndWalk();
        Console(FormatMessage(VHMSG_OD_SCAN_ENDED, strName));
        // The list errors are already on the console, and leaving here keeps the last scan date
        // where it was.
        return NOERROR;
    }
    TIMEDATE tdFrom, tdTo;
    GetTimeDateRange(&tdFrom, &tdTo);
    const WORD wClass = OD_NoteClass(*m_pConfig);
    // The note class decides the entry kind and the kind decides the report type: design notes
    // give kind 5 and OD_REPORT_DESIGN, data notes kind 4 and OD_REPORT_DATA.
    m_wEntryKind = OD_EntryKind(wClass);
    // Must come before the first note is scheduled, since ScheduleNote gives this start to each
    // entry as its reference time.
    m_pReport->SetJobStart(*m_pConfig, OD_ReportType(m_wEntryKind));

    CVH_UT_DirTree* pIncludes = m_pInclude->GetTree();
    CVH_UT_DirTree* pExclusions = m_pExclude->GetTree();
    if (pIncludes == nullptr || pExclusions == nullptr) {
        EndWalk();
        return VHERR_OD_NO_MEMORY;
    }
    // Done before the finder starts, because the finder is given the exclusion tree and works from
    // it.
    m_pExclude->ExcludeProductDatabases();
    if (STATUS status = m_Finder.Start(pIncludes->GetPathList(), pExclusions, wClass == OD_CLASS_DESIGN);
        status != NOERROR) {
        EndWalk();
        return status;
    }
    for (;;) {
        std::string strPath;
        BOOL bStopped = FALSE;
        // FALSE from Take only means that nothing is ready yet. The end comes as a path of its
        // own, OD_END_OF_DATABASES, so an empty queue is never mistaken for it.
        while (!m_Finder.Take(&strPath)) {
            if (IsScanStopped()) {
                bStopped = TRUE;
                break;
            }
            OD_Sleep(m_dwPause);
        }
        if (bStopped) {
            m_Walk.bStopped = TRUE;
            break;
        }
        if (strPath == OD_END_OF_DATABASES)
            break;
        m_Totals.StartDatabase();
        if (STATUS status = m_pReport->LogDatabaseStart(CVH_UT_String(strPath.c_str())); status != NOERROR)
            throw CVH_UT_Exception(status);
        const STATUS status = ScanDatabase(strPath, tdFrom, tdTo, wClass);
        if (status != NOERROR && status != ERR_NO_MODIFIED_NOTES) {
            // One failure is enough to keep the last scan date: with 1 of 200 databases
            // unreadable, the next incremental scan starts from the old date for all of them.
            ++m_Walk.dwDatabasesFailed;
            Console(m_pMessages != nullptr ? m_pMessages->GetMessage(status) : CVH_UT_String());
            Console(Message(VHMSG_OD_DB_FAILED));
        }
        // Read only now: ScanDatabase has been through WaitForWorkers for any notes it scheduled,
        // so their reports are in the counts.
        const OD_TOTALS totals = m_Totals.Get();
        if (STATUS logged = m_pReport->LogDatabaseEnd(totals.dwDatabaseNotes, totals.dwDatabaseExceptions);
            logged != NOERROR)
            throw CVH_UT_Exception(logged);
        // A stop during the notes makes ScanNotes leave its loop without an error status, so it
        // has to be noticed here.
        if (IsScanStopped()) {
            m_Walk.bStopped = TRUE;
            break;
        }
    }
    EndWalk();
    if (m_Walk.bStopped)
        m_pReport->LogScanStopped();
    // Only a walk that missed nothing may move the date the next incremental scan starts from.
    if (!m_Walk.bStopped && m_Walk.dwDatabasesFailed == 0 && m_Walk.dwNotesSkipped == 0) {
        // The stored date is the job's start and not its end, so a note modified while the walk
        // was running falls into the next incremental scan's range.
        if (STATUS status = m_pLink->SetScanStart(m_NoteID, m_pReport->GetJobStart()); status != NOERROR)
            return status;
    } else {
        Console(Message(VHMSG_OD_DATE_KEPT));
    }
    // Only dwStopScan changes the result; a walk ended by dwScanEnded alone returns NOERROR,
    // although it is logged as stopped and keeps the date.
    const STATUS result = m_pFlags->dwStopScan.load() != 0 ? STATUS(VHMSG_OD_SCAN_STOPPED) : STATUS(NOERROR);
    Console(FormatMessage(VHMSG_OD_SCAN_ENDED, strName));
    return result;
}

// The finder ends before its lists go, however the walk ended.
void CVH_OD_Scan::EndWalk() {
    m_Finder.Wait();
    m_pInclude.reset();
    m_pExclude.reset();
}

// The lists as the manager delivers them for this server; their entries are checked on every scan,
// the document's error items made to match, and a configuration with one that cannot be resolved
// is refused.
STATUS CVH_OD_Scan::BuildDatabaseLists() {
    std::vector<CVH_UT_String> includes = Texts(*m_pConfig, "DatabaseNames");
    std::vector<CVH_UT_String> excludes = Texts(*m_pConfig, "DatabaseNamesToExclude");
    m_pInclude.reset(new (std::nothrow) CVH_UT_DirectoryParse(m_pMessages));
    m_pExclude.reset(new (std::nothrow) CVH_UT_DirectoryParse(m_pMessages));
    if (m_pInclude == nullptr || m_pExclude == nullptr)
        return VHERR_OD_NO_MEMORY;
    INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
    WORD wRows = 0;
    // The includes are resolved together with the excludes, and one table takes the errors of
    // both, told apart by dwList.
    m_pInclude->BuildLists(Pointers(includes), Pointers(excludes), table, &wRows);
    // The excluded places as a tree of their own, which the finder also fills with what it found.
    INCEXC_ERROR ignored[INCEXC_MAX_ROWS] = {};
    WORD wIgnored = 0;
    // The same excludes went through the call above, so their errors are already in the first
    // table and this one is dropped.
    m_pExclude->BuildLists(Pointers(excludes), {}, ignored, &wIgnored);
    // Called even without rows, so that error items left by an earlier scan can be brought up to
    // date once the entries are right.
    RecordListErrors(table, wRows, includes.size(), excludes.size());
    if (wRows == 0)
        return NOERROR;
    DWORD dwIncludeErrors = 0, dwExcludeErrors = 0;
    // The conditional picks which counter to raise: three rows, two of them from the first list,
    // give 2 include errors and 1 exclude error.
    for (WORD i = 0; i < wRows; ++i)
        ++(table[i].dwList == INCEXC_LIST_FIRST ? dwIncludeErrors : dwExcludeErrors);
    std::vector<CVH_UT_String> names = Texts(*m_pConfig, "ConfigName");
    Console(FormatMessage(VHMSG_OD_LIST_ERROR_HEAD, names.empty() ? CVH_UT_String() : names.front()));
    for (const auto& [wMessage, dwCount] : {std::pair<WORD, DWORD>{VHMSG_OD_LIST_INCLUDE, dwIncludeErrors},
                                            std::pair<WORD, DWORD>{VHMSG_OD_LIST_EXCLUDE, dwExcludeErrors}}) {
        if (dwCount == 0)
            continue;
        const CVH_UT_String strFormat = Message(wMessage);
        CVH_UT_String strLine;
        // The count is filled in only if the text has a fitting placeholder; otherwise the text is
        // printed as it stands.
        if (vhFormatMatches(strFormat.GetWide(), "u"))
            strLine.Format(256, strFormat.GetWide(), static_cast<unsigned>(dwCount));
        else
            strLine = strFormat;
        Console(strLine);
    }
    Console(CVH_UT_String());
    // The caller treats any status but NOERROR as a refusal, so a single bad entry keeps the whole
    // configuration from being scanned.
    return VHMSG_OD_LIST_ERRORS;
}

// The served lists are the entries of the document's own that apply to this server, in its order:
// filtering the document's items the way the manager does gives each one's place there.  A
// document changed since the manager read it is left to the manager, which reads it again.
void CVH_OD_Scan::RecordListErrors(const INCEXC_ERROR* pTable, WORD wRows, size_t includes, size_t excludes) {
    CVH_UT_String strPath;
    CVH_UT_Db db;
    CVH_UT_Note note;
    CVH_CM_IncExcFilter filter;
    // Recording is a side task: if the document or the filter cannot be read, the function returns
    // without a status and the caller goes on with its own rows.
    if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, 1, &strPath, FALSE) || db.Open(strPath) != NOERROR ||
        note.Open(db.GetDbHandle(), m_NoteID, 0) != NOERROR ||
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR || filter.Load() != NOERROR)
        return;
    // Gives the place in the document's item for each entry that was kept. If the second of three
    // entries is for another server, an error on the second served entry belongs to the document's
    // third.
    std::vector<WORD> positions[2];
    const char* const items[2] = {"OD_DatabaseNames", "OD_DatabaseNamesToExclude"};
    for (int i = 0; i < 2; ++i) {
        CVH_UT_Item item;
        std::vector<CVH_UT_String> kept;
        // A missing item is no error; its positions stay empty, which agrees with an empty served
        // list.
        if (note.GetItem(CVH_UT_String(items[i]), item, VH_ITEMS_ANY) == NOERROR &&
            filter.Filter(item, &kept, &positions[i], nullptr) != NOERROR)
            return;
    }
    // With different counts the places cannot be matched to the served entries, and errors would
    // be written beside the wrong ones.
    if (positions[0].size() != includes || positions[1].size() != excludes)
        return;
    std::vector<CVH_CM_IncExcError> errors;
    for (WORD i = 0; i < wRows; ++i)
        errors.push_back(
            {pTable[i].dwList == INCEXC_LIST_FIRST ? 1u : 0u, pTable[i].wEntry, pTable[i].wCode});
    std::vector<CVH_UT_String> includeTexts, excludeTexts;
    CVH_CM_WriteListErrors(&note, errors.data(), wRows, positions[0], positions[1], &includeTexts,
                           &excludeTexts);
}

// Starts from all of time and narrows only the lower end; the upper end stays at the maximum.
void CVH_OD_Scan::GetTimeDateRange(TIMEDATE* ptdFrom, TIMEDATE* ptdTo) {
    TimeConstant(TIMEDATE_MINIMUM, ptdFrom);
    TimeConstant(TIMEDATE_MAXIMUM, ptdTo);
    if (m_dwType != OD_SCAN_ONDEMAND || m_pConfig == nullptr)
        return;
    TIMEDATE tdFrom{};
    switch (OD_ReadIncremental(*m_pConfig, &tdFrom)) {
    case OD_IncrementalStart::kFromDate:
        *ptdFrom = tdFrom;
        break;
    // Without a recorded scan this is the minimum again, so the first incremental scan takes
    // everything.
    case OD_IncrementalStart::kLastScan:
        *ptdFrom = GetLastScanDate();
        break;
    case OD_IncrementalStart::kEverything:
        break;
    }
}

// No recorded date is normal and gives the minimum. Any other failure is thrown as a bare value,
// so it does not quietly turn into a full scan.
TIMEDATE CVH_OD_Scan::GetLastScanDate() {
    TIMEDATE td;
    TimeConstant(TIMEDATE_MINIMUM, &td);
    std::vector<std::string> values;
    const STATUS status = m_pLink->GetLastScanValues(&values);
    if (status == VHERR_OD_ITEM_NOT_FOUND)
        return td;
    if (status != NOERROR)
        throw static_cast<DWORD>(status);
    TIMEDATE found;
    return OD_FindLastScanDate(values, m_NoteID, &found) ? found : td;
}

STATUS CVH_OD_Scan::ScanDatabase(const std::string& strPath, const TIMEDATE& tdFrom, const TIMEDATE& tdTo,
                                 WORD wClass) {
    CVH_UT_Db db;
    if (STATUS status = db.Open(CVH_UT_String(strPath.c_str())); status != NOERROR)
        return status;
    const CVH_UT_String strShown(Slashes(strPath).c_str());
    // A shared mail object store is passed over as a success: it does not count as failed and does
    // not hold back the last scan date.
    if (CVH_UT_Session::GetEnvironmentLong(CVH_UT_String("Shared_Mail")) != 0 && db.IsObjectStore()) {
        Console(FormatMessage(VHMSG_OD_OBJECT_STORE, strShown));
        return NOERROR;
    }
    Console(FormatMessage(VHMSG_OD_SCANNING_DB, strShown));
    const TIMEDATE_PAIR range{tdFrom, tdTo};
    STATUS status = db.GetIDTable(&range, wClass);
    if (status == NOERROR) {
        DWORD dwSelected = 0;
        NOTEID id = 0;
        // The table is gone through once just to count, because the status line shows progress
        // against the total from the first note on.
        for (BOOL bMore = db.ScanIDTable(&id, TRUE); bMore; bMore = db.ScanIDTable(&id, FALSE))
            ++dwSelected;
        m_Totals.SetSelected(dwSelected);
        status = ScanNotes(db, strShown);
        if (status == NOERROR)
            ++m_dwDatabasesScanned;
    } else if (status == ERR_NOTE_DELETED || status == ERR_NO_MODIFIED_NOTES) {
        // Having nothing to scan in the range is a normal outcome, and the database counts as
        // scanned.
        status = NOERROR;
        ++m_dwDatabasesScanned;
    }
    db.Close();
    return status;
}

STATUS CVH_OD_Scan::ScanNotes(CVH_UT_Db& rDb, const CVH_UT_String& strShown) {
    const DBHANDLE hDb = rDb.GetDbHandle();
    if (hDb == NULLHANDLE)
        return VHERR_OD_BAD_ARGUMENT;
    const CVH_UT_String strFormat = CVH_UT_String("(%lu/%lu) ") + Message(VHMSG_OD_SCANNING_DB);
    // Checked once before the loop, as the text is the same for each note. If it does not fit, the
    // notes are scanned without a status line.
    const BOOL bFormat = vhFormatMatches(strFormat.GetWide(), "uus");
    NOTEID id = 0;
    for (BOOL bMore = rDb.ScanIDTable(&id, TRUE); bMore; bMore = rDb.ScanIDTable(&id, FALSE)) {
        if (IsScanStopped())
            break;
        // Counted before ScheduleWalk, because a worker may report the note as soon as it has been
        // posted.
        m_Totals.CountScheduled();
        if (bFormat) {
            const OD_TOTALS totals = m_Totals.Get();
            CVH_UT_String strStatus;
            strStatus.Format(512, strFormat.GetWide(), static_cast<unsigned long>(totals.dwDatabaseNotes),
                             static_cast<unsigned long>(totals.dwSelected), strShown.GetWide());
            StatusLine(strStatus);
        }
        if (!ScheduleWalk(m_wEntryKind, hDb, id))
            break;
    }
    // Reached from both breaks as well. The entries carry this database's handle, so the table has
    // to be empty before ScanDatabase closes it.
    const STATUS status = WaitForWorkers(m_wEntryKind, hDb);
    StatusLine(Message(VHMSG_OD_NEXT_DB));
    return status;
}
