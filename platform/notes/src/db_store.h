// The tables of one database file: its header, its notes and their items, and the operations that
// read and write them, each write in one transaction.
#pragma once
#include "db_sqlite.h"
#include "object_source.h"
#include "notesrt/nsfdata.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace notesrt::store {

int64_t TimeValue(const TIMEDATE& t);
TIMEDATE TimeOf(int64_t value);
int64_t Now();
// Random non-zero 64-bit value for replica ids and UNIDs.
TIMEDATE RandomStamp();

struct DbHeader {
    DBID replicaId{};
    DBID dbId{};
    WORD dbClass = 0;
    DWORD options = 0;
};

struct NoteRow {
    NOTEID id = 0;
    ORIGINATORID oid{}; // UNID and sequence
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    WORD flags = 0;
    int64_t created = 0;
    int64_t modified = 0;
    bool deleted = false;
};

struct StoredItem {
    std::string name;
    WORD flags = 0;
    std::string value; // type word first
};

// An object reserved for a note and written with it: its id and its bytes.
struct PendingObject {
    DWORD id = 0;
    ObjectRef bytes;
};

// Makes the tables of a new database in an empty file.
STATUS CreateTables(Connection& db, WORD dbClass, const DBID& replicaId);
STATUS ReadHeader(const Connection& db, DbHeader* header);
STATUS WriteOptions(Connection& db, DWORD options, DWORD mask);
// Adds the object table to a database made before it existed.
STATUS EnsureObjectTable(Connection& db);

// Reads a note by id (unid NULL) or by UNID; ERR_INVALID_NOTE when absent, ERR_NOTE_DELETED for a
// stub (row filled).  items may be NULL.
STATUS ReadNote(const Connection& db, NOTEID id, const UNID* unid, NoteRow* row,
                std::vector<StoredItem>* items);
// What the caller knows the store holds of a note's items: storedCount rows, and for each item to be
// written whether the row of its place holds it already.  Only valid at the sequence the note was read.
struct StoredItems {
    size_t storedCount = 0;
    std::vector<bool> same;
};
// Saves a note; openedSequence is the sequence the note had when read (0: new).  On success row has
// the note's id, sequence and times as stored.  In the same transaction the pending objects that the
// items refer to are stored, and the note's objects that no item refers to any more are deleted.
// With known, a note still stored at openedSequence gets only the item rows that differ.
STATUS WriteNote(Connection& db, NoteRow* row, DWORD openedSequence, bool force,
                 const std::vector<StoredItem>& items, const std::vector<PendingObject>& objects = {},
                 bool restoreDeleted = false, const StoredItems* known = nullptr);
// Replaces the note by a stub and deletes its items and objects.
STATUS DeleteNote(Connection& db, NOTEID id);

// Objects (db_objects.cpp).  A new object id, reserved until a note is saved with it.
STATUS ReserveObject(Connection& db, WORD type, DWORD* retId);
// The bytes of a stored object; owner 0 takes the object of any note.  ERR_NO_OBJECT when absent.
STATUS ReadObject(const Connection& db, NOTEID owner, DWORD id, std::string* bytes);
STATUS ObjectSize(const Connection& db, DWORD id, WORD* retType, DWORD* retSize);
// The size of a stored object of the note owner (0: of any note); ERR_NO_OBJECT when absent.
STATUS StoredObjectSize(const Connection& db, NOTEID owner, DWORD id, size_t* retSize);
// An object's data opened for reading or writing in parts (a stored object's, or the zeroed data of
// one being written); closed when it goes, which must be under the lock of its connection.
class ObjectBlob {
  public:
    ObjectBlob(const Connection& db, DWORD id, bool write);
    ~ObjectBlob();
    ObjectBlob(const ObjectBlob&) = delete;
    ObjectBlob& operator=(const ObjectBlob&) = delete;
    bool IsOpen() const { return blob_ != nullptr; }
    size_t Size() const;
    // ERR_NO_OBJECT past the end, or once the object was deleted or rewritten.
    STATUS Read(size_t offset, char* out, size_t n) const;
    STATUS Write(size_t offset, std::string_view bytes);

  private:
    sqlite3_blob* blob_ = nullptr;
};
// The object type and id an object item's value (type word first) names; false for any other value.
bool ObjectIdOf(std::string_view value, WORD* type, DWORD* id);
// The value naming the object id instead.
std::string WithObjectId(std::string value, DWORD id);
// The object ids the object items of a note refer to.
std::vector<DWORD> ReferencedObjects(const std::vector<StoredItem>& items);
// Gives up an id reserved for no note yet (one that a note was saved with stays).
STATUS DropReservation(Connection& db, DWORD id);
STATUS SyncObjects(Connection& db, NOTEID id, const std::vector<StoredItem>& items,
                   const std::vector<PendingObject>& objects);
bool SourceHasObjects(const Connection& db);
// Ids of the notes of the classes modified at or after since (stubs with RRV_DELETED); until: the
// earliest time any later change gets.
STATUS ModifiedNotes(const Connection& db, WORD classMask, int64_t since, std::vector<NOTEID>* ids,
                     int64_t* until);
// Copies the live notes of the classes from the database file at sourcePath.
STATUS CopyNotesFrom(Connection& db, const std::string& sourcePath, WORD classMask);

} // namespace notesrt::store
