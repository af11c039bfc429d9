// Task action profiles: removing stale ones at a task's start, reading and clearing a request.
#include "CVH_UT_ProfileDoc.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <cmath>
#include <cstring>
#include "notesrt/idtable.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "CVH_UT_ProductSettings.h"
#include "CVH_UT_ProfileDocNote.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Must stay an array: DeleteOldProfiles takes the formula's length from sizeof, less the
// terminator.
constexpr char kSelection[] = "SELECT (Form = \"" VH_PROFILE_FORM "\")";

// What the id-table walk needs, in a runtime memory block.
struct DeleteContext {
    // Borrowed from the CVH_UT_Db in DeleteOldProfiles, which must stay open during the walk.
    DBHANDLE hDb;
    WORD wProgramType;
};

// Reports a missing argument by throwing a DWORD, so the methods that call it can throw as well as
// return a status.
template <typename T> void Require(const T* p) {
    if (p == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
}

UNID RequestUNID(const void* pMessage) {
    Require(pMessage);
    VH_PROFILE_REQUEST Request;
    // Copies the request instead of casting the pointer, so the message need not be aligned. It
    // must hold at least the size of the whole request record.
    std::memcpy(&Request, pMessage, sizeof Request);
    return Request.ProfileUNID;
}

// A runtime handle freed at the end of a scope by its own call.
template <STATUS (*Free)(DWORD)> class Handle {
  public:
    Handle() = default;
    ~Handle() {
        if (m_h != NULLHANDLE)
            Free(m_h);
    }
    // A copy would free the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Meant to be filled once: a second handle written here would replace the first without
    // freeing it.
    DWORD* Out() { return &m_h; }
    DWORD Get() const { return m_h; }

  private:
    DWORD m_h = NULLHANDLE;
};

} // namespace

STATUS CVH_UT_ProfileNote::Open(DBHANDLE hDb, const UNID& ProfileUNID) {
    // Lets one object be opened again without leaking the note it held.
    Close();
    STATUS status = NSFNoteOpenByUNID(hDb, &ProfileUNID, 0, &m_hNote);
    // Resets the handle on failure so that Close and GetNumber see no note.
    if (status != NOERROR)
        m_hNote = NULLHANDLE;
    return status;
}

void CVH_UT_ProfileNote::Close() {
    if (m_hNote != NULLHANDLE)
        NSFNoteClose(m_hNote);
    m_hNote = NULLHANDLE;
}

BOOL CVH_UT_ProfileNote::GetNumber(const char* pszItem, double* pdValue) const {
    // Gives FALSE when no note is open. SetNumber and Save make no such check and need a
    // successful Open first.
    return m_hNote != NULLHANDLE && NSFItemGetNumber(m_hNote, pszItem, pdValue) ? TRUE : FALSE;
}

STATUS CVH_UT_ProfileNote::SetNumber(const char* pszItem, double dValue) {
    return NSFItemSetNumber(m_hNote, pszItem, &dValue);
}

STATUS CVH_UT_ProfileNote::Save() {
    // SetNumber changes only the note in memory; nothing reaches the database before this call.
    return NSFNoteUpdate(m_hNote, 0);
}

STATUS vhOpenProfileDb(WORD wProduct, CVH_UT_Db* pDb) {
    CVH_UT_String strPath;
    // A missing setting gets its own status, so a caller can tell it from a database that does not
    // open.
    if (!GetProductDbPath(wProduct, VH_DB_CONFIG, &strPath, TRUE) || strPath.IsEmpty())
        return VHERR_PROFILE_NO_DB_PATH;
    return pDb->Open(strPath);
}

CVH_UT_ProfileDoc::CVH_UT_ProfileDoc(WORD wProgramType) : m_wProgramType(wProgramType) {
    // Relies on the program types being consecutive numbers from VH_PROFILE_OA to VH_PROFILE_CM.
    if (wProgramType < VH_PROFILE_OA || wProgramType > VH_PROFILE_CM)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
}

BOOL CVH_UT_ProfileDoc::IsOwnTask(WORD wProgramType, double dTask) {
    // Must come before the cast, because converting NaN or a value outside the range of int is
    // undefined. A fraction is cut off afterwards, so 1.5 counts as task 1.
    if (!std::isfinite(dTask) || std::fabs(dTask) > 65535.0)
        return FALSE;
    switch (static_cast<int>(dTask)) {
    case 1:
        return wProgramType == VH_PROFILE_OA;
    case 0:
    case 3:
    case 4:
        return wProgramType == VH_PROFILE_OD;
    case 2:
        // Task 2 belongs to two program types, so either of them removes such a profile at its
        // start.
        return wProgramType == VH_PROFILE_AU || wProgramType == VH_PROFILE_CM;
    default:
        return FALSE;
    }
}

