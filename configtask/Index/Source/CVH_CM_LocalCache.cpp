// The index's start and end: the configuration databases, the walks of the configuration views, the
// rebuild of the on-access part, and the failure reports.
#include "configtask/Index/Include/CVH_CM_LocalCache.h"

#include "notesrt/addin.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include <algorithm>
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "configtask/Index/Include/CVH_CM_Scheduler.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

// Opens the configuration databases, fills the index from their views, remakes its on-access part
// and releases it all again. OpenDatabases has to come before InitialiseConfig, because the walks
// read the databases it opened. WalkView hands each callback a walk context as a void pointer; the
// static callbacks get the index back from it, load the note and pass it to the Add method for its
// kind. The member m_dwRefresh is shared between RebuildIndex and AddConfigDoc and decides which
// forms a repeated walk takes. Failures of opening and walking end in ReportFailure.
constexpr char kODQueue[] = "KVG$MQ_OD";

} // namespace

// The messages are only pointed to and must outlive the index: the destructor runs Terminate,
// which may still need their texts to report a failed close.
CVH_CM_LocalCache::CVH_CM_LocalCache(CVH_UT_MsgString* pMessages) : m_pMessages(pMessages) {
    vhTrace(CVH_CM_LOCALCACHE, DBG_CTOR, "%s", "CVH_CM_LocalCache");
}

// Calls this class's own Terminate, not one a derived class declares. After an earlier Terminate
// the lists and maps are already empty, so there is nothing left in them to free twice.
CVH_CM_LocalCache::~CVH_CM_LocalCache() {
    vhTrace(CVH_CM_LOCALCACHE, DBG_DTOR, "%s", "CVH_CM_LocalCache");
    Terminate();
}

// Serves message numbers and status codes alike. Without messages the text is empty, so callers
// must cope with an empty format.
CVH_UT_String CVH_CM_LocalCache::Message(STATUS status) {
    return m_pMessages != nullptr ? m_pMessages->GetMessage(status) : CVH_UT_String();
}

void CVH_CM_LocalCache::ConsoleLine(const CVH_UT_String& strLine) {
    CVH_UT_String strCopy(strLine);
    const char* psz = strCopy.GetNative();
    // The line goes in as an argument of "%s", so a percent sign in a message or a document's text
    // is printed and not taken for a format. A null text becomes an empty line.
    AddInLogMessageText("%s", NOERROR, psz != nullptr ? psz : "");
}

CVH_UT_String CVH_CM_LocalCache::FormatMessage(WORD wMessage, const CVH_UT_String& strArgument) {
    CVH_UT_String strFormat = Message(wMessage);
    // The format comes from the message texts, not from the code, so its placeholders are checked
    // before it is used; a mismatch would make Format read arguments that were not passed.
    if (!vhFormatMatches(strFormat.GetWide(), "s"))
        return strFormat + strArgument;
    CVH_UT_String strLine;
    strLine.Format(1024, strFormat.GetWide(), strArgument.GetWide());
    return strLine;
}

CVH_UT_String CVH_CM_LocalCache::FormatMessage(WORD wMessage, DWORD dwArgument) {
    CVH_UT_String strFormat = Message(wMessage);
    CVH_UT_String strLine;
    // With a text that does not take one unsigned number, the argument 30 is turned into "30" and
    // put directly after the text, without a space.
    if (!vhFormatMatches(strFormat.GetWide(), "u")) {
        strLine.Format(32, u"%u", dwArgument);
        return strFormat + strLine;
    }
    strLine.Format(1024, strFormat.GetWide(), dwArgument);
    return strLine;
}

// Reports one failure in three places: the task's status line (text and reason only), the console
// (with program name and number) and the trace. The console shows the status in decimal, so 0x103
// appears as "259 - " followed by its message.
void CVH_CM_LocalCache::ReportFailure(STATUS status) {
    const CVH_UT_String strText = Message(VHMSG_CM_INDEX_FAILED);
    const CVH_UT_String strStatus = Message(status);
    CVH_UT_String strStatusLine;
    strStatusLine.Format(1024, u"%s%s.", strText.GetWide(), strStatus.GetWide());
    CVH_UT_String strStatusNative(strStatusLine);
    AddInSetStatusText(strStatusNative.GetNative());
    CVH_UT_String strLine;
    strLine.Format(1024, u"%s %s%u - %s.", Message(VHMSG_PROGRAM_NAME).GetWide(), strText.GetWide(),
                   static_cast<unsigned>(status), strStatus.GetWide());
    ConsoleLine(strLine);
    vhTraceStatus(CVH_CM_LOCALCACHE, status);
}

