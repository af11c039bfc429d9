// Tables and transactions of a database file.
#include "db_store.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include <algorithm>
#include <cstring>
#include <random>

namespace notesrt::store {

namespace {

// No IF NOT EXISTS here, so CreateTables fails on a file that already has these tables. Items are
// keyed by note and position: ord is the index in the vector given to WriteNote. Deleted notes
// keep their row in notes with deleted = 1, so their UNID stays taken.
constexpr const char* kSchema = R"sql(
CREATE TABLE header(
  one INTEGER PRIMARY KEY CHECK (one = 1),
  replica_id INTEGER NOT NULL,
  db_id INTEGER NOT NULL,
  db_class INTEGER NOT NULL,
  options INTEGER NOT NULL,
  last_modified INTEGER NOT NULL);
CREATE TABLE notes(
  note_id INTEGER PRIMARY KEY,
  unid BLOB NOT NULL UNIQUE,
  class INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  created INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  seq_time INTEGER NOT NULL,
  deleted INTEGER NOT NULL);
CREATE INDEX notes_by_modified ON notes(modified);
CREATE TABLE items(
  note_id INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  name BLOB NOT NULL,
  flags INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (note_id, ord)) WITHOUT ROWID;
)sql";

// Objects (attachment bytes) of the notes.  A row without a note is an id reserved for a note that
// has not been saved with it yet; its data arrives in that note's transaction.
constexpr const char* kObjectSchema = R"sql(
CREATE TABLE IF NOT EXISTS objects(
  obj_id INTEGER PRIMARY KEY AUTOINCREMENT,
  note_id INTEGER,
  type INTEGER NOT NULL,
  data BLOB);
CREATE INDEX IF NOT EXISTS objects_by_note ON objects(note_id);
)sql";

// Distance between new note ids: in an empty database they run 4, 8, 12. Id 0 is thus not handed
// out and can mean "no id yet" in NoteRow.
constexpr NOTEID kNoteIdStep = 4;

UNID UnidOf(const ORIGINATORID& oid) {
    return UNID{oid.File, oid.Note};
}

bool IsZero(const UNID& unid) {
    return TimeValue(unid.File) == 0 && TimeValue(unid.Note) == 0;
}

// A header table without its row gives ERR_NOT_A_DATABASE, while a failed query keeps its own
// status.
STATUS LastModified(const Connection& db, int64_t* value) {
    Statement q(db, "SELECT last_modified FROM header");
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_NOT_A_DATABASE;
    }
    *value = q.Int(0);
    return NOERROR;
}

// The modification time of the next change: later than every earlier one of this database.
STATUS NextModified(Connection& db, int64_t* value) {
    int64_t last = 0;
    if (STATUS status = LastModified(db, &last); status != NOERROR) {
        return status;
    }
    *value = std::max(Now(), last + 1);
    Statement u(db, "UPDATE header SET last_modified = ?");
    return u.Bind(1, *value).Run();
}

// Reads by position, so each query of ReadNote must begin with these nine columns in this order.
// The item columns that follow in the joined queries are left to ReadNote.
void FillRow(const Statement& q, NoteRow* row) {
    // note_id, unid, class, flags, created, modified, seq, seq_time, deleted
    row->id = static_cast<NOTEID>(q.Int(0));
    std::string_view unid = q.Blob(1);
    UNID u{};
    std::memcpy(&u, unid.data(), std::min(unid.size(), sizeof u));
    row->oid.File = u.File;
    row->oid.Note = u.Note;
    row->noteClass = static_cast<WORD>(q.Int(2));
    row->flags = static_cast<WORD>(q.Int(3));
    row->created = q.Int(4);
    row->modified = q.Int(5);
    row->oid.Sequence = static_cast<DWORD>(q.Int(6));
    row->oid.SequenceTime = TimeOf(q.Int(7));
    row->deleted = q.Int(8) != 0;
}

} // namespace

// Innards[1] is the high half: Innards {5, 1} gives 0x100000005. It is widened before the shift
// because shifting a 32-bit value by 32 is undefined. TimeOf is the exact inverse.
int64_t TimeValue(const TIMEDATE& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.Innards[1]) << 32) | t.Innards[0]);
}

TIMEDATE TimeOf(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    return TIMEDATE{{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)}};
}

int64_t Now() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return TimeValue(now);
}