// Callback of NSFSearch. It only collects note IDs, so nothing is deleted while the search is
// still running. Entries without the match flag are passed over.
STATUS CVH_UT_ProfileDoc::AddMatchToTable(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    if ((pMatch->SERetFlags & SE_FMATCH) == 0)
        return NOERROR;
    return IDInsert(*static_cast<DHANDLE*>(pTable), pMatch->ID.NoteID, nullptr);
}

// Callback of IDEnumerate. It returns NOERROR in each case, so a note that cannot be opened or
// deleted does not stop the walk; a failed deletion is only traced.
STATUS CVH_UT_ProfileDoc::DeleteProfileNote(void* pBlock, DWORD dwNoteID) {
    const DeleteContext* pContext = static_cast<const DeleteContext*>(pBlock);
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(pContext->hDb, dwNoteID, 0, &hNote) != NOERROR)
        return NOERROR;
    double dTask = 0;
    const BOOL bHasTask = NSFItemGetNumber(hNote, VH_PRF_TASK, &dTask);
    // The note is needed only for its task number and is closed before it may be deleted.
    NSFNoteClose(hNote);
    if (!bHasTask || !IsOwnTask(pContext->wProgramType, dTask))
        return NOERROR;
    if (STATUS status = NSFNoteDelete(pContext->hDb, dwNoteID, 0); status != NOERROR)
        vhTraceStatus(CVH_UT_PROFILEDOC, status);
    else
        vhTrace(CVH_UT_PROFILEDOC, DBG_INFO, "Deleted pseudo Profile Note %X",
                static_cast<unsigned>(dwNoteID));
    return NOERROR;
}

// Works in two passes: a search gathers the profile notes in an ID table, then the table is walked
// and the notes of this program type are deleted. A failure to lock the block is thrown, the
// others are returned.
STATUS CVH_UT_ProfileDoc::DeleteOldProfiles() {
    CVH_UT_Db Db;
    if (STATUS status = vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db); status != NOERROR)
        return status;
    CVH_UT_NotesMemory Block;
    if (STATUS status = OSMemAlloc(0, sizeof(DeleteContext), Block.Out()); status != NOERROR)
        return status;
    // Declared after Block, so the lock is released before the memory is freed. For the same
    // reason Db, declared first, goes last.
    CVH_UT_MemLock<DeleteContext> Lock(Block.Get());
    DeleteContext* pContext = Lock.Get();
    if (pContext == nullptr)
        throw static_cast<DWORD>(VHERR_PROFILE_BLOCK_LOCK);
    pContext->hDb = Db.GetDbHandle();
    pContext->wProgramType = m_wProgramType;

    CVH_UT_NotesMemory Formula;
    STATUS status = NSFFormulaCompile(nullptr, 0, kSelection, sizeof kSelection - 1, Formula.Out(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    Handle<IDDestroyTable> Table;
    if (status == NOERROR)
        status = IDCreateTable(sizeof(NOTEID), Table.Out());
    if (status == NOERROR) {
        // The callback needs the address of a handle, and Get returns only a value.
        DHANDLE hTable = Table.Get();
        status = NSFSearch(Db.GetDbHandle(), Formula.Get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                           AddMatchToTable, &hTable, nullptr);
    }
    if (status == NOERROR)
        status = IDEnumerate(Table.Get(), DeleteProfileNote, pContext);
    return status;
}

// Takes a request so that it is not carried out twice: an action of 3 is returned in pdAction,
// stored as 3 in the status item and set to 0 in the action item. One Save writes both changes.
STATUS CVH_UT_ProfileDoc::ConsumeAction(const void* pMessage, double* pdAction) {
    const UNID unid = RequestUNID(pMessage);
    Require(pdAction);
    *pdAction = 0;
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db) != NOERROR || Note.Open(Db.GetDbHandle(), unid) != NOERROR)
        return VHERR_PROFILE_NOT_TAKEN;
    double dAction = 0;
    if (!Note.GetNumber(VH_PRF_ACTION, &dAction))
        return VHERR_PROFILE_NOT_TAKEN;
    *pdAction = dAction;
    // From here on pdAction already holds the action even if writing fails, so the caller must go
    // by the status.
    if (Note.SetNumber(VH_PRF_ACTION, 0) != NOERROR || Note.SetNumber(VH_PRF_OASTATUS, dAction) != NOERROR ||
        Note.Save() != NOERROR)
        return VHERR_PROFILE_NOT_TAKEN;
    return NOERROR;
}

