// The outbreak configuration class.
#include "CVH_NS_Outbreak.h"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "ObTextLists.h"
#include "notesrt/kfm.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osenv.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

// This item is a number on the server's own document that counts the outbreaks now on; the mark
// item below is a text list on the configuration documents, naming the servers that changed their
// settings for one.
constexpr const char* kStatusItem = "OB_OutbreakStatus";
constexpr const char* kMarkItem = "OB_OutbreakOnServer";
constexpr WORD kQueuePriority = 0xFFFF;
constexpr size_t kMarkCompareChars = 100;

// A kind outside the four gives null, which OBEditConfig takes as having no view to look up.
const char* ViewOf(OB_NOTETYPE eKind) {
    switch (eKind) {
    case OB_ONDEMAND:
        return "(OnDemand)";
    case OB_ONACCESS:
        return "(OnAccess)";
    case OB_MAILBOX:
        return "(MailBox)";
    case OB_EMAILALERTS:
        return "(EmailAlerts)";
    }
    return nullptr;
}

// A variable that is not set and one that is empty both give "". The buffer is zeroed and one byte
// is held back, so the text is terminated at up to 1023 characters.
std::string Env(const char* pszName) {
    char szValue[1024] = {};
    return OSGetEnvironmentString(pszName, szValue, sizeof szValue - 1) ? szValue : "";
}

// Compares without regard to case and on the first 100 characters only. "CN=Mail" matches
// "cn=mail" but not "CN=Mail2", because the lengths after the cut must agree.
bool SameMark(const std::string& strLeft, const std::string& strRight) {
    std::string a = strLeft.substr(0, kMarkCompareChars), b = strRight.substr(0, kMarkCompareChars);
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An 8-byte request to a task: the message type, the note id, two zero bytes.
void SendRequest(CVH_UT_MessageQ& queue, WORD wType, NOTEID noteId) {
    // The bytes are placed by hand because the note id starts at offset 2, where a plain struct
    // would put padding first.
    BYTE record[8] = {};
    std::memcpy(record, &wType, 2);
    std::memcpy(record + 2, &noteId, 4);
    queue.MQSendStructMsg(record, sizeof record, kQueuePriority);
}

// What MarkOne needs for each document, passed through the view walk as its context. The database
// handle is borrowed from the session, which closes it.
struct MarkWalk {
    DBHANDLE hDb;
    std::string strServer;
    bool bAdd;
};

// Called once per document of a view to add or remove this server's name. A failed open returns at
// once, as there is no note to close; the other paths all reach the close at the end.
STATUS MarkOne(NOTEID noteId, void* pContext) {
    auto* walk = static_cast<MarkWalk*>(pContext);
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = NSFNoteOpen(walk->hDb, noteId, 0, &hNote);
    if (status != NOERROR)
        return status;
    std::vector<std::string> marks = obreact::ReadTextList(hNote, kMarkItem);
    // Adding looks for an exact match, and a document that already has the name is not saved
    // again, so a repeated edit leaves it untouched.
    if (walk->bAdd) {
        bool bHeld = false;
        for (const std::string& m : marks)
            bHeld = bHeld || m == walk->strServer;
        if (!bHeld) {
            NSFItemAppendTextList(hNote, kMarkItem, walk->strServer.c_str(),
                                  static_cast<WORD>(walk->strServer.size()), FALSE);
            status = NSFNoteUpdate(hNote, 0);
        }
    } else {
        // The names of other servers are kept: {A, B} without A is written back as {B}. With none
        // left the item itself is deleted, but only if it is there, since deleting a missing item
        // would be reported as an error.
        std::vector<std::string> kept;
        for (const std::string& m : marks)
            if (!SameMark(m, walk->strServer))
                kept.push_back(m);
        // The last mark takes its item along: the document is as it was before the outbreak.
        if (kept.empty())
            status = NSFItemIsPresent(hNote, kMarkItem, static_cast<WORD>(std::strlen(kMarkItem)))
                         ? NSFItemDelete(hNote, kMarkItem, static_cast<WORD>(std::strlen(kMarkItem)))
                         : NOERROR;
        else
            status = obreact::WriteTextList(hNote, kMarkItem, kept);
        // UPDATE_FORCE saves over a conflicting change, where the plain save used for adding would
        // return the conflict.
        if (status == NOERROR)
            status = NSFNoteUpdate(hNote, UPDATE_FORCE);
    }
    NSFNoteClose(hNote);
    return status;
}

} // namespace

