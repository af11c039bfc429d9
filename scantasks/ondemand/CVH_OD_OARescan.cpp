// The on-access rescan: the databases this server's on-access documents name, each one's data
// notes modified within the request's window, scanned with the on-access configuration that covers
// the database.  It writes no report entries and keeps no last scan date.
#include <algorithm>
#include <new>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_ServerIdentity.h"
#include "CVH_OD_Rescan.h"
#include "CVH_OD_Scan.h"
#include "CVH_OD_Settings.h"
#include "base/store/CVH_UT_Db.h"
#include "base/fs/CVH_UT_DirectoryParse.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

// Wait in milliseconds between two looks at the finder's empty queue, so a stop is noticed there
// within about a tenth of a second.
constexpr DWORD kQueueCheckMs = 100;

// The pointers aim into the caller's vector and own nothing. They hold only while that vector
// lives and is not resized, which is why StartScan_OAScan keeps includes and excludes as locals.
std::vector<CVH_UT_String*> Pointers(std::vector<CVH_UT_String>& values) {
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& str : values)
        pointers.push_back(&str);
    return pointers;
}

// The values of a text item through the filter; a missing item adds nothing.
STATUS FilterItem(CVH_UT_Note& rNote, const char* pszItem, const CVH_CM_IncExcFilter& rFilter,
                  std::vector<CM_KEPT_ENTRY>* pKept) {
    CVH_UT_Item item;
    if (rNote.GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_ANY) != NOERROR)
        return NOERROR;
    return rFilter.Filter(item, pKept);
}

// Gives the first value only, and an empty string when the item is missing, is not text or has no
// values. RescanOADatabase then shows the unnamed message in its place.
CVH_UT_String ConfigName(CVH_CM_Config& rConfig) {
    CVH_CM_Item* pItem = nullptr;
    if (rConfig.GetItem(CVH_UT_String("ConfigName"), &pItem) != NOERROR || pItem == nullptr ||
        (pItem->GetType() != CM_ITEM_TEXT && pItem->GetType() != CM_ITEM_TEXTLIST) || pItem->GetCount() == 0)
        return CVH_UT_String();
    return *pItem->GetTextValue(0);
}

// Works byte by byte, so the length never changes; OD_DataRelativePath relies on that to cut the
// original path by the length of the lowered prefix. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string Lower(std::string str) {
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

} // namespace

// Both lists are filtered into a local document that is stored only at the end, so a document
// whose second item fails leaves no half-filled record behind. Includes and excludes stay together
// per document because Excludes decides document by document.
STATUS CVH_OD_OAEntries::AddDocument(CVH_UT_Note& rNote) {
    // The manager makes no records of the mail document: its entries name servers, not databases.
    CVH_UT_Item flag;
    if (rNote.GetItem(CVH_UT_String("OA_DefaultDocFlag"), flag, VH_ITEMS_ANY) == NOERROR &&
        flag.GetText(0) == "2")
        return NOERROR;
    Document document;
    if (STATUS status = FilterItem(rNote, "OA_DatabaseNames", m_rFilter, &document.includes);
        status != NOERROR)
        return status;
    if (STATUS status = FilterItem(rNote, "OA_DatabaseNamesToExclude", m_rFilter, &document.excludes);
        status != NOERROR)
        return status;
    m_Documents.push_back(std::move(document));
    return NOERROR;
}

// Looks across all documents, so a single entry with dwAllServers 0 switches Includes and Excludes
// to server entries for the whole collection, not just for its own document.
BOOL CVH_OD_OAEntries::HasServerEntries() const {
    for (const Document& document : m_Documents)
        for (const CM_KEPT_ENTRY& entry : document.includes)
            if (entry.dwAllServers == 0)
                return TRUE;
    return FALSE;
}

// Example: one document includes "mail" for all servers and another includes "apps" with
// dwAllServers 0. HasServerEntries is then TRUE and only "apps" is returned; without the second
// document "mail" would be. Order is kept and duplicates are not removed.
std::vector<CVH_UT_String> CVH_OD_OAEntries::Includes() const {
    const BOOL bServer = HasServerEntries();
    std::vector<CVH_UT_String> includes;
    for (const Document& document : m_Documents)
        for (const CM_KEPT_ENTRY& entry : document.includes)
            if (!bServer || entry.dwAllServers == 0)
                includes.push_back(entry.strPath);
    return includes;
}

std::vector<CVH_UT_String> CVH_OD_OAEntries::Excludes() const {
    const BOOL bServer = HasServerEntries();
    std::vector<CVH_UT_String> excludes;
    for (const Document& document : m_Documents) {
        // The document must have at least one include that Includes would return. With "mail" for
        // all servers outranked by another document's "apps", the excludes stored beside "mail"
        // are dropped too. A document with no includes contributes no excludes.
        const BOOL bCounts =
            std::any_of(document.includes.begin(), document.includes.end(),
                        [&](const CM_KEPT_ENTRY& e) { return !bServer || e.dwAllServers == 0; });
        if (!bCounts)
            continue;
        for (const CM_KEPT_ENTRY& entry : document.excludes)
            excludes.push_back(entry.strPath);
    }
    return excludes;
}

