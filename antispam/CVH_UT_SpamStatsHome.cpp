// The server's Home document in the anti-spam configuration database: found through the view
// "Home" by its managing server, created when missing, and updated with totals and versions.
#include <vector>
#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "CVH_UT_HomeDocument.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "CVH_UT_SpamStats.h"
#include "CVH_UT_SpamTotals.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

// Keeps a server's anti-spam totals and versions in one document of the configuration database.
// OpenHomeDocument is the common way in: it opens the database, collects the note ids of the view,
// takes the first note whose managing server is this one and otherwise creates a new note. The
// updating methods then hand both handles to a CVH_UT_HomeDocument, write their fields through it
// and save only if no write failed. Counts leave the shared block after that save, so the order of
// saving and dropping matters.
constexpr const char kHomeView[] = "Home";
constexpr const char kForm[] = "Form";
constexpr const char kSaveOptions[] = "SaveOptions";
constexpr const char kManagingServer[] = "ManagingServer";
constexpr const char kScanned[] = "HM_ScannedItems";
constexpr const char kMarked[] = "HM_MarkedItems";
constexpr const char kQuarantined[] = "HM_QuarantinedItems";
constexpr const char kDiscarded[] = "HM_DiscardedItems";
constexpr const char kSpamDetected[] = "HM_NumberSpamDetected";
constexpr const char kAverageScanTime[] = "HM_AverageScanTime";
constexpr const char kLastReset[] = "HM_LastReset";
constexpr const char kLastUpdated[] = "HM_LastUpdated";
constexpr const char kRuleSetVersion[] = "HM_RuleSetVersion";
constexpr const char kEngineVersion[] = "HM_EngineVersion";
constexpr const char kRuleSetLastUpdated[] = "HM_RuleSetLastUpdated";

// Only gathers the ids; FindHomeNote opens the notes after the enumeration has returned.
STATUS CollectNoteID(NOTEID NoteID, void* pContext) {
    static_cast<std::vector<NOTEID>*>(pContext)->push_back(NoteID);
    return NOERROR;
}

// The first failure of a series of field writes.
class FirstFailure {
  public:
    // Later results are ignored once a failure is kept, but the writes themselves still run, as
    // each call's argument is evaluated first. Callers check Get before they save.
    void operator()(STATUS status) {
        if (m_status == NOERROR)
            m_status = status;
    }
    STATUS Get() const { return m_status; }

  private:
    STATUS m_status = NOERROR;
};

// The message text with its first two "%s" inserts filled; the text itself is never a format.
CVH_UT_String FillInserts(const CVH_UT_String& strText, const CVH_UT_String& strFirst,
                          const CVH_UT_String& strSecond) {
    CVH_UT_String strOut;
    const WCHAR* p = strText.GetWide();
    const UINT uLength = strText.GetLength();
    UINT uStart = 0;
    int iFilled = 0;
    // With the text "Engine %s, rules %s" and the inserts 3.1 and 7, the pieces are "Engine ",
    // 3.1, ", rules " and 7. Inserts are not searched again, so a "%s" inside one stays as it is,
    // and so does a third "%s" in the text. An empty or one-character text skips the loop.
    for (UINT u = 0; u + 1 < uLength && iFilled < 2; ++u) {
        if (p[u] != u'%' || p[u + 1] != u's')
            continue;
        // No text lies between when an insert starts the message or directly follows another.
        if (u > uStart)
            strOut += strText.Mid(uStart, u - uStart);
        strOut += iFilled == 0 ? strFirst : strSecond;
        ++iFilled;
        uStart = u + 2;
        // Together with the loop's own step this passes both characters of the "%s".
        ++u;
    }
    if (uStart < uLength)
        strOut += strText.Mid(uStart);
    return strOut;
}