// A note without a task or action number also gives NOERROR, so the status alone does not show
// that both values were read.
STATUS CVH_UT_ProfileDoc::ReadProfile(UNID ProfileUNID, double* pdTask, double* pdAction, NOTEID* pNoteID) {
    if (pdAction == nullptr || pdTask == nullptr)
        return VHERR_MISSING_ARGUMENT;
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (STATUS status = vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db); status != NOERROR)
        return status;
    if (STATUS status = Note.Open(Db.GetDbHandle(), ProfileUNID); status != NOERROR)
        return status;
    if (!Note.GetNumber(VH_PRF_TASK, pdTask) || !Note.GetNumber(VH_PRF_ACTION, pdAction))
        return NOERROR;
    // The note ID is fetched only for actions 1 and 2 of a task other than 4. Task 1 with action 2
    // fetches it; task 4 with action 2 leaves pNoteID alone.
    if (*pdTask != 4 && (*pdAction == 1 || *pdAction == 2) && pNoteID != nullptr) {
        double dNoteID = 0;
        if (Note.GetNumber(VH_PRF_NID, &dNoteID))
            vhNumberToNoteID(dNoteID, pNoteID);
    }
    // Actions 3 and 4 are cleared once read, while the caller still receives the value. Actions 1
    // and 2 stay in the note. ClearAction opens the note a second time by its UNID.
    if (*pdAction == 3 || *pdAction == 4)
        return ClearAction(ProfileUNID);
    return NOERROR;
}

STATUS CVH_UT_ProfileDoc::ClearAction(UNID ProfileUNID) {
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (STATUS status = vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db); status != NOERROR)
        return status;
    if (STATUS status = Note.Open(Db.GetDbHandle(), ProfileUNID); status != NOERROR)
        return status;
    // Saves only if both numbers were set, so the stored note does not get half a change. Only a
    // failure to open is reported to the caller.
    if (Note.SetNumber(VH_PRF_ACTION, 0) == NOERROR && Note.SetNumber(VH_PRF_NID, 0) == NOERROR)
        Note.Save();
    return NOERROR;
}

// Leaves the request in the note; ClearActionAndNid is the separate step that removes it. Both
// outputs are zeroed before the database is opened.
STATUS CVH_UT_ProfileDoc::ReadActionAndNid(const void* pMessage, double* pdAction, NOTEID* pNoteID) {
    const UNID unid = RequestUNID(pMessage);
    Require(pdAction);
    Require(pNoteID);
    *pdAction = 0;
    *pNoteID = 0;
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db) != NOERROR || Note.Open(Db.GetDbHandle(), unid) != NOERROR)
        return VHERR_PROFILE_NOT_READ;
    double dNoteID = 0;
    // All three steps must succeed. If a later one fails, pdAction may already be filled, so only
    // NOERROR makes the outputs usable.
    if (!Note.GetNumber(VH_PRF_ACTION, pdAction) || !Note.GetNumber(VH_PRF_NID, &dNoteID) ||
        !vhNumberToNoteID(dNoteID, pNoteID))
        return VHERR_PROFILE_NOT_READ;
    return NOERROR;
}

// Clears the same two items as ClearAction, but finds the note through the message and reports a
// failed write or save too.
STATUS CVH_UT_ProfileDoc::ClearActionAndNid(const void* pMessage) {
    const UNID unid = RequestUNID(pMessage);
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (vhOpenProfileDb(VH_PRODUCT_ANTIVIRUS, &Db) != NOERROR || Note.Open(Db.GetDbHandle(), unid) != NOERROR)
        return VHERR_PROFILE_NOT_CLEARED;
    if (Note.SetNumber(VH_PRF_ACTION, 0) != NOERROR || Note.SetNumber(VH_PRF_NID, 0) != NOERROR ||
        Note.Save() != NOERROR)
        return VHERR_PROFILE_NOT_CLEARED;
    return NOERROR;
}