// Gives null instead of throwing when memory runs out, so the caller has to test the result. The
// object goes back through DeleteOutbreakSession.
CVH_NS_Outbreak* CVH_NS_Outbreak::NewOutbreakSession() {
    return new (std::nothrow) CVH_NS_Outbreak();
}

void CVH_NS_Outbreak::DeleteOutbreakSession(CVH_NS_Outbreak* pSession) {
    delete pSession;
}

CVH_NS_Outbreak::CVH_NS_Outbreak() = default;

// Closes the configuration database if one is open. The name strings may still be null, which
// delete accepts.
CVH_NS_Outbreak::~CVH_NS_Outbreak() {
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    delete m_pServerName;
    delete m_pReactionName;
}

// CopyFrom reads m_hConfigDb before setting it, so this constructor depends on the handle already
// having its initial value.
CVH_NS_Outbreak::CVH_NS_Outbreak(const CVH_NS_Outbreak& rOther) {
    CopyFrom(rOther);
}

CVH_NS_Outbreak& CVH_NS_Outbreak::operator=(const CVH_NS_Outbreak& rOther) {
    // Without this test, assigning an object to itself would delete the strings and then copy from
    // them. The pointers are cleared because CopyFrom overwrites them without deleting, and so
    // that nothing dangles if it throws halfway.
    if (this != &rOther) {
        delete m_pServerName;
        delete m_pReactionName;
        m_pServerName = m_pReactionName = nullptr;
        CopyFrom(rOther);
    }
    return *this;
}

// A copy shares the database handle, as the original class does; only the first object opened it, so
// the copy reopens its own handle to close it safely.
void CVH_NS_Outbreak::CopyFrom(const CVH_NS_Outbreak& rOther) {
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    m_hConfigDb = NULLHANDLE;
    if (rOther.m_hConfigDb != NULLHANDLE)
        NSFDbReopen(rOther.m_hConfigDb, &m_hConfigDb);
    std::memcpy(m_hNotes, rOther.m_hNotes, sizeof m_hNotes);
    std::memcpy(m_szConfigDbName, rOther.m_szConfigDbName, sizeof m_szConfigDbName);
    // The strings are duplicated because each object deletes its own. A null server name, meaning
    // none was found, stays null in the copy.
    m_pServerName = rOther.m_pServerName != nullptr ? new CVH_UT_String(*rOther.m_pServerName) : nullptr;
    m_pReactionName =
        rOther.m_pReactionName != nullptr ? new CVH_UT_String(*rOther.m_pReactionName) : nullptr;
}

// Can be called again: the earlier names are dropped first. It returns NOERROR even when no server
// name is found; m_pServerName is then null, and the methods that need the server's document
// answer ERR_NOT_FOUND.
STATUS CVH_NS_Outbreak::Initialise(CVH_UT_String strReactionName) {
    delete m_pReactionName;
    m_pReactionName = new CVH_UT_String(strReactionName);
    delete m_pServerName;
    m_pServerName = nullptr;
    char szName[256] = {};
    if (GetServerName(szName, sizeof szName))
        m_pServerName = new CVH_UT_String(szName);
    return NOERROR;
}

// Returns 1 or 0, not a STATUS, and writes to the buffer only on success. The name is read from
// the ID file: the server's if that setting exists, otherwise the one under KeyFilename.
int CVH_NS_Outbreak::GetServerName(char* pszBuffer, WORD wSize) {
    if (pszBuffer == nullptr || wSize == 0)
        return 0;
    std::string strFile = Env("ServerKeyFilename").substr(0, 260);
    if (strFile.empty())
        strFile = Env("KeyFilename").substr(0, 260);
    if (strFile.empty())
        return 0;
    char szUser[MAXUSERNAME + 1] = {};
    if (SECKFMGetIDFileName(strFile.c_str(), szUser) != NOERROR)
        return 0;
    // strncpy writes no terminator when the name fills the space, so the next line sets it. With a
    // size of 256 at most 255 characters are kept.
    std::strncpy(pszBuffer, szUser, wSize - 1);
    pszBuffer[wSize - 1] = '\0';
    return 1;
}

