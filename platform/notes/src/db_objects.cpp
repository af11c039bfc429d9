// Objects of a database file: ids reserved at attach time, bytes written and dropped in the
// transactions of their notes.
#include "db_store.h"
#include "item_value.h"
#include "notesrt/nsferr.h"
#include <algorithm>
#include <cstring>

namespace notesrt::store {

// Keeps the bytes of objects, one row each in the objects table. An object begins as a
// reservation, a row with neither owner nor data, so that its id can be put into an item before
// the note is stored. SyncObjects later compares a note's items with its pending objects: those
// referred to get an owner and their bytes, and the others are removed. Readers treat a row
// without data as no object at all.
STATUS ReserveObject(Connection& db, WORD type, DWORD* retId) {
    Transaction tx(db);
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    Statement ins(db, "INSERT INTO objects(note_id, type, data) VALUES (NULL, ?, NULL)");
    if (STATUS status = ins.Bind(1, type).Run(); status != NOERROR) {
        return status;
    }
    int64_t id = sqlite3_last_insert_rowid(db.Raw());
    // Items hold an object id in four bytes, so a larger row id could not be referred to.
    // Returning here skips the commit.
    if (id <= 0 || id > 0xFFFFFFFFll) {
        return ERR_DB_STORE; // object ids exhausted
    }
    if (STATUS status = tx.Commit(); status != NOERROR) {
        return status;
    }
    *retId = static_cast<DWORD>(id);
    return NOERROR;
}

// Reads an object's bytes whole. An owner of 0 accepts the object of any note; otherwise an object
// of another note is reported just like a missing one.
STATUS ReadObject(const Connection& db, NOTEID owner, DWORD id, std::string* bytes) {
    Statement q(db, "SELECT data, note_id FROM objects WHERE obj_id = ? AND data IS NOT NULL");
    q.Bind(1, id);
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_NO_OBJECT;
    }
    if (owner != 0 && static_cast<NOTEID>(q.Int(1)) != owner) {
        return ERR_NO_OBJECT;
    }
    *bytes = q.Blob(0);
    return NOERROR;
}

STATUS ObjectSize(const Connection& db, DWORD id, WORD* retType, DWORD* retSize) {
    Statement q(db, "SELECT type, length(data) FROM objects WHERE obj_id = ? AND data IS NOT NULL");
    q.Bind(1, id);
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_NO_OBJECT;
    }
    *retType = static_cast<WORD>(q.Int(0));
    *retSize = static_cast<DWORD>(q.Int(1));
    return NOERROR;
}

// Gives the size without fetching the bytes, under the same owner rule as ReadObject.
STATUS StoredObjectSize(const Connection& db, NOTEID owner, DWORD id, size_t* retSize) {
    Statement q(db, "SELECT note_id, length(data) FROM objects WHERE obj_id = ? AND data IS NOT NULL");
    q.Bind(1, id);
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_NO_OBJECT;
    }
    if (owner != 0 && static_cast<NOTEID>(q.Int(0)) != owner) {
        return ERR_NO_OBJECT;
    }
    *retSize = static_cast<size_t>(q.Int(1));
    return NOERROR;
}

namespace {

// Fills the zeroed data of an object from its source a chunk at a time; a failure on the way fails
// the note's transaction, which then leaves neither the note nor a part of the object.
STATUS WriteObjectData(Connection& db, DWORD id, const ObjectSource& source) {
    // An open blob cannot change its length, so the row must already hold zeroed data of exactly
    // the source's size.
    ObjectBlob blob(db, id, true);
    if (!blob.IsOpen() || blob.Size() != source.Size()) {
        return ERR_DB_STORE;
    }
    size_t offset = 0;
    if (STATUS status = source.Read([&](std::string_view chunk) -> STATUS {
            // The offset never passes the source's size, so the subtraction cannot wrap. With size
            // 10 and offset 8, a chunk of 3 exceeds the 2 bytes left and means that the source
            // grew.
            if (chunk.size() > source.Size() - offset) {
                return ERR_ATTACH_CHANGED;
            }
            STATUS written = blob.Write(offset, chunk);
            offset += chunk.size();
            return written;
        });
        status != NOERROR) {
        return status;
    }
    // A source that ended early would leave zeros at the tail, so a short count fails as well.
    return offset == source.Size() ? NOERROR : ERR_ATTACH_CHANGED;
}

} // namespace

// On failure the handle is left null: Size then gives 0, and Read and Write give ERR_NO_OBJECT.
ObjectBlob::ObjectBlob(const Connection& db, DWORD id, bool write) {
    if (sqlite3_blob_open(db.Raw(), "main", "objects", "data", id, write ? 1 : 0, &blob_) != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
    }
}

ObjectBlob::~ObjectBlob() {
    sqlite3_blob_close(blob_);
}

size_t ObjectBlob::Size() const {
    return blob_ != nullptr ? static_cast<size_t>(sqlite3_blob_bytes(blob_)) : 0;
}

STATUS ObjectBlob::Read(size_t offset, char* out, size_t n) const {
    // The offset is tested first so that the subtraction after it cannot wrap below zero.
    if (blob_ == nullptr || offset > Size() || n > Size() - offset) {
        return ERR_NO_OBJECT;
    }
    // A blob whose row changed since it was opened reads SQLITE_ABORT: the object is gone.
    const int rc =
        n == 0 ? SQLITE_OK : sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(offset));
    return rc == SQLITE_ABORT ? ERR_NO_OBJECT : StatusOf(rc);
}