// The announcement is optional: without a message source, a message text or a converted line it
// ends silently, and the version update goes on.
void AnnounceVersions(CVH_UT_MsgString* pMessages, const CVH_UT_String& strEngineVersion,
                      const CVH_UT_String& strRuleSetVersion) {
    if (pMessages == nullptr)
        return;
    CVH_UT_String strText = pMessages->GetMessage(VHMSG_SPAMSTATS_VERSIONS);
    if (strText.IsEmpty())
        return;
    CVH_UT_String strLine = FillInserts(strText, strEngineVersion, strRuleSetVersion);
    const char* pszLine = strLine.GetLMBCS();
    // The line is passed as an argument to a fixed "%s" format, so a percent sign in a version or
    // message is printed as it stands.
    if (pszLine != nullptr && *pszLine != 0)
        AddInLogMessageText("%s", NOERROR, pszLine);
}

// Whether the open note is the Home document of the server (name in any case).
BOOL ManagedBy(NOTEHANDLE hNote, const CVH_UT_String& strServer) {
    if (!NSFItemIsPresent(hNote, kManagingServer, 0))
        return FALSE;
    char szText[257] = {};
    WORD wLength = NSFItemGetText(hNote, kManagingServer, szText, sizeof szText);
    CVH_UT_String strName = vhStringFromLMBCS(szText, wLength);
    strName.MakeUpper();
    // Only the note's name is put in upper case here; strServer must arrive that way, which
    // FindHomeNote does once before its loop.
    return strName == strServer;
}

// The first note of the view's documents that this server manages, or 0.
NOTEHANDLE FindHomeNote(DBHANDLE hDb, const std::vector<NOTEID>& ids) {
    CVH_UT_String strServer;
    if (CVH_UT_Session::GetUsername(&strServer) != NOERROR)
        return NULLHANDLE;
    strServer.MakeUpper();
    for (NOTEID id : ids) {
        NOTEHANDLE hNote = NULLHANDLE;
        // A note that cannot be opened is passed over, so one bad document does not hide the
        // server's own.
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        if (ManagedBy(hNote, strServer))
            return hNote;
        // Notes of other servers are closed at once; the matching one is returned open and must be
        // closed by whoever receives it.
        NSFNoteClose(hNote);
    }
    return NULLHANDLE;
}

} // namespace

BOOL CVH_UT_SpamStats::OpenHomeDocument(DBHANDLE* phDb, NOTEHANDLE* phNote) {
    if (phDb == nullptr || phNote == nullptr)
        return FALSE;
    *phDb = NULLHANDLE;
    *phNote = NULLHANDLE;
    CVH_UT_String strPath;
    if (!GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_CONFIG, &strPath, TRUE))
        return FALSE;
    strPath.ToForwardSlashes();
    CVH_UT_LMBCSText path(strPath);
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(path.c_str(), &hDb) != NOERROR)
        return FALSE;
    {
        CVH_UT_ViewFolder view;
        // A view that does not open is a failure and not a missing document. Creating one here
        // could add a second Home document to a database that already has one.
        if (view.Open(hDb, CVH_UT_String(kHomeView), 0) != NOERROR) {
            NSFDbClose(hDb);
            return FALSE;
        }
        std::vector<NOTEID> ids;
        if (view.GetNextConfig(CollectNoteID, &ids) == NOERROR && !ids.empty())
            *phNote = FindHomeNote(hDb, ids);
    }
    *phDb = hDb;
    // CreateHomeDocument takes the open database from *phDb, so that is set first. Its result is
    // read from *phNote, which stays zero on failure.
    if (*phNote == NULLHANDLE)
        CreateHomeDocument(phDb, phNote);
    if (*phNote == NULLHANDLE) {
        // Without a note the database handle is of no use to the caller, so it is closed and both
        // outputs are zero again.
        NSFDbClose(hDb);
        *phDb = NULLHANDLE;
        return FALSE;
    }
    return TRUE;
}