// Cuts the common name out of a full name: in "CN=Mail1/O=Org" the slash is at 8, so 8 - 3 = 5
// characters from position 3 give "Mail1". A name that does not start with exactly "CN=" gives an
// empty string, not the name itself.
CVH_UT_String CVH_NS_Outbreak::GetCommonName(CVH_UT_String strName) {
    std::string strText = strName.GetNative();
    if (strText.rfind("CN=", 0) != 0)
        return CVH_UT_String("");
    std::string strRest =
        strText.substr(3, strText.find('/') == std::string::npos ? std::string::npos : strText.find('/') - 3);
    // Leading blanks are dropped, and a name made of blanks alone becomes empty; trailing blanks
    // stay.
    strRest.erase(0, strRest.find_first_not_of(' ') == std::string::npos ? strRest.size()
                                                                         : strRest.find_first_not_of(' '));
    return CVH_UT_String(strRest.c_str());
}

// Must succeed before any method that reads or writes documents, as they all use m_hConfigDb.
// Calling it again closes the earlier handle first.
STATUS CVH_NS_Outbreak::OpenConfigDb() {
    std::string strDir = Env(TxSettingName(TxSetting::DBDIRECTORY)),
                strDb = Env(TxSettingName(TxSetting::VHX_CONFIGDB));
    std::string strPath;
    // A slash is put in only if the directory does not end in one: "/data" and "cfg.nsf" give
    // "/data/cfg.nsf". Backslashes are turned round afterwards.
    if (!strDir.empty() && !strDb.empty())
        strPath = strDir + (strDir.back() == '/' || strDir.back() == '\\' ? "" : "/") + strDb;
    CVH_UT_String strFull(strPath.c_str());
    strFull.ToForwardSlashes();
    if (m_hConfigDb != NULLHANDLE)
        NSFDbClose(m_hConfigDb);
    // Cleared before the open, so that a failed open does not leave the closed handle to be closed
    // again by the destructor.
    m_hConfigDb = NULLHANDLE;
    return NSFDbOpen(strFull.GetLMBCS(), &m_hConfigDb);
}

STATUS CVH_NS_Outbreak::FindServerDoc(NOTEHANDLE* phNote) {
    *phNote = NULLHANDLE;
    // The document is looked up by server name, so nothing can be found until Initialise has got
    // one.
    if (m_pServerName == nullptr)
        return ERR_NOT_FOUND;
    CVH_UT_ViewFolder view;
    STATUS status = view.Open(m_hConfigDb, CVH_UT_String("(ServerSpecific)"), 0);
    NOTEID noteId = 0;
    // The view is keyed by the common name, not the full one. On success the caller owns the
    // opened note and must close it; on an earlier failure *phNote stays NULLHANDLE.
    if (status == NOERROR)
        status = view.FindDoc(GetCommonName(*m_pServerName), &noteId);
    if (status == NOERROR)
        status = NSFNoteOpen(m_hConfigDb, noteId, 0, phNote);
    return status;
}

// Counts outbreaks rather than keeping a flag, so that ending one does not switch off the state
// while another is still running. A missing or non-numeric item counts as 0.
STATUS CVH_NS_Outbreak::SetOutbreakState(int iOn) {
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = FindServerDoc(&hNote);
    if (status != NOERROR)
        return status;
    double dValue = 0;
    if (!NSFItemGetNumber(hNote, kStatusItem, &dValue))
        dValue = 0;
    long n = static_cast<long>(std::trunc(dValue));
    // The second half is true for n of 2 or more. Switching on takes 0 to 1 and 1 to 2; switching
    // off takes 3 to 2 and 2 to 1, while 1, 0 or a negative number removes the item.
    if (iOn != 0 || (n != 1 && n - 1 >= 0)) {
        double dNew = static_cast<double>(iOn != 0 ? n + 1 : n - 1);
        NSFItemSetNumber(hNote, kStatusItem, &dNew);
        m_wLastCount = static_cast<WORD>(dNew);
    } else {
        NSFItemDelete(hNote, kStatusItem, static_cast<WORD>(std::strlen(kStatusItem)));
        m_wLastCount = 0;
    }
    status = NSFNoteUpdate(hNote, UPDATE_FORCE);
    NSFNoteClose(hNote);
    return status;
}