// The order of arguments is fixed: program name, then item. With a null pMessages both the format
// and the program name are empty, and the joined line for "Form" is just two spaces and "Form".
CVH_UT_String CM_MissingItemLine(CVH_UT_MsgString* pMessages, const char* pszItem) {
    const CVH_UT_String strFormat =
        pMessages != nullptr ? pMessages->GetMessage(VHMSG_CM_ITEM_MISSING) : CVH_UT_String();
    const CVH_UT_String strProgram =
        pMessages != nullptr ? pMessages->GetMessage(VHMSG_PROGRAM_NAME) : CVH_UT_String();
    const CVH_UT_String strItem(pszItem);
    CVH_UT_String strLine;
    if (vhFormatMatches(strFormat.GetWide(), "ss"))
        strLine.Format(1024, strFormat.GetWide(), strProgram.GetWide(), strItem.GetWide());
    else
        strLine = strProgram + " " + strFormat + " " + strItem;
    return strLine;
}

void CVH_CM_LocalCache::ReportLeftOut(NOTEID NoteID) {
    // Traced before the check for messages, so the omission leaves a mark even when nothing can be
    // said on the console.
    vhTrace(CVH_CM_LOCALCACHE, DBG_ERROR, "CVH_CM_LocalCache: note %X left out of the index", NoteID);
    if (m_pMessages == nullptr)
        return;
    const CVH_UT_String strFormat = m_pMessages->GetMessage(VHMSG_CM_DOC_LEFT_OUT);
    CVH_UT_String strNote;
    // The note id is made a text first, because the message is checked for two text arguments. It
    // is in upper-case hexadecimal without a prefix: 2302 becomes "8FE".
    strNote.Format(32, u"%X", static_cast<unsigned>(NoteID));
    CVH_UT_String strLine;
    if (vhFormatMatches(strFormat.GetWide(), "ss"))
        strLine.Format(1024, strFormat.GetWide(), Message(VHMSG_PROGRAM_NAME).GetWide(), strNote.GetWide());
    else
        strLine = Message(VHMSG_PROGRAM_NAME) + " " + strFormat + " " + strNote;
    ConsoleLine(strLine);
}

void CVH_CM_LocalCache::ReportMissingItem(const char* pszItem) {
    ConsoleLine(CM_MissingItemLine(m_pMessages, pszItem));
}

STATUS CVH_CM_LocalCache::OpenDatabases() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::OpenDatabases");
    STATUS result = NOERROR;
    try {
        // The queue is made once and kept if this is called again. Its constructor may throw,
        // which leaves the try block before either database is opened.
        if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS) && m_pODQueue == nullptr)
            m_pODQueue = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(kODQueue), WORD(0));
        m_strDataDir = CVH_UT_Session::GetNotesDataDirectory();
        m_strDataDir.ToForwardSlashes();
        // Trailing slashes are cut so that the directory has one form: "C:/Notes/Data//" becomes
        // "C:/Notes/Data". The length check keeps a lone "/" from becoming empty.
        while (m_strDataDir.GetLength() > 1 && m_strDataDir.GetAt(m_strDataDir.GetLength() - 1) == u'/')
            m_strDataDir = m_strDataDir.Left(m_strDataDir.GetLength() - 1);
        m_strDataDirLower = m_strDataDir;
        m_strDataDirLower.MakeLower();
        const struct {
            WORD wProduct;
            CVH_UT_Db* pDb;
        } databases[] = {{VH_PRODUCT_ANTIVIRUS, &m_AVDb}, {VH_PRODUCT_ANTISPAM, &m_ASDb}};
        for (const auto& db : databases) {
            if (!IsProductInstalled(db.wProduct))
                continue;
            CVH_UT_String strPath;
            // Stands when an installed product has no configuration database path, so that this
            // counts as a failure and not as a success.
            STATUS status = ERR_NOT_FOUND_FILE;
            if (GetProductDbPath(db.wProduct, VH_DB_CONFIG, &strPath, FALSE)) {
                strPath.Replace(CVH_Char(u'/'), CVH_Char(u'\\'));
                status = db.pDb->Open(strPath);
            }
            // Keeps the first failure but goes on, so a failing anti-virus database does not keep
            // the anti-spam one from being opened. One report follows for both.
            if (result == NOERROR)
                result = status;
        }
    } catch (const CVH_UT_Exception& e) {
        result = e.GetStatus();
    } catch (WORD w) { // a queue that does not open
        result = w;
    }
    if (result != NOERROR)
        ReportFailure(result);
    return result;
}

