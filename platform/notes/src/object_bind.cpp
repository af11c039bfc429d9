// Object ids of a note saved somewhere else than where its objects lie (another database, or the same
// one as a new note): the objects go along with new ids, and the ones they leave stay intact.
#include "db_database.h"
#include "note_object.h"
#include "notesrt/nsferr.h"
#include <set>

namespace notesrt::store {

namespace {

bool SameFile(const std::shared_ptr<Database>& a, const Database& b) {
    return a != nullptr && a->SameFile(b);
}

// Whether an id given out at home is one the note saved as saveAs into target may keep.
bool Stays(const ObjectHome& home, const Database& target, NOTEID saveAs) {
    return SameFile(home.db, target) && (home.note == 0 || home.note == saveAs);
}

bool RefersTo(const Note& note, DWORD id) {
    for (const Item& item : note.items) {
        WORD type = 0;
        DWORD referenced = 0;
        if (ObjectIdOf(item.Value(), &type, &referenced) && referenced == id) {
            return true;
        }
    }
    return note.pendingObjects.count(id) != 0;
}

// The note the stored objects were read from has been saved again or deleted since.
bool SourceChanged(const Note& note) {
    std::lock_guard lock(note.objectsDb->Mutex());
    NoteRow row;
    return ReadNote(note.objectsDb->Conn(), note.objectsNote, nullptr, &row, nullptr) != NOERROR ||
           row.oid.Sequence != note.openedSequence;
}

void DropReservations(Database& database, const std::vector<DWORD>& ids) {
    std::lock_guard lock(database.Mutex());
    for (DWORD id : ids) {
        DropReservation(database.Conn(), id); // a leftover reservation costs a row, nothing more
    }
}

} // namespace

STATUS ReserveObjectFor(const Note& note, Database& database, WORD type, DWORD* retId) {
    // An id the note refers to may come from another database file; such an id is skipped, as two
    // items naming one id would share one object.
    std::vector<DWORD> skipped;
    STATUS status = NOERROR;
    for (;;) {
        {
            std::lock_guard lock(database.Mutex());
            status = ReserveObject(database.Conn(), type, retId);
        }
        if (status != NOERROR || !RefersTo(note, *retId)) {
            break;
        }
        skipped.push_back(*retId);
    }
    DropReservations(database, skipped);
    return status;
}

STATUS BindObjects(Note* note, const std::shared_ptr<Database>& target, std::shared_ptr<Database>* readFrom) {
    const NOTEID saveAs = note->row.id;
    const ObjectHome stored{note->objectsDb, note->objectsNote};
    const bool storedStay = stored.note != 0 && Stays(stored, *target, saveAs);
    // A note never saved refers to no stored object; where it stays in its file its items are as given.
    const bool storedUntouched = storedStay || (stored.note == 0 && SameFile(stored.db, *target));

    std::map<DWORD, DWORD> moved; // id in the note's items -> id given in target
    std::set<DWORD> referenced;
    std::map<DWORD, PendingBytes> bound;
    std::vector<std::pair<size_t, DWORD>> renamed; // item index, its new id
    std::vector<DWORD> given;
    std::shared_ptr<Database> source;
    // Nothing of the note changes until every id is given; the ones given are dropped on a failure.
    auto fail = [&](STATUS status) {
        DropReservations(*target, given);
        return status;
    };
    for (size_t i = 0; i < note->items.size(); ++i) {
        WORD type = 0;
        DWORD id = 0;
        if (!ObjectIdOf(note->items[i].Value(), &type, &id)) {
            continue;
        }
        referenced.insert(id);
        if (auto done = moved.find(id); done != moved.end()) {
            renamed.emplace_back(i, done->second);
            continue;
        }
        ObjectRef bytes;
        if (auto pending = note->pendingObjects.find(id); pending != note->pendingObjects.end()) {
            if (Stays(pending->second.home, *target, saveAs)) {
                bound[id] = pending->second;
                continue;
            }
            bytes = pending->second.bytes;
        } else if (storedUntouched) {
            continue;
        } else {
            size_t size = 0;
            STATUS status = ERR_NO_OBJECT;
            if (stored.note != 0) {
                std::lock_guard lock(stored.db->Mutex());
                status = StoredObjectSize(stored.db->Conn(), stored.note, id, &size);
            }
            if (status == ERR_NO_OBJECT) {
                if (stored.note != 0 && SourceChanged(*note)) {
                    return fail(ERR_CONFLICT);
                }
                // No object of the note has that id: named by no id, it cannot reach another one's.
                moved[id] = 0;
                renamed.emplace_back(i, 0);
                continue;
            }
            if (status != NOERROR) {
                return fail(status);
            }
            // Gone by the time it is read, the note it was read from changed meanwhile.
            bytes = StoredObject(stored.db, id, size, ERR_CONFLICT);
            source = stored.db;
        }
        DWORD newId = 0;
        {
            std::lock_guard lock(target->Mutex());
            if (STATUS status = ReserveObject(target->Conn(), type, &newId); status != NOERROR) {
                return fail(status);
            }
        }
        given.push_back(newId);
        moved[id] = newId;
        renamed.emplace_back(i, newId);
        bound[newId] = PendingBytes{std::move(bytes), ObjectHome{target, 0}};
    }

    // Reservations the note no longer uses: in target's file the save drops them, elsewhere they go now.
    std::map<Database*, std::pair<std::shared_ptr<Database>, std::vector<DWORD>>> released;
    for (const auto& [id, pending] : note->pendingObjects) {
        const ObjectHome& home = pending.home;
        if (SameFile(home.db, *target)) {
            if (referenced.count(id) == 0) {
                bound.emplace(id, pending);
            }
        } else if (home.db != nullptr && home.note == 0) {
            auto& [db, ids] = released[home.db.get()];
            db = home.db;
            ids.push_back(id);
        }
    }
    for (const auto& [index, id] : renamed) {
        note->items[index].SetValue(WithObjectId(note->items[index].Value(), id));
    }
    note->pendingObjects = std::move(bound);
    if (!moved.empty()) {
        note->readObjects.clear(); // by the ids of the note it was read as
        note->readObjectBytes = 0;
    }
    for (const auto& [key, reservations] : released) {
        DropReservations(*reservations.first, reservations.second);
    }
    *readFrom = std::move(source);
    return NOERROR;
}

} // namespace notesrt::store
