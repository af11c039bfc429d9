// Notes: open, create, update, close, delete, and the header information of an open note.
#include "db_database.h"
#include "em_dispatch.h"
#include "note_object.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfnote.h"
#include <cstring>
#include <mutex>

using namespace notesrt::store;

namespace {

// Opens, creates, stores and deletes notes behind handles, and reads or sets the header fields of
// an open one. The open, update and delete calls run through Hooked, which lets registered
// callbacks answer first or see the result. OpenNote reads the row and items under the database's
// mutex and builds the Note in memory after letting go of it; UpdateNote goes the other way,
// copying the note out before it locks and writes. openedSequence links the two: it holds the
// sequence the note was read with and is handed to WriteNote.
STATUS OpenNote(DBHANDLE db, NOTEID noteID, const UNID* unid, NOTEHANDLE* retNote) {
    if (retNote == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retNote = NULLHANDLE;
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    auto note = std::make_shared<Note>();
    std::vector<StoredItem> stored;
    {
        std::lock_guard lock(database->Mutex());
        if (STATUS status = ReadNote(database->Conn(), noteID, unid, &note->row, &stored);
            status != NOERROR) {
            return status;
        }
        // A stored note beyond what serials can name is damaged; it is refused, not opened in part.
        if (stored.size() > Note::kMaxItems) {
            return ERR_NOTE_ITEMS_FULL;
        }
    }
    note->db = db;
    note->openedSequence = note->row.oid.Sequence;
    note->objectsDb = std::move(database);
    note->objectsNote = note->row.id;
    NOTEHANDLE handle = NoteHandles().Add(note);
    note->SetHandle(handle);
    note->items.reserve(stored.size());
    for (StoredItem& item : stored) {
        note->Add(Item(std::move(item.name), item.flags, std::move(item.value)));
    }
    note->MarkSaved(note->objectsDb.get());
    *retNote = handle;
    return NOERROR;
}

STATUS OpenById(DBHANDLE db, NOTEID noteID, NOTEHANDLE* retNote) {
    // Both kinds of ID are refused before the database is touched: 0 names no stored note, and
    // RRV_DELETED marks the ID of a deleted one.
    if (noteID == 0 || (noteID & RRV_DELETED) != 0) {
        if (retNote != nullptr) {
            *retNote = NULLHANDLE;
        }
        return ERR_INVALID_NOTE;
    }
    return OpenNote(db, noteID, nullptr, retNote);
}

// Works on the stored note alone; a Note open in memory keeps its contents and its handle.
STATUS DeleteById(DBHANDLE db, NOTEID noteID) {
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    std::lock_guard lock(database->Mutex());
    return DeleteNote(database->Conn(), noteID);
}

// Stores the note behind a handle, or deletes it when UPDATE_DELETED is set. The Note's row,
// sequence and saved state change only after the write has succeeded, so after a failed write they
// are as before.
STATUS UpdateNote(NOTEHANDLE handle, DWORD updateFlags) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    // Comes before the other checks, so a decrypted note can still be deleted. A row ID of 0 means
    // there is no stored note to delete.
    if ((updateFlags & UPDATE_DELETED) != 0) {
        return note->row.id == 0 ? ERR_INVALID_NOTE : DeleteById(note->db, note->row.id);
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(note->db, &database); status != NOERROR) {
        return status;
    }
    if (note->decrypted) {
        return ERR_NOTE_DECRYPTED;
    }
    std::shared_ptr<Database> source;
    if (STATUS status = BindObjects(note.get(), database, &source); status != NOERROR) {
        return status;
    }
    std::vector<StoredItem> items = note->ToStored();
    std::vector<PendingObject> objects;
    for (const auto& [id, pending] : note->pendingObjects) {
        objects.push_back(PendingObject{id, pending.bytes});
    }
    // WriteNote works on this copy, which replaces the note's row only on success.
    NoteRow row = note->row;
    const std::unique_ptr<StoredItems> known = note->KnownStored(database.get());
    {
        // Objects carried from another database are read while this one is written: both are locked,
        // in an order no other thread's pair of locks can cross.
        std::unique_lock target(database->Mutex(), std::defer_lock);
        // With no source, this is tied to the database's own mutex merely to have one, and stays
        // unlocked. When source and database are the same, it is not locked either, so one mutex
        // is not taken twice.
        std::unique_lock from(source != nullptr ? source->Mutex() : database->Mutex(), std::defer_lock);
        if (source != nullptr && source != database) {
            // std::lock takes both without risk of deadlock, even if another thread updates in the
            // opposite direction at the same time.
            std::lock(target, from);
        } else {
            target.lock();
        }
        if (STATUS status =
                WriteNote(database->Conn(), &row, note->openedSequence, (updateFlags & UPDATE_FORCE) != 0,
                          items, objects, note->restoreDeleted, known.get());
            status != NOERROR) {
            return status;
        }
    }
    // The objects are now stored with the written note, so the pending and cached copies go, and
    // later reads turn to this database and note ID.
    note->pendingObjects.clear();
    note->readObjects.clear();
    note->readObjectBytes = 0;
    note->objectsDb = database;
    note->objectsNote = row.id;
    note->row = row;
    // Moves on to the sequence just written, so a second update through the same handle starts
    // from this version and not from the one first opened.
    note->openedSequence = row.oid.Sequence;
    note->MarkSaved(database.get());
    return NOERROR;
}

// Runs a hooked call between the callbacks of its notification.
template <typename Args, typename Call> STATUS Hooked(EID notification, Args& args, Call call) {
    // Any status other than ERR_EM_CONTINUE is the final answer: neither the call nor the
    // callbacks after it run.
    STATUS status = notesrt::em::RunBefore(notification, &args);
    if (status != ERR_EM_CONTINUE) {
        return status;
    }
    // The callbacks after the call are given its status, and what RunAfter returns is what the
    // caller gets.
    return notesrt::em::RunAfter(notification, &args, call());
}

} // namespace