// Edits this server's document through the callback, then marks the documents of the kind's view
// with the server's name. The view is looked up first, so a database without it is left unedited.
STATUS CVH_NS_Outbreak::OBEditConfig(OB_NOTETYPE eKind, OB_EDITFUNC pfnEdit) {
    const char* pszView = ViewOf(eKind);
    NOTEID viewId = 0;
    if (pszView != nullptr) {
        STATUS status = NIFFindDesignNote(m_hConfigDb, pszView, NOTE_CLASS_VIEW, &viewId);
        if (status != NOERROR)
            return status;
    }
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = FindServerDoc(&hNote);
    if (status != NOERROR)
        return status;
    // The callback gets the note handle widened to a pointer and must cast it back the same way.
    // It must not close the note, which is saved and closed below. If it reports an error, its
    // edits are not saved; with no callback the note is saved as it stands.
    status = pfnEdit != nullptr
                 ? pfnEdit(reinterpret_cast<void*>(static_cast<uintptr_t>(hNote)), eKind, nullptr)
                 : NOERROR;
    if (status == NOERROR)
        status = NSFNoteUpdate(hNote, UPDATE_FORCE);
    NSFNoteClose(hNote);
    if (status != NOERROR)
        return status;
    CVH_UT_ViewFolder view;
    status = view.Open(m_hConfigDb, CVH_UT_String(pszView != nullptr ? pszView : ""), 0);
    if (status != NOERROR)
        return status;
    // The server name cannot be null here: FindServerDoc would have returned ERR_NOT_FOUND.
    MarkWalk walk{m_hConfigDb, m_pServerName->GetNative(), true};
    return view.GetNextConfig(MarkOne, &walk);
}

// Takes a list of item names that ends in a null pointer. A null list means all outbreak settings,
// whereas an empty list deletes nothing and just saves the note.
STATUS CVH_NS_Outbreak::RemoveItems(const char* const* ppszItems) {
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = FindServerDoc(&hNote);
    if (status != NOERROR)
        return status;
    if (ppszItems != nullptr) {
        for (const char* const* p = ppszItems; *p != nullptr; ++p)
            NSFItemDelete(hNote, *p, static_cast<WORD>(std::strlen(*p)));
    } else {
        // Every outbreak setting: the names are collected first, the walk must not see its own deletes.
        std::vector<std::string> names;
        NSFItemScan(
            hNote,
            [](WORD, WORD, char* pszName, WORD wNameLength, void*, DWORD dwValueLength,
               void* pContext) -> STATUS {
                // The name is built from its length, as the scan does not promise a terminator.
                std::string strName(pszName, wNameLength);
                // "OD_ConfigStatus" is collected but "OB_OutbreakStatus" is not, so the outbreak
                // count survives. Items with a value length of 2 or less stay as well.
                if ((strName.rfind("OA_", 0) == 0 || strName.rfind("OD_", 0) == 0) && dwValueLength > 2)
                    static_cast<std::vector<std::string>*>(pContext)->push_back(strName);
                return NOERROR;
            },
            &names);
        for (const std::string& strName : names)
            NSFItemDelete(hNote, strName.c_str(), static_cast<WORD>(strName.size()));
    }
    status = NSFNoteUpdate(hNote, UPDATE_FORCE);
    NSFNoteClose(hNote);
    return status;
}

STATUS CVH_NS_Outbreak::RemoveMarks() {
    CVH_UT_ViewFolder view;
    STATUS status = view.Open(m_hConfigDb, CVH_UT_String("(Outbreak)"), 0);
    if (status != NOERROR)
        return status;
    // The name is used without a null check. OBRestoreConfig comes here only after RemoveItems has
    // succeeded, and that already needed the name.
    MarkWalk walk{m_hConfigDb, m_pServerName->GetNative(), false};
    return view.GetNextConfig(MarkOne, &walk);
}

// The full restore: all OA_ and OD_ items that hold a value, and this server's marks.
STATUS CVH_NS_Outbreak::OBRestoreConfig() {
    return OBRestoreConfig(nullptr, TRUE);
}

STATUS CVH_NS_Outbreak::OBRestoreConfig(const char* const* ppszItems, BOOL bMarks) {
    // The marks go last. If the items cannot be removed, the documents still name this server as
    // changed and the restore can be tried again.
    STATUS status = RemoveItems(ppszItems);
    if (status == NOERROR && bMarks)
        status = RemoveMarks();
    return status;
}

