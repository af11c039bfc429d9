// Objects of a database file: ids reserved at attach time, bytes written and dropped in the
// transactions of their notes.
#include "db_store.h"
#include "item_value.h"
#include "notesrt/nsferr.h"
#include <algorithm>
#include <cstring>

namespace notesrt::store {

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
    if (id <= 0 || id > 0xFFFFFFFFll) {
        return ERR_DB_STORE; // object ids exhausted
    }
    if (STATUS status = tx.Commit(); status != NOERROR) {
        return status;
    }
    *retId = static_cast<DWORD>(id);
    return NOERROR;
}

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

std::vector<DWORD> ReferencedObjects(const std::vector<StoredItem>& items) {
    std::vector<DWORD> ids;
    for (const StoredItem& item : items) {
        // Type word, then the descriptor: WORD object type, DWORD id.
        if (ValueType(item.value) != TYPE_OBJECT || item.value.size() < 8) {
            continue;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(item.value.data()) + 4;
        ids.push_back(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
                      static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

STATUS SyncObjects(Connection& db, NOTEID id, const std::vector<StoredItem>& items,
                   const std::vector<PendingObject>& objects) {
    const std::vector<DWORD> referenced = ReferencedObjects(items);
    auto isReferenced = [&](DWORD object) {
        return std::binary_search(referenced.begin(), referenced.end(), object);
    };
    for (const PendingObject& object : objects) {
        if (!isReferenced(object.id)) {
            Statement drop(db, "DELETE FROM objects WHERE obj_id = ? AND note_id IS NULL");
            if (STATUS status = drop.Bind(1, object.id).Run(); status != NOERROR) {
                return status;
            }
            continue;
        }
        Statement put(db, "UPDATE objects SET note_id = ?, data = ? WHERE obj_id = ? AND "
                          "(note_id IS NULL OR note_id = ?)");
        put.Bind(1, id)
            .BindBlob(2, object.bytes->data(), object.bytes->size())
            .Bind(3, object.id)
            .Bind(4, id);
        if (STATUS status = put.Run(); status != NOERROR) {
            return status;
        }
        if (sqlite3_changes(db.Raw()) != 1) {
            return ERR_NO_OBJECT; // the reservation is gone or belongs to another note
        }
    }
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

bool SourceHasObjects(const Connection& db) {
    Statement q(db, "SELECT count(*) FROM source.sqlite_master WHERE type = 'table' AND name = 'objects'");
    return q.Step() && q.Int(0) != 0;
}

} // namespace notesrt::store