// With the data directory "C:\Data\", the path "c:\data\Mail\a.nsf" gives "Mail/a.nsf": the
// comparison ignores case, the result keeps it. A path outside the directory comes back whole,
// with only its slashes changed.
std::string OD_DataRelativePath(const std::string& strPath) {
    std::string strForward = strPath;
    std::replace(strForward.begin(), strForward.end(), '\\', '/');
    CVH_UT_String strData = CVH_UT_Session::GetNotesDataDirectory();
    strData.ToForwardSlashes();
    const char* pszData = strData.GetNative();
    std::string strDir = pszData != nullptr ? pszData : "";
    while (!strDir.empty() && strDir.back() == '/')
        strDir.pop_back();
    // The slash added to the directory makes the match end at a folder boundary, so
    // "c:/database/x.nsf" is not taken as lying under "c:/data".
    const std::string strLowerPath = Lower(strForward), strLowerDir = Lower(strDir) + "/";
    if (strDir.empty() || strLowerPath.compare(0, strLowerDir.size(), strLowerDir) != 0)
        return strForward;
    return strForward.substr(strLowerDir.size());
}

// Called for each document of the "(OnAccess)" view while CollectOAEntries holds m_hConfigDb open
// and StartScan_OAScan has m_pOAEntries set; both must be valid here. An unreadable document is
// skipped, while a filter failure is handed back to the walk.
STATUS OAConfigCallback(NOTEID noteId, void* pContext) {
    auto* pJob = static_cast<CVH_OD_Scan*>(pContext);
    if (pJob == nullptr)
        return VHERR_OD_BAD_ARGUMENT;
    if (pJob->m_pFlags->dwScanEnded.load() != 0 || pJob->m_pFlags->dwStopScan.load() != 0)
        return VHMSG_OD_SCAN_STOPPED;
    CVH_UT_Note note;
    if (note.Open(pJob->m_hConfigDb, noteId, 0) != NOERROR ||
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR)
        return NOERROR; // the walk goes on with the next document
    const STATUS status = pJob->m_pOAEntries->AddDocument(note);
    note.Close();
    return status;
}

// Takes over pConfig and pBans through Adopt, so callers must not delete them afterwards. The
// previous configuration is released first, before m_dwConfigRef is overwritten with the new
// reference.
void CVH_OD_Scan::UseConfig(CVH_CM_Config* pConfig, CM_CONFIG_LIST* pBans) {
    ReleaseConfig();
    m_dwConfigRef = m_pConfigs->Adopt(pConfig, pBans);
    m_pConfig = pConfig;
}

// The walk's status; the open failure of the view; or, without a configuration database, the
// status of the ConfigLocation read.
STATUS CVH_OD_Scan::CollectOAEntries(STATUS locationRead) {
    CVH_UT_String strPath;
    if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_CONFIG, &strPath, TRUE) || strPath.IsEmpty())
        return locationRead;
    strPath.ToBackslashes();
    CVH_UT_Db db;
    if (db.Open(strPath) != NOERROR)
        return locationRead;
    // The callback opens its notes through this handle, so it is set just for the walk and cleared
    // before the database closes.
    m_hConfigDb = db.GetDbHandle();
    CVH_UT_ViewFolder view;
    STATUS status = db.GetViewFolder(CVH_UT_String("(OnAccess)"), view, 0);
    if (status == NOERROR) {
        status = view.GetNextConfig(OAConfigCallback, this);
        view.Close();
    }
    m_hConfigDb = NULLHANDLE;
    db.Close();
    return status;
}