// Each thread seeds an engine of its own, so no lock is needed. Zero is drawn again because
// WriteNote takes an all-zero UNID as "none given".
TIMEDATE RandomStamp() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }()};
    uint64_t v = 0;
    while (v == 0) {
        v = engine() & 0x7FFFFFFFFFFFFFFFull; // kept positive: stored as a signed 64-bit number
    }
    return TimeOf(static_cast<int64_t>(v));
}

// Tables and header row are committed together, so a failure part way leaves no database with
// tables but no header. The replica id is the caller's; the database id is drawn at random here.
STATUS CreateTables(Connection& db, WORD dbClass, const DBID& replicaId) {
    Transaction tx(db);
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    if (STATUS status = db.Exec(kSchema); status != NOERROR) {
        return status;
    }
    if (STATUS status = db.Exec(kObjectSchema); status != NOERROR) {
        return status;
    }
    Statement ins(db, "INSERT INTO header(one, replica_id, db_id, db_class, options, last_modified) "
                      "VALUES (1, ?, ?, ?, 0, ?)");
    ins.Bind(1, TimeValue(replicaId)).Bind(2, TimeValue(RandomStamp())).Bind(3, dbClass).Bind(4, Now());
    if (STATUS status = ins.Run(); status != NOERROR) {
        return status;
    }
    return tx.Commit();
}

STATUS ReadHeader(const Connection& db, DbHeader* header) {
    Statement q(db, "SELECT replica_id, db_id, db_class, options FROM header");
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_NOT_A_DATABASE;
    }
    header->replicaId = TimeOf(q.Int(0));
    header->dbId = TimeOf(q.Int(1));
    header->dbClass = static_cast<WORD>(q.Int(2));
    header->options = static_cast<DWORD>(q.Int(3));
    return NOERROR;
}

// Only the bits in mask change: stored 10 with mask 6 and options 4 gives (10 & ~6) | (4 & 6) = 8
// | 4 = 12. The header's last_modified is left as it was.
STATUS WriteOptions(Connection& db, DWORD options, DWORD mask) {
    Transaction tx(db);
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    Statement u(db, "UPDATE header SET options = (options & ~?) | (? & ?)");
    if (STATUS status = u.Bind(1, mask).Bind(2, options).Bind(3, mask).Run(); status != NOERROR) {
        return status;
    }
    return tx.Commit();
}

// With a unid the id is ignored. The row is filled before the deleted check, because WriteNote
// needs the id and sequence of a stub when it saves over one.
STATUS ReadNote(const Connection& db, NOTEID id, const UNID* unid, NoteRow* row,
                std::vector<StoredItem>* items) {
    constexpr const char* kById = "SELECT note_id, unid, class, flags, created, modified, seq, seq_time, "
                                  "deleted FROM notes WHERE note_id = ?";
    constexpr const char* kByUnid = "SELECT note_id, unid, class, flags, created, modified, seq, seq_time, "
                                    "deleted FROM notes WHERE unid = ?";
    // With its items the note is one read: its row joined with each item in order (one row of no
    // item when it has none).
    constexpr const char* kWithItemsById =
        "SELECT n.note_id, n.unid, n.class, n.flags, n.created, n.modified, n.seq, n.seq_time, n.deleted, "
        "i.ord IS NOT NULL, i.name, i.flags, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.note_id "
        "WHERE n.note_id = ? ORDER BY i.ord";
    constexpr const char* kWithItemsByUnid =
        "SELECT n.note_id, n.unid, n.class, n.flags, n.created, n.modified, n.seq, n.seq_time, n.deleted, "
        "i.ord IS NOT NULL, i.name, i.flags, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.note_id "
        "WHERE n.unid = ? ORDER BY i.ord";
    const bool withItems = items != nullptr;
    Statement q(db, unid != nullptr ? (withItems ? kWithItemsByUnid : kByUnid)
                                    : (withItems ? kWithItemsById : kById));
    if (unid != nullptr) {
        q.BindBlob(1, unid, sizeof *unid);
    } else {
        q.Bind(1, id);
    }
    if (!q.Step()) {
        return q.Status() != NOERROR ? q.Status() : ERR_INVALID_NOTE;
    }
    FillRow(q, row);
    if (row->deleted) {
        return ERR_NOTE_DELETED;
    }
    if (!withItems) {
        return NOERROR;
    }
    items->clear();
    // Column 9 tells whether the join found an item. Without this test a note with no items would
    // come back with one nameless, empty item.
    if (q.Int(9) == 0) {
        return NOERROR;
    }
    // The first Step has already fetched the first item, hence the test at the end. Assigning to
    // the strings copies the bytes before the next Step ends the views.
    do {
        StoredItem& item = items->emplace_back();
        item.name = q.Blob(10);
        item.flags = static_cast<WORD>(q.Int(11));
        item.value = q.Blob(12);
    } while (q.Step());
    // Step returns false at the end and on failure alike; the status tells a complete list from
    // one cut short.
    return q.Status();
}