BOOL CVH_UT_SpamStats::CreateHomeDocument(DBHANDLE* phDb, NOTEHANDLE* phNote) {
    // Unlike in OpenHomeDocument, *phDb is an input here and must hold an open database.
    if (phDb == nullptr || *phDb == NULLHANDLE || phNote == nullptr)
        return FALSE;
    *phNote = NULLHANDLE;
    CVH_UT_String strServer;
    if (CVH_UT_Session::GetUsername(&strServer) != NOERROR)
        return FALSE;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteCreate(*phDb, &hNote) != NOERROR)
        return FALSE;
    // The database stays the caller's; only the note is this object's until it is handed out.
    CVH_UT_HomeDocument home(NULLHANDLE, hNote);
    FirstFailure failure;
    // The form has the same name as the view, so kHomeView serves for both.
    failure(home.SetText(kForm, CVH_UT_String(kHomeView)));
    // HM_NumberSpamDetected and HM_LastReset are not among the starting fields; UpdateHomeCounters
    // and UpdateHomeVersions add them when they are missing.
    for (const char* pszField : {kScanned, kMarked, kQuarantined, kDiscarded, kAverageScanTime, kSaveOptions})
        failure(home.SetNumber(pszField, 0));
    // ManagedBy looks for this field. Without it the new document would not be recognised, and the
    // next OpenHomeDocument would create another.
    failure(home.SetText(kManagingServer, strServer));
    if (failure.Get() != NOERROR || home.Save() != NOERROR)
        return FALSE;
    *phNote = home.Release();
    return TRUE;
}

// Expects the copy that TakeCounters made. The mutex is not held while the database is read and
// written, so other tasks can go on counting; DropCounters takes it briefly at the end.
STATUS CVH_UT_SpamStats::UpdateHomeCounters(const VH_SPAMSTATS_COUNTERS* pCopy) {
    if (m_pCounters == nullptr || !m_pMutex)
        return VHERR_OBJECT_STATE;
    if (pCopy == nullptr)
        return VHERR_MISSING_ARGUMENT;
    DBHANDLE hDb = NULLHANDLE;
    NOTEHANDLE hNote = NULLHANDLE;
    if (!OpenHomeDocument(&hDb, &hNote))
        return VHERR_SPAMSTATS_NO_HOME;
    STATUS status = NOERROR;
    {
        CVH_UT_HomeDocument home(hDb, hNote);
        // The old totals are all read before the first field is written, so the sum rests on the
        // stored values.
        VH_SPAMSTATS_TOTALS totals;
        totals.qwSpamDetected = home.GetCount(kSpamDetected);
        totals.qwScanned = home.GetCount(kScanned);
        totals.qwAverageScanTime = home.GetCount(kAverageScanTime);
        totals.qwMarked = home.GetCount(kMarked);
        totals.qwDiscarded = home.GetCount(kDiscarded);
        totals.qwQuarantined = home.GetCount(kQuarantined);
        const VH_SPAMSTATS_TOTALS sum = vhAddSpamCounters(totals, *pCopy);

        FirstFailure failure;
        // The first update starts the counting period; later ones find a value and leave it alone.
        if (!home.HasTimeOrText(kLastReset))
            failure(home.SetNow(kLastReset));
        failure(home.SetCount(kSpamDetected, sum.qwSpamDetected));
        failure(home.SetCount(kScanned, sum.qwScanned));
        failure(home.SetCount(kMarked, sum.qwMarked));
        failure(home.SetCount(kDiscarded, sum.qwDiscarded));
        failure(home.SetCount(kQuarantined, sum.qwQuarantined));
        failure(home.SetCount(kAverageScanTime, sum.qwAverageScanTime));
        failure(home.SetNow(kLastUpdated));
        // The result is carried out of the block in status, so home goes out of scope before
        // DropCounters waits for the mutex.
        status = failure.Get();
        if (status == NOERROR)
            status = home.Save();
    }
    // Counts that did not reach the document stay in the block for the next round.
    if (status != NOERROR)
        return status;
    // Subtracts the saved copy instead of setting zeros, so scans counted during the save remain.
    // A second call with the same copy would add and subtract it again, so use each copy for one
    // successful update.
    DropCounters(*pCopy);
    return NOERROR;
}