void CVH_CM_LocalCache::SetWalkContext(WORD wKind, CVH_CM_WalkContext* pContext) {
    pContext->pCache = this;
    // An unknown kind gives a null database, which GetNoteInfo refuses with
    // VHERR_MISSING_ARGUMENT.
    pContext->pDb = wKind == CM_KIND_ANTIVIRUS ? &m_AVDb : wKind == CM_KIND_ANTISPAM ? &m_ASDb : nullptr;
}

// The view is opened in pDb, but the callbacks read their notes from the database that wKind
// selects, so the two must name the same one; a note id means nothing in another database.
STATUS CVH_CM_LocalCache::WalkView(CVH_UT_Db* pDb, WORD wKind, const char* pszView,
                                   STATUS (*pfnCallback)(NOTEID, void*)) {
    CVH_CM_WalkContext context;
    SetWalkContext(wKind, &context);
    CVH_UT_ViewFolder view;
    STATUS status = pDb->GetViewFolder(CVH_UT_String(pszView), view, 0);
    // The view is closed only if it was opened, and then also when the walk failed. The failure is
    // reported here, so callers just return the status.
    if (status == NOERROR) {
        status = view.GetNextConfig(pfnCallback, &context);
        view.Close();
    }
    if (status != NOERROR) {
        vhTrace(CVH_CM_LOCALCACHE, DBG_ERROR, "CVH_CM_LocalCache: the view %s gives 0x%X", pszView, status);
        ReportFailure(status);
    }
    return status;
}

STATUS CVH_CM_LocalCache::InitialiseConfig(CVH_CM_Scheduler* pScheduler) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::InitialiseConfig");
    if (pScheduler == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // Stored before the walks, since BuildSchedule does nothing while there is no scheduler.
    m_pScheduler = pScheduler;
    if (STATUS status = m_Server.Load(); status != NOERROR) {
        ReportFailure(status);
        return status;
    }
    // Any failure in the anti-virus part returns at once, so the anti-spam documents are then not
    // walked.
    if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS)) {
        if (STATUS status = WalkView(&m_AVDb, CM_KIND_ANTIVIRUS, "(AllForCM)", BuildConfigDocMap))
            return status;
        // A server started during an outbreak: the walk took the scan documents first.
        if (STATUS status = ApplyServerValues())
            return status;
        if (STATUS status = WalkView(&m_AVDb, CM_KIND_ANTIVIRUS, "(EmailAlerts)", BuildEADocMap))
            return status;
        if (STATUS status = WalkView(&m_AVDb, CM_KIND_ANTIVIRUS, "(ContentRules)", BuildRulesDocMap))
            return status;
        // The rest is served as it is; only requests for the e-mail configuration are refused.
        if (m_MailNoteID == 0)
            ConsoleLine(FormatMessage(VHMSG_CM_NO_MAIL_DOCUMENT, Message(VHMSG_PROGRAM_NAME)));
    }
    if (IsProductInstalled(VH_PRODUCT_ANTISPAM)) {
        // Built before the server documents are walked. Its status does not decide whether the
        // walk goes ahead.
        CreateDisabledRulesList();
        if (STATUS status = WalkView(&m_ASDb, CM_KIND_ANTISPAM, "AllServers", BuildConfigDocMap))
            return status;
    }
    return NOERROR;
}

// Opens the note and loads all its items, so the callers can read items from pNote straight away.
// pwClass may be NULL when the class is not wanted; it is written only if the note was opened.
STATUS CVH_CM_LocalCache::GetNoteInfo(CVH_UT_Db* pDb, NOTEID NoteID, CVH_UT_Note* pNote, WORD* pwClass) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetNoteInfo");
    if (pDb == nullptr || pNote == nullptr)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = pDb->GetNote(NoteID, *pNote, 0);
    if (status == NOERROR && pwClass != nullptr)
        NSFNoteGetInfo(pNote->GetNoteHandle(), _NOTE_CLASS, pwClass);
    if (status == NOERROR)
        status = pNote->LoadItems(VH_ITEMS_ALL, CVH_UT_String());
    return status;
}