// Failures while reading the server's configuration or identity leave as a thrown DWORD; later
// ones are returned. After that the steps are: collect the entries, build the two trees, start the
// finder, then scan its databases one by one on this thread.
STATUS CVH_OD_Scan::StartScan_OAScan() {
    if (m_pRescan == nullptr)
        return VHMSG_OD_NO_CLIENT;
    m_Walk = OD_WALK_RESULT{};
    CVH_CM_Config server;
    if (STATUS status = m_pRescan->GetServerSpecificConfig(&server); status != NOERROR)
        throw static_cast<DWORD>(status);
    // Both must be readable; this server's names come from its ID, as the manager's do.
    CVH_CM_Item* pItem = nullptr;
    if (STATUS status = server.GetItem(CVH_UT_String("ServerName"), &pItem);
        status != NOERROR && status != VHERR_OD_ITEM_NOT_FOUND)
        throw static_cast<DWORD>(status);
    const STATUS locationRead = server.GetItem(CVH_UT_String("ConfigLocation"), &pItem);
    if (locationRead != NOERROR && locationRead != VHERR_OD_ITEM_NOT_FOUND)
        throw static_cast<DWORD>(locationRead);
    CVH_CM_ServerIdentity identity;
    if (STATUS status = identity.Load(); status != NOERROR)
        throw static_cast<DWORD>(status);
    CVH_CM_IncExcFilter filter;
    filter.Set(identity, CVH_CM_IncExcFilter::DataDirectoryLower());
    CVH_OD_OAEntries entries(filter);
    // Points at a local for the time of the walk only, and is cleared before entries goes out of
    // scope.
    m_pOAEntries = &entries;
    const STATUS walked = CollectOAEntries(locationRead);
    m_pOAEntries = nullptr;
    std::vector<CVH_UT_String> includes = entries.Includes();
    std::vector<CVH_UT_String> excludes = entries.Excludes();
    // No includes means nothing to scan; the walk's status tells an empty result from a failed
    // one. A walk that failed after collecting some includes still goes on with those.
    if (includes.empty())
        return walked;

    m_pInclude.reset(new (std::nothrow) CVH_UT_DirectoryParse(m_pMessages));
    m_pExclude.reset(new (std::nothrow) CVH_UT_DirectoryParse(m_pMessages));
    if (m_pInclude == nullptr || m_pExclude == nullptr || m_pInclude->GetTree() == nullptr ||
        m_pExclude->GetTree() == nullptr) {
        EndWalk();
        return VHERR_OD_NO_MEMORY;
    }
    // Entries that cannot be resolved simply give no databases.
    INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
    WORD wRows = 0;
    m_pInclude->BuildLists(Pointers(includes), Pointers(excludes), table, &wRows);
    // The excluded places are the include list of this second tree, hence the empty second
    // argument. The finder checks what it finds against this tree and adds to it.
    if (!excludes.empty())
        m_pExclude->BuildLists(Pointers(excludes), {}, table, &wRows);
    m_pExclude->ExcludeProductDatabases();
    m_wEntryKind = WIP_ON_DEMAND;
    if (STATUS status = m_Finder.Start(m_pInclude->GetTree()->GetPathList(), m_pExclude->GetTree(), FALSE);
        status != NOERROR) {
        EndWalk();
        return status;
    }
    for (;;) {
        std::string strPath;
        BOOL bStopped = FALSE;
        // An empty queue does not mean the end, since the finder may still be searching; only
        // OD_END_OF_DATABASES or a stop ends the loop.
        while (!m_Finder.Take(&strPath)) {
            if (IsScanStopped()) {
                bStopped = TRUE;
                break;
            }
            OD_Sleep(kQueueCheckMs);
        }
        if (bStopped || strPath == OD_END_OF_DATABASES)
            break;
        // The status is not looked at: RescanOADatabase has already reported a failure on the
        // console, and one bad database must not end the rescan of the others.
        RescanOADatabase(strPath);
        if (IsScanStopped())
            break;
    }
    EndWalk();
    // A stop asked for is reported as such, which also lets the next request run.
    return m_pFlags->dwStopScan.load() != 0 ? STATUS(VHMSG_OD_SCAN_STOPPED) : STATUS(NOERROR);
}

// Each database gets fresh counts and its own configuration. The configuration is looked up by the
// relative path, but ScanDatabase gets the path as the finder queued it.
STATUS CVH_OD_Scan::RescanOADatabase(const std::string& strPath) {
    m_Totals.StartDatabase();
    auto* pConfig = new (std::nothrow) CVH_CM_Config;
    if (pConfig == nullptr)
        return VHERR_OD_NO_MEMORY;
    CM_CONFIG_LIST* pBans = nullptr;
    if (m_pRescan->GetOAConfigByDbPath(CVH_UT_String(OD_DataRelativePath(strPath).c_str()), pConfig) ==
        NOERROR) {
        if (m_pRescan->GetBanContentConfigs(*pConfig, &pBans) != NOERROR)
            pBans = nullptr;
    } else {
        pConfig->Erase(); // no configuration covers it: scanned with the empty one
    }
    // From here the job owns both objects. It must come before ConfigName and ScanDatabase, since
    // m_pConfig is what this call sets.
    UseConfig(pConfig, pBans);
    CVH_UT_String strName = ConfigName(*m_pConfig);
    if (strName.IsEmpty())
        strName = Message(VHMSG_OD_UNNAMED);
    Console(FormatMessage(VHMSG_OD_RESCAN_DB, strName));
    const STATUS status = ScanDatabase(strPath, m_tdWindowStart, m_tdWindowEnd, OD_CLASS_DATA);
    // A database without notes modified in the window is a normal outcome, so it prints no
    // failure, though its status is still returned.
    if (status != NOERROR && status != ERR_NO_MODIFIED_NOTES) {
        Console(m_pMessages != nullptr ? m_pMessages->GetMessage(status) : CVH_UT_String());
        Console(Message(VHMSG_OD_DB_FAILED));
    }
    return status;
}