STATUS ObjectBlob::Write(size_t offset, std::string_view bytes) {
    if (blob_ == nullptr) {
        return ERR_NO_OBJECT;
    }
    // No range check is needed here, since SQLite refuses a write past the blob's end.
    return StatusOf(
        sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset)));
}

// Takes the object type and id out of an item value, low byte first. Value bytes 4 to 7 of 05 01
// 00 00 give id 261. For a value that is too short or of another type it returns false and leaves
// the outputs alone.
bool ObjectIdOf(std::string_view value, WORD* type, DWORD* id) {
    // Type word, then the descriptor: WORD object type, DWORD id.
    if (value.size() < 8 || ValueType(value) != TYPE_OBJECT) {
        return false;
    }
    // Unsigned bytes keep values of 0x80 and above from being sign-extended into the higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(value.data()) + 2;
    *type = static_cast<WORD>(p[0] | p[1] << 8);
    *id = static_cast<DWORD>(p[2]) | static_cast<DWORD>(p[3]) << 8 | static_cast<DWORD>(p[4]) << 16 |
          static_cast<DWORD>(p[5]) << 24;
    return true;
}

// The reverse of ObjectIdOf: writes the id into bytes 4 to 7, low byte first, and leaves the rest
// as it was. A value that ends earlier gets just the bytes that fit.
std::string WithObjectId(std::string value, DWORD id) {
    for (size_t i = 0; i < 4 && 4 + i < value.size(); ++i) {
        value[4 + i] = static_cast<char>(id >> (8 * i));
    }
    return value;
}

std::vector<DWORD> ReferencedObjects(const std::vector<StoredItem>& items) {
    std::vector<DWORD> ids;
    for (const StoredItem& item : items) {
        WORD type = 0;
        DWORD id = 0;
        if (ObjectIdOf(item.value, &type, &id)) {
            ids.push_back(id);
        }
    }
    // SyncObjects searches this list by bisection, which needs it sorted. Duplicates may stay, as
    // they do not affect the search.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The test for a null note_id protects objects that already belong to a note. Finding no such row
// is not an error.
STATUS DropReservation(Connection& db, DWORD id) {
    Statement drop(db, "DELETE FROM objects WHERE obj_id = ? AND note_id IS NULL");
    return drop.Bind(1, id).Run();
}

// Brings the objects of one note in line with its items. If the items name 5 and 7, the pending
// objects are 7 and 8, and the note owns 4 and 5, then 7 is filled, 8 is dropped, 4 is deleted and
// 5 stays. It makes several changes, so the caller's transaction must surround it for a failure to
// undo them together.
STATUS SyncObjects(Connection& db, NOTEID id, const std::vector<StoredItem>& items,
                   const std::vector<PendingObject>& objects) {
    const std::vector<DWORD> referenced = ReferencedObjects(items);
    auto isReferenced = [&](DWORD object) {
        return std::binary_search(referenced.begin(), referenced.end(), object);
    };
    for (const PendingObject& object : objects) {
        if (!isReferenced(object.id)) {
            if (STATUS status = DropReservation(db, object.id); status != NOERROR) {
                return status;
            }
            continue;
        }
        // Bytes in memory go in with the row; others into the row's zeroed data, a chunk at a time.
        const std::shared_ptr<const std::string> held = object.bytes->InMemory();
        Statement put(db, held != nullptr ? "UPDATE objects SET note_id = ?, data = ? WHERE obj_id = ? AND "
                                            "(note_id IS NULL OR note_id = ?)"
                                          : "UPDATE objects SET note_id = ?, data = zeroblob(?) WHERE "
                                            "obj_id = ? AND (note_id IS NULL OR note_id = ?)");
        // The note id is bound twice, as the new owner and as the one owner already allowed, so an
        // object the note holds can be written again.
        put.Bind(1, id);
        if (held != nullptr) {
            put.BindBlob(2, held->data(), held->size());
        } else {
            put.Bind(2, static_cast<int64_t>(object.bytes->Size()));
        }
        if (STATUS status = put.Bind(3, object.id).Bind(4, id).Run(); status != NOERROR) {
            return status;
        }
        // An update that matches no row still succeeds in SQLite, so the row count is what shows
        // the loss.
        if (sqlite3_changes(db.Raw()) != 1) {
            return ERR_NO_OBJECT; // the reservation is gone or belongs to another note
        }
        if (held == nullptr) {
            if (STATUS status = WriteObjectData(db, object.id, *object.bytes); status != NOERROR) {
                return status;
            }
        }
    }
    // The ids are gathered first and deleted once the query is finished, so no rows vanish beneath
    // a running SELECT.
    std::vector<DWORD> stale;
    {
        Statement q(db, "SELECT obj_id FROM objects WHERE note_id = ?");
        q.Bind(1, id);
        while (q.Step()) {
            DWORD object = static_cast<DWORD>(q.Int(0));
            if (!isReferenced(object)) {
                stale.push_back(object);
            }
        }
        // The loop also ends on an error, and the list may then be incomplete.
        if (q.Status() != NOERROR) {
            return q.Status();
        }
    }
    for (DWORD object : stale) {
        Statement d(db, "DELETE FROM objects WHERE obj_id = ?");
        if (STATUS status = d.Bind(1, object).Run(); status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

// Expects the other database to be attached under the name source. If the query fails, the answer
// is false.
bool SourceHasObjects(const Connection& db) {
    Statement q(db, "SELECT count(*) FROM source.sqlite_master WHERE type = 'table' AND name = 'objects'");
    return q.Step() && q.Int(0) != 0;
}

} // namespace notesrt::store