// The open flags reach the callbacks only; the open itself does not use them.
STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteID, WORD openFlags, NOTEHANDLE* retNote) {
    EMARGS_NSFNOTEOPEN args{db, noteID, openFlags, retNote};
    return Hooked(EM_NSFNOTEOPEN, args, [&] { return OpenById(db, noteID, retNote); });
}

STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteID, DWORD openFlags, NOTEHANDLE* retNote) {
    EMARGS_NSFNOTEOPENEXTENDED args{db, noteID, openFlags, retNote};
    return Hooked(EM_NSFNOTEOPENEXTENDED, args, [&] { return OpenById(db, noteID, retNote); });
}

// The null check comes before the callbacks, so they are not run for a missing UNID.
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD openFlags, NOTEHANDLE* retNote) {
    if (unid == nullptr) {
        return ERR_BAD_PARAM;
    }
    EMARGS_NSFNOTEOPENBYUNID args{db, unid, openFlags, retNote};
    return Hooked(EM_NSFNOTEOPENBYUNID, args, [&] { return OpenNote(db, 0, unid, retNote); });
}

// Makes an empty note that is only in memory until an update stores it. The database handle is
// looked up first, so a bad one fails here and not at the first update. No callbacks run.
STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* retNote) {
    if (retNote == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retNote = NULLHANDLE;
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    auto note = std::make_shared<Note>();
    note->db = db;
    note->objectsDb = std::move(database);
    NOTEHANDLE handle = NoteHandles().Add(note);
    note->SetHandle(handle);
    *retNote = handle;
    return NOERROR;
}

// The 16-bit flags are widened for UpdateNote, which both update calls share.
STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD updateFlags) {
    EMARGS_NSFNOTEUPDATE args{handle, updateFlags};
    return Hooked(EM_NSFNOTEUPDATE, args, [&] { return UpdateNote(handle, updateFlags); });
}