STATUS CVH_UT_SpamStats::UpdateHomeVersions(CVH_UT_MsgString* pMessages,
                                            const CVH_UT_String& strEngineVersion,
                                            const CVH_UT_String& strRuleSetVersion, BOOL bAnnounce) {
    DBHANDLE hDb = NULLHANDLE;
    NOTEHANDLE hNote = NULLHANDLE;
    if (!OpenHomeDocument(&hDb, &hNote))
        return VHERR_SPAMSTATS_NO_HOME;
    // Takes both handles right after the open, so that every return below goes through this
    // object.
    CVH_UT_HomeDocument home(hDb, hNote);
    const CVH_UT_String strRuleSet = home.GetText(kRuleSetVersion);
    const CVH_UT_String strEngine = home.GetText(kEngineVersion);
    // An empty stored version counts as changed, even if the given one is empty too. With 3.1 and
    // 7 stored and 3.1 and 8 given, only the rule set differs, but both fields are written below.
    const BOOL bRuleSetChanged = strRuleSet.IsEmpty() || !strRuleSet.Equals(strRuleSetVersion, TRUE);
    const BOOL bEngineChanged = strEngine.IsEmpty() || !strEngine.Equals(strEngineVersion, TRUE);
    if (!bRuleSetChanged && !bEngineChanged)
        return NOERROR;
    if (bAnnounce)
        AnnounceVersions(pMessages, strEngineVersion, strRuleSetVersion);
    FirstFailure failure;
    failure(home.SetText(kRuleSetVersion, strRuleSetVersion));
    failure(home.SetText(kEngineVersion, strEngineVersion));
    failure(home.SetNow(kRuleSetLastUpdated));
    // Completes a document that CreateHomeDocument made and no counter update has reached yet;
    // values already present are kept.
    if (!home.IsPresent(kSpamDetected))
        failure(home.SetNumber(kSpamDetected, 0));
    if (!home.IsPresent(kLastReset))
        failure(home.SetNow(kLastReset));
    if (failure.Get() != NOERROR)
        return failure.Get();
    return home.Save();
}

STATUS CVH_UT_SpamStats::GetHomeVersions(CVH_UT_String* pstrEngineVersion,
                                         CVH_UT_String* pstrRuleSetVersion) {
    if (pstrEngineVersion == nullptr || pstrRuleSetVersion == nullptr)
        return VHERR_MISSING_ARGUMENT;
    DBHANDLE hDb = NULLHANDLE;
    NOTEHANDLE hNote = NULLHANDLE;
    // This opens through the same path as the updates, so merely asking for the versions can
    // create the Home document.
    if (!OpenHomeDocument(&hDb, &hNote))
        return VHERR_SPAMSTATS_NO_HOME;
    CVH_UT_HomeDocument home(hDb, hNote);
    STATUS status = NOERROR;
    const struct {
        const char* pszField;
        CVH_UT_String* pstrOut;
    } fields[] = {{kRuleSetVersion, pstrRuleSetVersion}, {kEngineVersion, pstrEngineVersion}};
    for (const auto& field : fields) {
        // A missing field leaves the caller's string untouched and the status at NOERROR, so clear
        // the strings beforehand if the two cases must be told apart.
        if (!home.IsPresent(field.pszField))
            continue;
        *field.pstrOut = home.GetText(field.pszField);
        // The loop goes on after an empty field, so the status does not tell which of the two was
        // empty; the strings do.
        if (field.pstrOut->IsEmpty())
            status = VHERR_SPAMSTATS_EMPTY_VERSION;
    }
    return status;
}