// The same by universal id, which stays the same across replicas, where a note id is valid in one
// database only.
STATUS CVH_CM_LocalCache::GetNoteInfo(CVH_UT_Db* pDb, const UNID& Unid, CVH_UT_Note* pNote, WORD* pwClass) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetNoteInfo");
    if (pDb == nullptr || pNote == nullptr)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = pDb->GetNote(Unid, *pNote, 0);
    if (status == NOERROR && pwClass != nullptr)
        NSFNoteGetInfo(pNote->GetNoteHandle(), _NOTE_CLASS, pwClass);
    if (status == NOERROR)
        status = pNote->LoadItems(VH_ITEMS_ALL, CVH_UT_String());
    return status;
}

void CVH_CM_LocalCache::BuildSchedule(CVH_UT_Note* pNote) {
    if (m_pScheduler == nullptr)
        return;
    TIMEDATE now;
    // The current time is the reference from which the scheduler works out the next event.
    OSCurrentTIMEDATE(&now);
    m_pScheduler->BuildSchedConfig(pNote, now);
}

STATUS CVH_CM_LocalCache::BuildConfigDocMap(NOTEID NoteID, void* pContext) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache Callback - BuildConfigDocMap");
    const STATUS status = AddConfigDoc(NoteID, static_cast<CVH_CM_WalkContext*>(pContext));
    // A document lacking an item is said on the console and left out: one such document must
    // not take every other configuration away.
    if (status == VHERR_ITEM_NOT_FOUND) {
        static_cast<CVH_CM_WalkContext*>(pContext)->pCache->ReportLeftOut(NoteID);
        return NOERROR;
    }
    return status;
}

// Files a note by its form. With m_dwRefresh at 0 every form listed here is taken; at
// CM_REFRESH_RECORDS on-access documents are filed again but on-demand ones skipped; at
// CM_REFRESH_SCAN_DOCUMENTS both are. Any refresh skips the server-specific and auto-update
// documents.
STATUS CVH_CM_LocalCache::AddConfigDoc(NOTEID NoteID, CVH_CM_WalkContext* pWalk) {
    CVH_CM_LocalCache* pThis = pWalk->pCache;
    CVH_UT_Note note;
    WORD wClass = 0;
    if (STATUS status = GetNoteInfo(pWalk->pDb, NoteID, &note, &wClass); status != NOERROR)
        return status;
    CVH_UT_String strForm;
    if (STATUS status = pThis->ReadText(&note, "Form", &strForm); status != NOERROR) {
        pThis->ReportMissingItem("Form");
        return status;
    }
    // Starts set, so a schedule is built unless the Add method clears it through its pointer.
    DWORD dwSchedule = 1;
    if (strForm == "OASConfig")
        return pThis->AddScanConfig(NoteID, &note, &strForm, &dwSchedule);
    if (strForm == "ODSConfig") {
        if (pThis->m_dwRefresh == CM_REFRESH_RECORDS)
            return NOERROR;
        STATUS status = pThis->AddScanConfig(NoteID, &note, &strForm, &dwSchedule);
        // Made again for the server values, the document keeps the schedule it has.
        if (dwSchedule && pThis->m_dwRefresh == 0)
            pThis->BuildSchedule(&note);
        return status;
    }
    if (strForm == "VHXConfig")
        return pThis->m_dwRefresh ? NOERROR : pThis->AddSSConfig(NoteID, &note);
    if (strForm == "(AUConfig)") {
        if (pThis->m_dwRefresh)
            return NOERROR;
        STATUS status = pThis->AddAUConfig(NoteID, &note, &dwSchedule);
        if (dwSchedule)
            pThis->BuildSchedule(&note);
        return status;
    }
    if (strForm == "ServerDoc") {
        STATUS status = pThis->AddServerDocConfig(NoteID, &note, &strForm, &dwSchedule);
        // The server document gets its schedule only once it has been filed without error.
        if (dwSchedule && status == NOERROR)
            pThis->BuildSchedule(&note);
        return status;
    }
    // Other forms may stand in the view; they are passed over as a success so that the walk goes
    // on.
    return NOERROR;
}

STATUS CVH_CM_LocalCache::BuildRulesDocMap(NOTEID NoteID, void* pContext) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache Callback - BuildRulesDocMap");
    auto* pWalk = static_cast<CVH_CM_WalkContext*>(pContext);
    CVH_UT_Note note;
    if (STATUS status = GetNoteInfo(pWalk->pDb, NoteID, &note, nullptr); status != NOERROR)
        return status;
    // Content rules are filed by note id alone, without a kind, as they are walked from the
    // anti-virus database only.
    return pWalk->pCache->AddCRConfig(NoteID, &note);
}