STATUS NSFNoteUpdateExtended(NOTEHANDLE handle, DWORD updateFlags) {
    EMARGS_NSFNOTEUPDATEXTENDED args{handle, updateFlags};
    return Hooked(EM_NSFNOTEUPDATEXTENDED, args, [&] { return UpdateNote(handle, updateFlags); });
}

// Drops the table's hold on the note; changes not yet stored are lost with it. A call still
// running on another thread has its own shared_ptr, so the Note lives until that call is done.
STATUS NSFNoteClose(NOTEHANDLE handle) {
    return NoteHandles().Remove(handle) ? NOERROR : ERR_NOTE_NOT_OPEN;
}

STATUS NSFNoteDelete(DBHANDLE db, NOTEID noteID, WORD updateFlags) {
    // The hooks see the deletion as an update with UPDATE_DELETED, on a handle of the note.
    NOTEHANDLE note = NULLHANDLE;
    // Uses OpenNote directly, so the callbacks for opening do not run. A note that cannot be
    // opened, such as one with too many items, is still deleted, but without callbacks.
    if (OpenNote(db, noteID, nullptr, &note) != NOERROR) {
        return DeleteById(db, noteID);
    }
    EMARGS_NSFNOTEUPDATE args{note, static_cast<WORD>(updateFlags | UPDATE_DELETED)};
    STATUS status = Hooked(EM_NSFNOTEUPDATE, args, [&] { return DeleteById(db, noteID); });
    // The handle was made for the callbacks alone and goes whether or not they let the deletion
    // through.
    NoteHandles().Remove(note);
    return status;
}

// Has no status to return: a null pointer, a bad handle or an unknown type leaves retValue
// untouched. The caller must provide room for the full field of the type asked for.
void NSFNoteGetInfo(NOTEHANDLE handle, WORD type, void* retValue) {
    std::shared_ptr<Note> note;
    if (retValue == nullptr || LookupNote(handle, &note) != NOERROR) {
        return;
    }
    // The row's times are turned into TIMEDATE here first; the other fields are copied as they
    // are.
    TIMEDATE t;
    switch (type) {
    case _NOTE_DB:
        std::memcpy(retValue, &note->db, sizeof note->db);
        break;
    case _NOTE_ID:
        std::memcpy(retValue, &note->row.id, sizeof note->row.id);
        break;
    case _NOTE_OID:
        std::memcpy(retValue, &note->row.oid, sizeof note->row.oid);
        break;
    case _NOTE_CLASS:
        std::memcpy(retValue, &note->row.noteClass, sizeof note->row.noteClass);
        break;
    case _NOTE_FLAGS:
        std::memcpy(retValue, &note->row.flags, sizeof note->row.flags);
        break;
    case _NOTE_MODIFIED:
        t = TimeOf(note->row.modified);
        std::memcpy(retValue, &t, sizeof t);
        break;
    case _NOTE_ADDED_TO_FILE:
        t = TimeOf(note->row.created);
        std::memcpy(retValue, &t, sizeof t);
        break;
    default:
        break;
    }
}

// Changes the open note in memory only; the database sees it at the next update. As many bytes are
// read from value as the field is long.
void NSFNoteSetInfo(NOTEHANDLE handle, WORD type, const void* value) {
    std::shared_ptr<Note> note;
    if (value == nullptr || LookupNote(handle, &note) != NOERROR) {
        return;
    }
    switch (type) {
    // Sends later updates to another database. objectsDb is left alone and still names the place
    // the note's objects came from, which is how UpdateNote can meet two different databases.
    case _NOTE_DB:
        std::memcpy(&note->db, value, sizeof note->db);
        break;
    case _NOTE_ID:
        std::memcpy(&note->row.id, value, sizeof note->row.id);
        break;
    case _NOTE_OID:
        std::memcpy(&note->row.oid, value, sizeof note->row.oid);
        break;
    case _NOTE_CLASS:
        std::memcpy(&note->row.noteClass, value, sizeof note->row.noteClass);
        break;
    case _NOTE_FLAGS:
        std::memcpy(&note->row.flags, value, sizeof note->row.flags);
        break;
    default:
        break; // the times are the store's own
    }
}