STATUS CVH_NS_Outbreak::UpdateConfigNote(OB_NOTETYPE eKind) {
    // Maps the kind to its slot in m_hNotes. OB_MAILBOX has no slot, gets -1 and ends in
    // ERR_NOT_FOUND, as does a slot without a note.
    int index = eKind == OB_ONDEMAND ? 0 : eKind == OB_ONACCESS ? 1 : eKind == OB_EMAILALERTS ? 2 : -1;
    if (index < 0 || m_hNotes[index] == NULLHANDLE)
        return ERR_NOT_FOUND; // no member holds such a note
    return NSFNoteUpdate(m_hNotes[index], 0);
}

// Creates the document for an on-demand scan, saves it and sends its id to the scan task's queue.
// *pdwNoteId is written only when all of this has worked; the caller keeps it for
// OBDeleteODConfig.
STATUS CVH_NS_Outbreak::OBCreateNewODConfig(DWORD* pdwNoteId) {
    if (pdwNoteId == nullptr || m_pServerName == nullptr)
        return ERR_NOT_FOUND;
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_OD"), 0);
    std::string strServer = m_pServerName->GetNative();
    std::string strCommon = GetCommonName(*m_pServerName).GetNative();
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = NSFNoteCreate(m_hConfigDb, &hNote);
    if (status != NOERROR)
        return status;
    // The server appears in two forms: for "CN=Mail1/O=Org" the server list gets "Mail1", while
    // the database names get the full "CN=Mail1/O=Org![NOTESDATA]/+".
    const std::pair<const char*, std::string> items[] = {
        {"Form", "ODSConfig"},
        {"CfN", "1"},
        {"CfDatabaseList", "All databases in Data ..., and its subdirectories"},
        {"CfServerList", strCommon},
        {"ConfigName", "Outbreak Scan"},
        {"ScheduleType", "1"},
        {"OD_ConfigStatus", "1"},
        {"OD_DatabaseNames", strServer + "![NOTESDATA]/+"},
        {"StoreSettings", "&*#" + strServer + "&*#[NOTESDATA]&*#1&*# &*#R&*#"},
        {"OD_FileHeuristicsFlag", "1"},
        {"OD_MacroHeuristicsFlag", "1"},
        {"OD_ScanAllAttachments", "A"},
    };
    // Stops at the first item that fails. The steps below are then skipped apart from the close,
    // so a half-filled document is never saved.
    for (const auto& [pszName, strValue] : items) {
        status = NSFItemSetText(hNote, pszName, strValue.c_str(), static_cast<WORD>(strValue.size()));
        if (status != NOERROR)
            break;
    }
    // The items take the form's field types; a field that does not convert is passed over.
    if (status == NOERROR)
        status = NSFNoteComputeWithForm(hNote, NULLHANDLE, CWF_CONTINUE_ON_ERROR, nullptr, nullptr);
    if (status == NOERROR)
        status = NSFNoteUpdate(hNote, UPDATE_FORCE);
    NOTEID noteId = 0;
    // Asked for after the save, because a new note has no id in the database until then.
    if (status == NOERROR)
        NSFNoteGetInfo(hNote, _NOTE_ID, &noteId);
    NSFNoteClose(hNote);
    if (status != NOERROR)
        return status;
    // Sent after the note is saved and closed, so the task that receives the id can open the
    // finished document.
    SendRequest(queue, 0x128, noteId);
    *pdwNoteId = noteId;
    return NOERROR;
}

// Takes the id that OBCreateNewODConfig handed out. The task is not told about the deletion.
STATUS CVH_NS_Outbreak::OBDeleteODConfig(DWORD dwNoteId) {
    return NSFNoteDelete(m_hConfigDb, dwNoteId, 0);
}

// Changes no document: it finds the server's existing update document and sends its id to the
// update task. Nothing is sent if the view or the document is not found.
STATUS CVH_NS_Outbreak::OBDATOnlyUpdate() {
    if (m_pServerName == nullptr)
        return ERR_NOT_FOUND;
    CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_AU"), 0);
    CVH_UT_ViewFolder view;
    STATUS status = view.Open(m_hConfigDb, CVH_UT_String("(AutoUpdate)"), 0);
    NOTEID noteId = 0;
    if (status == NOERROR) {
        // The key is the common name with a D added, such as "Mail1D". The appending works on a
        // copy, so m_pServerName is not changed.
        CVH_UT_String strKey = GetCommonName(*m_pServerName);
        strKey += "D";
        status = view.FindDoc(strKey, &noteId);
    }
    if (status != NOERROR)
        return status;
    SendRequest(queue, 0x132, noteId);
    return NOERROR;
}