STATUS CVH_CM_LocalCache::BuildEADocMap(NOTEID NoteID, void* pContext) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache Callback - BuildEADocMap");
    auto* pWalk = static_cast<CVH_CM_WalkContext*>(pContext);
    CVH_CM_LocalCache* pThis = pWalk->pCache;
    CVH_UT_Note note;
    if (STATUS status = GetNoteInfo(pWalk->pDb, NoteID, &note, nullptr); status != NOERROR)
        return status;
    CVH_UT_String strKey;
    if (STATUS status = pThis->ReadText(&note, "EA_Key", &strKey); status != NOERROR) {
        pThis->ReportMissingItem("EA_Key");
        return status;
    }
    // The whole number, read as the clients read the key they ask for.
    return pThis->AddEAConfig(CVH_CM_Interface::AlertKey(strKey), &note);
}

STATUS CVH_CM_LocalCache::RebuildIndex() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::RebuildIndex");
    // The keys are copied out first, because the records hold plain pointers to the entries about
    // to be deleted. An entry with three include records is met three times but noted once.
    std::vector<CVH_CM_ConfigKey> keys;
    auto note = [&keys](const CVH_CM_LocConfig* pConfig) {
        const CVH_CM_ConfigKey key{pConfig->GetNoteID(), pConfig->GetKind()};
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    };
    for (const auto& pDir : m_Dirs)
        note(pDir->pConfig);
    for (const auto& pFile : m_Files)
        note(pFile->pConfig);
    // The records go before their entries, so that none is left pointing to a deleted entry.
    m_Dirs.clear();
    m_Files.clear();
    for (const CVH_CM_ConfigKey& key : keys)
        DeleteConfigFromMap(key.NoteID, key.wKind);
    m_dwRefresh = CM_REFRESH_RECORDS;
    STATUS status = WalkView(&m_AVDb, CM_KIND_ANTIVIRUS, "(AllForCM)", BuildConfigDocMap);
    // Reset whether or not the walk succeeded; left set, it would make later walks skip documents.
    m_dwRefresh = 0;
    return status;
}

// Looks in both places an entry can be, as handing it out moves it from the unserved map to the
// served list. Note id and kind are both compared, since an anti-spam document may have the same
// id. The entry stays owned by the index; NULL when there is none.
CVH_CM_LocConfig* CVH_CM_LocalCache::FindServerSpecificConfig() {
    const CVH_CM_ConfigKey key{m_ServerNoteID, CM_KIND_ANTIVIRUS};
    for (const ConfigPtr& pConfig : m_Served)
        if (pConfig->GetNoteID() == key.NoteID && pConfig->GetKind() == key.wKind)
            return pConfig.get();
    auto it = m_Unserved.find(key);
    return it != m_Unserved.end() ? it->second.get() : nullptr;
}

STATUS CVH_CM_LocalCache::Terminate() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::Terminate");
    m_pODQueue.reset();
    // The include records point into the entries and are dropped first.
    m_Dirs.clear();
    m_Files.clear();
    // Entries that may have been handed out free their shared block before they are deleted. The
    // unserved ones are simply dropped, as an entry gets its block on moving to the served list.
    for (ConfigPtr& pConfig : m_Served)
        pConfig->FreeNSM();
    m_Served.clear();
    m_Unserved.clear();
    for (auto* pMap : {&m_ContentRules, &m_AutoUpdates}) {
        for (auto& [id, pConfig] : *pMap)
            pConfig->FreeNSM();
        pMap->clear();
    }
    for (auto& [key, pConfig] : m_Alerts)
        pConfig->FreeNSM();
    m_Alerts.clear();
    STATUS status = NOERROR;
    for (CVH_UT_Db* pDb : {&m_AVDb, &m_ASDb}) {
        // A database that is not open is skipped, so this also works after a failed start or with
        // one product installed.
        if (pDb->GetDbHandle() == NULLHANDLE) {
            status = NOERROR;
            continue;
        }
        status = pDb->Close();
        // A failed close is reported but does not keep the loop from going on to the next
        // database.
        if (status != NOERROR) {
            CVH_UT_String strLine;
            strLine.Format(1024, u"%s %s%u - %s.", Message(VHMSG_PROGRAM_NAME).GetWide(),
                           Message(VHMSG_CM_CLOSE_FAILED).GetWide(), static_cast<unsigned>(status),
                           Message(status).GetWide());
            ConsoleLine(strLine);
            vhTraceStatus(CVH_CM_LOCALCACHE, status);
        }
    }
    return status;
}
