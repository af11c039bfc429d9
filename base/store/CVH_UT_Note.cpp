// The note wrapper's life: taking over, opening, creating, saving and closing one note.
#include "CVH_UT_Note.h"

#include "notesrt/nsfnote.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// Passes the status through, so that a return can trace a failure in the same statement.
STATUS Traced(STATUS status) {
    if (status != NOERROR)
        vhTraceStatus(CVH_UT_NOTE, status);
    return status;
}

} // namespace

CVH_UT_Note::CVH_UT_Note() {
    vhTrace(CVH_UT_NOTE, DBG_CTOR, "%s", "CVH_UT_Note");
}

CVH_UT_Note::CVH_UT_Note(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, WORD wOpenFlags, BOOL bTakeOwnership)
    : m_hDb(hDb), m_hNote(hNote), m_NoteID(NoteID), m_wOpenFlags(wOpenFlags),
      m_bBorrowed(bTakeOwnership ? FALSE : TRUE) {
    vhTrace(CVH_UT_NOTE, DBG_CTOR, "%s", "CVH_UT_Note");
    // When a constructor throws, the destructor does not run, so the note handle is not closed
    // here and stays with the caller even if bTakeOwnership was set.
    if (hDb == NULLHANDLE || hNote == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_NOTE_NO_HANDLE);
    ReadUNID();
}

CVH_UT_Note::~CVH_UT_Note() {
    vhTrace(CVH_UT_NOTE, DBG_DTOR, "%s", "CVH_UT_Note");
    // The loaded items are released while the note is still open; a borrowed handle stays open
    // after Close.
    EraseItems();
    Close();
}

void CVH_UT_Note::ReadUNID() {
    ORIGINATORID oid{};
    NSFNoteGetInfo(m_hNote, _NOTE_OID, &oid);
    m_NoteUNID.File = oid.File;
    m_NoteUNID.Note = oid.Note;
}

STATUS CVH_UT_Note::Open(DBHANDLE hDb, NOTEID NoteID, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Open");
    // An open note (a created one has no id yet) is never replaced: its handle would be lost.
    if (m_NoteID != 0 || m_hNote != NULLHANDLE)
        return NOERROR;
    // The handle goes into a local first and the members change only on success, so after a
    // failure the wrapper is still unopened and Open can be tried again.
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = NSFNoteOpen(hDb, NoteID, wOpenFlags, &hNote); status != NOERROR)
        return Traced(status);
    m_hNote = hNote;
    m_hDb = hDb;
    m_NoteID = NoteID;
    m_wOpenFlags = wOpenFlags;
    ReadUNID();
    return NOERROR;
}

STATUS CVH_UT_Note::Open(DBHANDLE hDb, UNID NoteUNID, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Open");
    const BOOL bHoldsUNID = m_NoteUNID.File.Innards[0] != 0 || m_NoteUNID.File.Innards[1] != 0;
    if (bHoldsUNID || m_hNote != NULLHANDLE)
        return NOERROR;
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = NSFNoteOpenByUNID(hDb, &NoteUNID, wOpenFlags, &hNote); status != NOERROR)
        return Traced(status);
    m_hNote = hNote;
    m_hDb = hDb;
    m_NoteUNID = NoteUNID;
    m_wOpenFlags = wOpenFlags;
    // The caller knows only the universal id, so the note id is read from the opened note; the
    // other Open does the reverse through ReadUNID.
    NSFNoteGetInfo(m_hNote, _NOTE_ID, &m_NoteID);
    return NOERROR;
}

STATUS CVH_UT_Note::Create(DBHANDLE hDb) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Create");
    m_hDb = hDb;
    if (m_hNote != NULLHANDLE)
        return NOERROR;
    // Neither id is read here: both stay as they were, and the note handle alone keeps a later
    // Open from replacing the new note.
    return Traced(NSFNoteCreate(hDb, &m_hNote));
}

STATUS CVH_UT_Note::Update(WORD wUpdateFlags) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Update");
    // The members are not refreshed after the save, so the ids of a created note still read as
    // before.
    return Traced(NSFNoteUpdate(m_hNote, wUpdateFlags));
}

STATUS CVH_UT_Note::Close() {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Close");
    if (m_hNote == NULLHANDLE || m_bBorrowed)
        return NOERROR;
    // If closing fails, the handle and ids are kept, so a later Close can try again.
    if (STATUS status = NSFNoteClose(m_hNote); status != NOERROR)
        return Traced(status);
    // Clearing the ids and the handle makes the object ready for another Open, and turns a
    // repeated Close, such as the destructor's, into a no-op. Loaded items are not touched here.
    m_hDb = NULLHANDLE;
    m_NoteID = 0;
    m_NoteUNID = UNID{};
    m_hNote = NULLHANDLE;
    m_wOpenFlags = 0;
    m_bBorrowed = FALSE;
    return NOERROR;
}

// Releases the items and then closes; the result is that of Close alone. For a borrowed note only
// the items go, while the handle and ids stay.
STATUS CVH_UT_Note::Erase() {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::Erase");
    EraseItems();
    return Close();
}