// A database that has the table gets no schema statement at all. IF NOT EXISTS in the schema
// covers another connection adding the table between the check and the creation.
STATUS EnsureObjectTable(Connection& db) {
    Statement q(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'objects'");
    if (!q.Step()) {
        return q.Status();
    }
    return q.Int(0) != 0 ? NOERROR : db.Exec(kObjectSchema);
}

// Works in a fixed order: find the stored note, take a modification time, write the note row, then
// the items, then the objects, and commit. An early return leaves the transaction uncommitted, so
// its destructor undoes the rows written so far.
STATUS WriteNote(Connection& db, NoteRow* row, DWORD openedSequence, bool force,
                 const std::vector<StoredItem>& items, const std::vector<PendingObject>& objects,
                 bool restoreDeleted, const StoredItems* known) {
    Transaction tx(db);
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    NoteRow stored;
    bool exists = false;
    NOTEID replacedStub = 0; // a new note id is above it
    if (row->id != 0) {
        STATUS status = ReadNote(db, row->id, nullptr, &stored, nullptr);
        if (status == ERR_NOTE_DELETED && restoreDeleted) {
            // The note was deleted while open: it is stored again under its UNID with a new note id,
            // in place of its stub.
            Statement drop(db, "DELETE FROM notes WHERE note_id = ? AND deleted = 1");
            if (STATUS wDrop = drop.Bind(1, row->id).Run(); wDrop != NOERROR) {
                return wDrop;
            }
            replacedStub = row->id;
            row->id = 0;
        } else if (status != NOERROR) {
            return status; // unknown id, or a stub
        } else {
            exists = true;
            // The optimistic check: opened at sequence 3 while the store is at 4 means someone
            // saved in between, and gives ERR_CONFLICT. With force the save goes ahead over the
            // newer note.
            if (!force && stored.oid.Sequence != openedSequence) {
                return ERR_CONFLICT;
            }
        }
    }
    // Reached by a new note and by one whose stub was just dropped. In the second case the UNID is
    // free again, so unless row names another stored note's UNID the lookup finds nothing and the
    // note is inserted.
    if (row->id == 0 && !exists) {
        UNID unid = UnidOf(row->oid);
        if (IsZero(unid)) {
            row->oid.File = RandomStamp();
            row->oid.Note = RandomStamp();
        } else {
            STATUS status = ReadNote(db, 0, &unid, &stored, nullptr);
            if (status == NOERROR || status == ERR_NOTE_DELETED) {
                exists = true; // a note of that UNID: save over it, a stub included
                // The higher sequence wins so that the saved one exceeds both: stored 3 and given
                // 7 are saved as 8.
                stored.oid.Sequence = std::max(stored.oid.Sequence, row->oid.Sequence);
            } else if (status != ERR_INVALID_NOTE) {
                return status;
            }
        }
    }

    int64_t modified = 0;
    if (STATUS status = NextModified(db, &modified); status != NOERROR) {
        return status;
    }
    // Taken only now, because a note that came without a UNID has just been given a random one.
    UNID unid = UnidOf(row->oid);
    DWORD sequence = (exists ? stored.oid.Sequence : row->oid.Sequence) + 1;
    // The rows of the note are those the caller read or last saved: only the changed ones are written.
    const bool incremental = exists && known != nullptr && known->same.size() == items.size() &&
                             row->id == stored.id && stored.oid.Sequence == openedSequence;
    if (exists) {
        row->id = stored.id;
        row->created = stored.created;
        // An unchanged UNID is left out, so that its index is not rewritten.
        const UNID storedUnid = UnidOf(stored.oid);
        const bool sameUnid = std::memcmp(&unid, &storedUnid, sizeof unid) == 0;
        Statement u(db, sameUnid
                            ? "UPDATE notes SET class = ?, flags = ?, modified = ?, seq = ?, seq_time = ?, "
                              "deleted = 0 WHERE note_id = ?"
                            : "UPDATE notes SET class = ?, flags = ?, modified = ?, seq = ?, seq_time = ?, "
                              "deleted = 0, unid = ? WHERE note_id = ?");
        u.Bind(1, row->noteClass).Bind(2, row->flags).Bind(3, modified).Bind(4, sequence).Bind(5, modified);
        if (!sameUnid) {
            u.BindBlob(6, &unid, sizeof unid);
        }
        // The note id is the last parameter, so its number moves from 6 to 7 when the UNID is part
        // of the update.
        u.Bind(sameUnid ? 6 : 7, row->id);
        // A breach of the UNIQUE constraint on unid has no case of its own in StatusOf and arrives
        // as ERR_DB_STORE, which is why that status is turned into a conflict.
        if (STATUS status = u.Run(); status != NOERROR) {
            return status == ERR_DB_STORE ? ERR_CONFLICT : status; // another note holds that UNID
        }
        // A full save clears all items from ord 0. An incremental one removes just the tail: with
        // 5 rows stored and 3 items now, ord 3 and 4 go, and nothing is deleted when the list did
        // not shrink.
        if (!incremental || known->storedCount > items.size()) {
            Statement d(db, "DELETE FROM items WHERE note_id = ? AND ord >= ?");
            const size_t kept = incremental ? items.size() : 0;
            if (STATUS status = d.Bind(1, row->id).Bind(2, static_cast<int64_t>(kept)).Run();
                status != NOERROR) {
                return status;
            }
        }
    } else {
        Statement m(db, "SELECT coalesce(max(note_id), 0) FROM notes");
        if (!m.Step()) {
            return m.Status();
        }
        // The dropped stub counts as if still there, so its id is not used again: with 8 the
        // highest id left and a stub of 12 dropped, the new id is 16.
        row->id = static_cast<NOTEID>(std::max<int64_t>(m.Int(0), replacedStub) + kNoteIdStep);
        // Ids must stay below the RRV_DELETED bit, since ModifiedNotes adds it to an id to mark a
        // stub.
        if (row->id >= RRV_DELETED) {
            return ERR_DB_STORE; // note ids exhausted
        }
        row->created = modified;
        Statement ins(db, "INSERT INTO notes(note_id, unid, class, flags, created, modified, seq, seq_time, "
                          "deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)");
        ins.Bind(1, row->id).BindBlob(2, &unid, sizeof unid).Bind(3, row->noteClass).Bind(4, row->flags);
        ins.Bind(5, modified).Bind(6, modified).Bind(7, sequence).Bind(8, modified);
        if (STATUS status = ins.Run(); status != NOERROR) {
            return status;
        }
    }
    // An incremental save meets rows still in place and replaces them by their key (note_id, ord).
    // A full save has none left, so a plain INSERT is enough.
    Statement ins(db, incremental
                          ? "INSERT OR REPLACE INTO items(note_id, ord, name, flags, value) "
                            "VALUES (?, ?, ?, ?, ?)"
                          : "INSERT INTO items(note_id, ord, name, flags, value) VALUES (?, ?, ?, ?, ?)");
    for (size_t i = 0; i < items.size(); ++i) {
        // Skips a row only if it is marked the same and really lies within the stored ones; an
        // item past storedCount has no row yet and is written whatever its mark.
        if (incremental && known->same[i] && i < known->storedCount) {
            continue;
        }
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        ins.Reset();
        ins.Bind(1, row->id).Bind(2, static_cast<int64_t>(i));
        ins.BindBlob(3, items[i].name.data(), items[i].name.size()).Bind(4, items[i].flags);
        ins.BindBlob(5, items[i].value.data(), items[i].value.size());
        if (STATUS status = ins.Run(); status != NOERROR) {
            return status;
        }
    }
    if (STATUS status = SyncObjects(db, row->id, items, objects); status != NOERROR) {
        return status;
    }
    if (STATUS status = tx.Commit(); status != NOERROR) {
        return status;
    }
    // Sequence and modification time reach row only after the commit, so after a failed save row
    // does not claim a sequence that the store lacks.
    row->modified = modified;
    row->oid.Sequence = sequence;
    row->oid.SequenceTime = TimeOf(modified);
    row->deleted = false;
    return NOERROR;
}

// The row stays as a stub with its UNID and class, so ModifiedNotes can still report the deletion.
// Deleting a stub again ends with ERR_NOTE_DELETED from ReadNote and changes nothing, not even the
// modification time.
STATUS DeleteNote(Connection& db, NOTEID id) {
    Transaction tx(db);
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    NoteRow stored;
    if (STATUS status = ReadNote(db, id, nullptr, &stored, nullptr); status != NOERROR) {
        return status;
    }
    int64_t modified = 0;
    if (STATUS status = NextModified(db, &modified); status != NOERROR) {
        return status;
    }
    // The sequence goes up as for a save, so a later save under this UNID continues above the
    // deletion.
    Statement u(db,
                "UPDATE notes SET deleted = 1, modified = ?, seq = seq + 1, seq_time = ? WHERE note_id = ?");
    if (STATUS status = u.Bind(1, modified).Bind(2, modified).Bind(3, id).Run(); status != NOERROR) {
        return status;
    }
    Statement d(db, "DELETE FROM items WHERE note_id = ?");
    if (STATUS status = d.Bind(1, id).Run(); status != NOERROR) {
        return status;
    }
    Statement o(db, "DELETE FROM objects WHERE note_id = ?");
    if (STATUS status = o.Bind(1, id).Run(); status != NOERROR) {
        return status;
    }
    return tx.Commit();
}

// The bound since is inclusive and until is last + 1, so passing until as the next since neither
// repeats nor misses a change: with last 500 it is 501, the lowest time NextModified can give
// next.
STATUS ModifiedNotes(const Connection& db, WORD classMask, int64_t since, std::vector<NOTEID>* ids,
                     int64_t* until) {
    // One read transaction, so that the ids and the "until" time describe the same state.
    Connection& rw = const_cast<Connection&>(db);
    if (STATUS status = rw.Exec("BEGIN"); status != NOERROR) {
        return status;
    }
    int64_t last = 0;
    // A plain BEGIN takes no snapshot yet; this first read fixes the state that the query below
    // sees as well.
    STATUS status = LastModified(db, &last);
    if (status == NOERROR) {
        Statement q(db, "SELECT note_id, deleted FROM notes WHERE modified >= ? AND (class & ?) != 0 "
                        "ORDER BY note_id");
        q.Bind(1, since).Bind(2, classMask);
        ids->clear();
        while (q.Step()) {
            NOTEID id = static_cast<NOTEID>(q.Int(0));
            ids->push_back(q.Int(1) != 0 ? (id | RRV_DELETED) : id);
        }
        status = q.Status();
    }
    // Ends the read transaction on failure too; left open, it would make the next BEGIN on this
    // connection fail. The query went out of scope before this.
    rw.Exec("COMMIT");
    *until = last + 1;
    return status;
}

STATUS CopyNotesFrom(Connection& db, const std::string& sourcePath, WORD classMask) {
    // The path is bound as a parameter, so quotes in it need no escaping. Attaching comes before
    // the transaction because SQLite does not allow it inside one.
    Statement attach(db, "ATTACH DATABASE ? AS source");
    if (STATUS status = attach.BindText(1, sourcePath).Run(); status != NOERROR) {
        return status;
    }
    STATUS status = NOERROR;
    {
        Transaction tx(db);
        status = tx.Status();
        if (status == NOERROR) {
            // SELECT * matches columns by position, so both files must have the same column order.
            // Notes keep their ids and UNIDs, which is what lets the items and objects below be
            // joined by note_id.
            Statement notes(db, "INSERT INTO main.notes SELECT * FROM source.notes "
                                "WHERE deleted = 0 AND (class & ?) != 0");
            status = notes.Bind(1, classMask).Run();
        }
        if (status == NOERROR) {
            Statement items(db, "INSERT INTO main.items SELECT i.* FROM source.items i "
                                "JOIN main.notes n ON n.note_id = i.note_id");
            status = items.Run();
        }
        // The source may have been made without an object table. Ids reserved there for unsaved
        // notes have a null note_id, match no note in the join and are left behind.
        if (status == NOERROR && SourceHasObjects(db)) {
            Statement objects(db, "INSERT INTO main.objects SELECT o.* FROM source.objects o "
                                  "JOIN main.notes n ON n.note_id = o.note_id");
            status = objects.Run();
        }
        if (status == NOERROR) {
            // The copied notes keep their modification times, so the header must not lag behind
            // the source: with 500 here and 700 there it becomes 700, and the next change gets at
            // least 701.
            Statement last(db, "UPDATE main.header SET last_modified = "
                               "max(last_modified, (SELECT last_modified FROM source.header))");
            status = last.Run();
        }
        if (status == NOERROR) {
            status = tx.Commit();
        }
    }
    // Runs on success and failure alike, after the block above has ended the transaction, since a
    // database cannot be detached inside one.
    db.Exec("DETACH DATABASE source");
    return status;
}

} // namespace notesrt::store
