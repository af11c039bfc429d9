// The registry's SQLite storage.
#include "registry_store.h"

#include <ctime>
#include <unordered_map>
#include <sqlite3.h>
#include "file_text.h"
#include "winrt/securitybase.h"
#include "winrt/winerror.h"

namespace winrt::registry {
namespace {

LONG ErrorFromSqlite(int rc) {
    // The low byte is the primary result code, so extended codes map like their family: 1032 is 8
    // + 4 * 256 and counts as SQLITE_READONLY. A busy time-out has no case of its own and ends as
    // ERROR_REGISTRY_IO_FAILED.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Empty when the name cannot be had.
std::string ProcessUser() {
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

// Wall-clock time on the FILETIME scale, in units of 100 ns. One second after the Unix epoch gives
// 116444736010000000.
int64_t NowTicks() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<int64_t>(now.tv_sec) + 11644473600LL) * 10000000LL + now.tv_nsec / 100;
}

} // namespace

// Statements prepared once per connection and kept: an operation runs a few small statements, and
// parsing them anew each time cost more than running them.  Used under the store's mutex.
class StatementCache {
  public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    // Finalizes only the statements that are idle; those handed out must have come back before the
    // cache goes.
    ~StatementCache() {
        for (auto& [sql, stmt] : idle_)
            sqlite3_finalize(stmt);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    // Takes the statement out of the map, so two live users of the same SQL never share one. When
    // preparing fails the result is null, with the reason in rc.
    sqlite3_stmt* Take(const char* sql, int* rc) {
        auto it = idle_.find(sql);
        if (it != idle_.end()) {
            sqlite3_stmt* stmt = it->second;
            idle_.erase(it);
            *rc = SQLITE_OK;
            return stmt;
        }
        sqlite3_stmt* stmt = nullptr;
        *rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        return stmt;
    }
    // The statement, reset, for the next use of its text; a second one of the same text goes.
    void Give(const char* sql, sqlite3_stmt* stmt) {
        if (!stmt)
            return;
        // The reset ends the statement's run, so an idle one does not keep a read open; clearing
        // the bindings frees the copied text and blobs.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (!idle_.emplace(sql, stmt).second)
            sqlite3_finalize(stmt);
    }

  private:
    sqlite3* db_;
    // Keyed by the address of the SQL, not by its characters. Callers must pass string literals or
    // other text that stays put and unchanged for the life of the cache.
    std::unordered_map<const char*, sqlite3_stmt*> idle_;
};

namespace {

// Borrows a statement from the cache for one scope. The first error sticks in rc_: later binds and
// steps do nothing, so a chain of calls needs only one check after Step.
class Statement {
  public:
    Statement(StatementCache& cache, const char* sql) : cache_(cache), sql_(sql) {
        stmt_ = cache.Take(sql, &rc_);
    }
    ~Statement() { cache_.Give(sql_, stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value) {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes; callers bind temporaries, such as a folded
    // name, that are gone before Step runs.
    Statement& Bind(int index, const std::string& value) {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                    SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int index, const uint8_t* data, size_t size) {
        // SQLite binds a null pointer as NULL, which the NOT NULL data column refuses. A pointer
        // to a dummy byte with size 0 stores an empty blob instead.
        static const uint8_t kEmpty = 0;
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() {
        // Once the statement is done or has failed, further calls return the same code without
        // running it again.
        if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW)
            return rc_;
        rc_ = sqlite3_step(stmt_);
        return rc_;
    }
    // A row or a normal end counts as success, so a caller that needs a row has to look at Step's
    // result first.
    LONG Error() const { return ErrorFromSqlite(rc_); }
    int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        // The length is asked for after the text, since fetching the text may convert the column.
        // Using it keeps zeros inside a name.
        return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column))
                    : std::string();
    }
    std::vector<uint8_t> Blob(int column) {
        // SQLite gives a null pointer for an empty blob, which becomes an empty vector here.
        const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
        return data ? std::vector<uint8_t>(data, data + sqlite3_column_bytes(stmt_, column))
                    : std::vector<uint8_t>();
    }

  private:
    StatementCache& cache_;
    const char* sql_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// A transaction: a write one is taken at once so that writers queue on the busy time-out; a read
// one holds one snapshot (and takes the file's locks once) for all the statements of an operation.
// Rolled back unless committed.
class Transaction {
  public:
    enum Kind { kWrite, kRead };
    // Check Error before going on: a transaction that did not begin leaves later statements to run
    // on their own. Transactions do not nest on a connection, so an earlier one must have ended.
    explicit Transaction(StatementCache& cache, Kind kind = kWrite) : cache_(cache) {
        Statement begin(cache_, kind == kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
        int rc = begin.Step();
        rc_ = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    ~Transaction() {
        // Statements declared after the transaction are destroyed before it, so they are already
        // reset when the rollback runs. This is what lets the store's methods simply return on an
        // error.
        if (rc_ == SQLITE_OK && !committed_) {
            Statement rollback(cache_, "ROLLBACK");
            rollback.Step();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    LONG Error() const { return ErrorFromSqlite(rc_); }
    LONG Commit() {
        Statement commit(cache_, "COMMIT");
        int rc = commit.Step();
        // A failed commit leaves the flag unset, so the destructor still rolls back.
        if (rc == SQLITE_DONE)
            committed_ = true;
        return ErrorFromSqlite(rc);
    }

  private:
    StatementCache& cache_;
    int rc_;
    bool committed_ = false;
};

// The folded columns carry the case-blind match, and their unique indexes rule out two names that
// differ only in case. AUTOINCREMENT never hands out an id again, so a handle or a change count
// kept for a deleted key cannot end up meaning a newer one.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    written INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, folded);
CREATE TABLE IF NOT EXISTS reg_values(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS values_by_key ON reg_values(key, folded);
-- Enumeration by index walks a key's values in the order they were set, without sorting them.
CREATE INDEX IF NOT EXISTS values_in_order ON reg_values(key, id);
-- Keys that a user may read but not change, with every key below them.
CREATE TABLE IF NOT EXISTS read_only_keys(
    key INTEGER NOT NULL,
    user TEXT NOT NULL,
    PRIMARY KEY(key, user));
-- Change counts for change notifications: a key's row is made at its first change.
CREATE TABLE IF NOT EXISTS key_changes(
    key INTEGER PRIMARY KEY,
    names INTEGER NOT NULL,
    vals INTEGER NOT NULL,
    tree_names INTEGER NOT NULL,
    tree_vals INTEGER NOT NULL);
)sql";

// The key itself (depth 0) and its ancestors up to its root.
constexpr const char* kNoteChange = R"sql(
WITH RECURSIVE up(id, depth) AS (
    SELECT ?1, 0
    UNION ALL SELECT keys.parent, up.depth + 1 FROM keys JOIN up ON keys.id = up.id
    WHERE keys.parent != 0)
INSERT INTO key_changes(key, names, vals, tree_names, tree_vals)
SELECT id, depth = 0 AND ?2, depth = 0 AND ?3, ?2, ?3 FROM up WHERE 1
ON CONFLICT(key) DO UPDATE SET names = names + excluded.names, vals = vals + excluded.vals,
    tree_names = tree_names + excluded.tree_names, tree_vals = tree_vals + excluded.tree_vals
)sql";

} // namespace

// The directory must exist, since SQLite creates only the file. The store is handed out only when
// fully set up.
LONG Store::Open(const std::string& root, std::unique_ptr<Store>* store) {
    std::string path = root + "/registry.db";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it has to be closed.
        sqlite3_close(db);
        return ErrorFromSqlite(rc);
    }
    // From here the Store owns the connection, so an error in Initialise closes it on return.
    std::unique_ptr<Store> opened(new Store(db, ProcessUser()));
    LONG error = opened->Initialise();
    if (error != ERROR_SUCCESS)
        return error;
    *store = std::move(opened);
    return ERROR_SUCCESS;
}

// The user is folded once here, as SetReadOnly folds the names it stores, so ReadOnly can compare
// them directly.
Store::Store(sqlite3* db, std::string user)
    : db_(db), statements_(std::make_unique<StatementCache>(db)), user_(text::Fold(user)) {}

Store::~Store() {
    statements_.reset(); // its statements first: a connection with statements left does not close
    sqlite3_close(db_);
}

// Bypasses the statement cache. sqlite3_exec runs all statements of the text, which the schema
// needs, while a prepare takes only the first.
LONG Store::Exec(const char* sql) {
    return ErrorFromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

LONG Store::Initialise() {
    sqlite3_busy_timeout(db_, 10000);
    // WAL lets readers go on while one process writes; FULL keeps a committed value across a crash.
    LONG error = Exec("PRAGMA journal_mode=WAL");
    if (error == ERROR_SUCCESS)
        error = Exec("PRAGMA synchronous=FULL");
    if (error != ERROR_SUCCESS)
        return error;
    // Tables and roots are made in one write transaction, so another process opening the same new
    // file waits and then finds them complete.
    Transaction transaction(*statements_);
    if (transaction.Error() != ERROR_SUCCESS)
        return transaction.Error();
    if ((error = Exec(kSchema)) != ERROR_SUCCESS)
        return error;
    // The roots have fixed ids and parent 0, the value at which the climbs through the ancestors
    // stop.
    static const struct {
        KeyId id;
        const char* name;
    } kRoots[] = {{kLocalMachine, "HKEY_LOCAL_MACHINE"},
                  {kCurrentUser, "HKEY_CURRENT_USER"},
                  {kUsers, "HKEY_USERS"},
                  {kCurrentConfig, "HKEY_CURRENT_CONFIG"}};
    for (const auto& root : kRoots) {
        // On a file that already has the roots this changes nothing, so their written times stay.
        Statement insert(
            *statements_,
            "INSERT OR IGNORE INTO keys(id, parent, name, folded, written) VALUES(?, 0, ?, ?, ?)");
        insert.Bind(1, root.id)
            .Bind(2, std::string(root.name))
            .Bind(3, text::Fold(root.name))
            .Bind(4, NowTicks());
        if (insert.Step() != SQLITE_DONE)
            return insert.Error();
    }
    if ((error = transaction.Commit()) != ERROR_SUCCESS)
        return error;
    // CreateKey starts a transaction of its own, so it can run only after the commit above. It
    // finds the key or makes it, and its id is kept for HKEY_CLASSES_ROOT.
    bool created = false;
    return CreateKey(kLocalMachine, {"SOFTWARE", "Classes"}, true, &classesRoot_, &created);
}

// Handles hold only an id, so one may outlive its key; this is where such a handle gets
// ERROR_KEY_DELETED. Like the other helpers without a lock, it expects the caller to hold the
// mutex.
LONG Store::KeyExists(KeyId key) {
    Statement select(*statements_, "SELECT 1 FROM keys WHERE id = ?");
    int rc = select.Bind(1, key).Step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : select.Error();
}

// The child is written only on a match, and the parent is passed by value, so a caller may use one
// variable for both.
LONG Store::FindChild(KeyId parent, const std::string& name, KeyId* child) {
    Statement select(*statements_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    int rc = select.Bind(1, parent).Bind(2, text::Fold(name)).Step();
    if (rc == SQLITE_ROW) {
        *child = select.Int(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : select.Error();
}

// From a parent, {"SOFTWARE", "Classes"} takes two lookups; an empty path gives the parent itself.
// The id is left alone on any error.
LONG Store::Walk(KeyId parent, const std::vector<std::string>& path, KeyId* id) {
    LONG error = KeyExists(parent);
    KeyId current = parent;
    for (size_t i = 0; error == ERROR_SUCCESS && i < path.size(); ++i)
        error = FindChild(current, path[i], &current);
    if (error == ERROR_SUCCESS)
        *id = current;
    return error;
}

// A mark covers the key it is on and all keys below, so the query climbs from the key to its root
// and looks for a mark of this store's user on any of them.
LONG Store::ReadOnly(KeyId key, bool* readOnly) {
    Statement select(*statements_,
                     "WITH RECURSIVE up(id) AS (SELECT ? UNION ALL "
                     "SELECT keys.parent FROM keys JOIN up ON keys.id = up.id WHERE keys.parent <> 0) "
                     "SELECT 1 FROM read_only_keys WHERE user = ? AND key IN (SELECT id FROM up) LIMIT 1");
    int rc = select.Bind(1, key).Bind(2, user_).Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return select.Error();
    *readOnly = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

LONG Store::OpenKey(KeyId parent, const std::vector<std::string>& path, KeyId* id, bool* readOnly) {
    std::lock_guard lock(mutex_);
    // One snapshot for the walk and the check, so another process cannot delete or mark a key
    // between the two. The lock comes first in every method, so that the end of the transaction is
    // still under it.
    Transaction read(*statements_, Transaction::kRead);
    LONG error = read.Error();
    if (error == ERROR_SUCCESS)
        error = Walk(parent, path, id);
    if (error == ERROR_SUCCESS && readOnly)
        error = ReadOnly(*id, readOnly);
    return error;
}

LONG Store::SetReadOnly(KeyId key, const std::string& user, bool readOnly) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*statements_);
    LONG error = transaction.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    // Both texts take key and user in the same order and so share the binds. Marking twice or
    // clearing a mark that is not there succeeds.
    Statement change(*statements_, readOnly ? "INSERT OR IGNORE INTO read_only_keys(key, user) VALUES(?, ?)"
                                            : "DELETE FROM read_only_keys WHERE key = ? AND user = ?");
    if (change.Bind(1, key).Bind(2, text::Fold(user)).Step() != SQLITE_DONE)
        return change.Error();
    return transaction.Commit();
}

// Opens as much of the path as exists and makes the rest, all in one write transaction: an error
// halfway leaves none of the new keys. With A present, A\B\C finds A, notes a change on A, then
// inserts B and C.
LONG Store::CreateKey(KeyId parent, const std::vector<std::string>& path, bool canCreate, KeyId* id,
                      bool* created, bool* readOnly) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*statements_);
    LONG error = transaction.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(parent);
    if (error != ERROR_SUCCESS)
        return error;
    KeyId current = parent;
    bool last = false, madeOne = false;
    bool noted = false;
    for (const std::string& name : path) {
        KeyId above = current;
        error = FindChild(above, name, &current);
        last = false;
        if (error == ERROR_FILE_NOT_FOUND) {
            if (!canCreate)
                return ERROR_ACCESS_DENIED;
            // Below a key made here nothing is read-only that was not above it already.
            bool underReadOnly = false;
            // The rights and the marks are checked only when something has to be made, so existing
            // keys can be opened through here without either.
            if (!madeOne && (error = ReadOnly(above, &underReadOnly)) != ERROR_SUCCESS)
                return error;
            if (underReadOnly)
                return ERROR_ACCESS_DENIED;
            madeOne = true;
            current = above;
            // Only the first new key changes a key that existed (and may be watched).
            if (!noted && (error = NoteChange(above, kNames)) != ERROR_SUCCESS)
                return error;
            noted = true;
            Statement insert(*statements_,
                             "INSERT INTO keys(parent, name, folded, written) VALUES(?, ?, ?, ?)");
            insert.Bind(1, current).Bind(2, name).Bind(3, text::Fold(name)).Bind(4, NowTicks());
            if (insert.Step() != SQLITE_DONE)
                return insert.Error();
            // This is the last row inserted on the connection, into any table. NoteChange inserts
            // rows too, so it must stay before the insert and not come between it and this line.
            current = sqlite3_last_insert_rowid(db_);
            last = true;
        } else if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    // A new key cannot be read-only, as making it under a mark was refused above, so the query is
    // spared.
    if (readOnly && madeOne)
        *readOnly = false;
    else if (readOnly && (error = ReadOnly(current, readOnly)) != ERROR_SUCCESS)
        return error;
    // The results are written only after the commit, so the caller never gets the id of a key that
    // was rolled back.
    if ((error = transaction.Commit()) != ERROR_SUCCESS)
        return error;
    *id = current;
    *created = last;
    return ERROR_SUCCESS;
}

LONG Store::DeleteKey(KeyId parent, const std::vector<std::string>& path) {
    std::lock_guard lock(mutex_);
    // The enumeration position may belong to the key that goes, so it is dropped whatever the
    // outcome.
    valueCursor_ = {};
    Transaction transaction(*statements_);
    LONG error = transaction.Error();
    KeyId key = 0;
    if (error == ERROR_SUCCESS)
        error = Walk(parent, path, &key);
    if (error != ERROR_SUCCESS)
        return error;
    // The roots have the lowest ids, so one comparison covers them. The Classes key has to stay
    // because its id is kept for the life of the store.
    if (key <= kCurrentConfig || key == classesRoot_)
        return ERROR_ACCESS_DENIED;
    bool readOnly = false;
    if ((error = ReadOnly(key, &readOnly)) != ERROR_SUCCESS)
        return error;
    if (readOnly)
        return ERROR_ACCESS_DENIED;
    // Only a key without sub-keys can go, so a caller clears a tree from the leaves up.
    Statement children(*statements_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int rc = children.Bind(1, key).Step();
    if (rc == SQLITE_ROW)
        return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE)
        return children.Error();
    Statement values(*statements_, "DELETE FROM reg_values WHERE key = ?");
    if (values.Bind(1, key).Step() != SQLITE_DONE)
        return values.Error();
    KeyId parentOfKey = parent;
    {
        // The path may have several parts or none, so the direct parent is read from the row: for
        // A\B it is A, not the key the call started from. It must be read before the row is
        // deleted.
        Statement above(*statements_, "SELECT parent FROM keys WHERE id = ?");
        if (above.Bind(1, key).Step() != SQLITE_ROW)
            return above.Error();
        parentOfKey = above.Int(0);
    }
    Statement remove(*statements_, "DELETE FROM keys WHERE id = ?");
    if (remove.Bind(1, key).Step() != SQLITE_DONE)
        return remove.Error();
    Statement marks(*statements_, "DELETE FROM read_only_keys WHERE key = ?"); // other users' marks
    if (marks.Bind(1, key).Step() != SQLITE_DONE)
        return marks.Error();
    // The key's own row stays so that a watcher of the deleted key sees it go.
    if ((error = NoteChange(key, kNames | kValues)) != ERROR_SUCCESS ||
        (error = NoteChange(parentOfKey, kNames)) != ERROR_SUCCESS)
        return error;
    return transaction.Commit();
}

// Adds one to the key's own counts for the given kinds and to the tree counts of the key and its
// ancestors. The climb starts from the id itself, so a key whose row is already deleted still gets
// its count but reaches no ancestor. That is why DeleteKey makes a second call for the parent.
LONG Store::NoteChange(KeyId key, int kinds) {
    Statement note(*statements_, kNoteChange);
    note.Bind(1, key).Bind(2, static_cast<int64_t>((kinds & kNames) != 0));
    note.Bind(3, static_cast<int64_t>((kinds & kValues) != 0));
    return note.Step() == SQLITE_DONE ? ERROR_SUCCESS : note.Error();
}

// A key that never changed has no row and reads as zeros. Whether the key still exists is not
// asked, so the counts of a deleted key can still be compared.
LONG Store::Changes(KeyId key, ChangeCounts* out) {
    std::lock_guard lock(mutex_);
    Statement select(*statements_,
                     "SELECT names, vals, tree_names, tree_vals FROM key_changes WHERE key = ?");
    int rc = select.Bind(1, key).Step();
    *out = {};
    if (rc == SQLITE_DONE)
        return ERROR_SUCCESS;
    if (rc != SQLITE_ROW)
        return select.Error();
    *out = {select.Int(0), select.Int(1), select.Int(2), select.Int(3)};
    return ERROR_SUCCESS;
}

// The index is a position in the order of folded names, so "b" and "A" come out as A, then b. A
// key added or deleted between two calls shifts the positions after it.
LONG Store::EnumKey(KeyId key, DWORD index, SubKey* out) {
    std::lock_guard lock(mutex_);
    Transaction read(*statements_, Transaction::kRead);
    LONG error = read.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    Statement select(
        *statements_,
        "SELECT name, written FROM keys WHERE parent = ? ORDER BY folded, name LIMIT 1 OFFSET ?");
    int rc = select.Bind(1, key).Bind(2, static_cast<int64_t>(index)).Step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return select.Error();
    out->name = select.Text(0);
    out->written = select.Int(1);
    return ERROR_SUCCESS;
}

LONG Store::QueryValue(KeyId key, const std::string& name, Value* out) {
    std::lock_guard lock(mutex_);
    Transaction read(*statements_, Transaction::kRead);
    LONG error = read.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    // A missing value gives ERROR_FILE_NOT_FOUND and a missing key ERROR_KEY_DELETED. The name
    // handed back has the stored spelling, not the caller's.
    Statement select(*statements_, "SELECT name, type, data FROM reg_values WHERE key = ? AND folded = ?");
    int rc = select.Bind(1, key).Bind(2, text::Fold(name)).Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return select.Error();
    out->name = select.Text(0);
    out->type = static_cast<DWORD>(select.Int(1));
    out->data = select.Blob(2);
    return ERROR_SUCCESS;
}

LONG Store::SetValue(KeyId key, const std::string& name, DWORD type, const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    // EnumValue notices other connections' commits through data_version, which this connection's
    // own writes do not move, so they have to drop the position themselves.
    if (valueCursor_.key == key)
        valueCursor_ = {};
    Transaction transaction(*statements_);
    LONG error = transaction.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    // A value keeps the spelling of its name and its place in the enumeration when overwritten.
    Statement upsert(*statements_,
                     "INSERT INTO reg_values(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.Bind(1, key).Bind(2, name).Bind(3, text::Fold(name)).Bind(4, static_cast<int64_t>(type));
    upsert.BindBlob(5, data, size);
    if (upsert.Step() != SQLITE_DONE)
        return upsert.Error();
    // The written time is what EnumKey reports for the key. It changes in the same transaction as
    // the value and the change count, so none of them shows without the others.
    Statement touch(*statements_, "UPDATE keys SET written = ? WHERE id = ?");
    if (touch.Bind(1, NowTicks()).Bind(2, key).Step() != SQLITE_DONE)
        return touch.Error();
    if ((error = NoteChange(key, kValues)) != ERROR_SUCCESS)
        return error;
    return transaction.Commit();
}

LONG Store::DeleteValue(KeyId key, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (valueCursor_.key == key)
        valueCursor_ = {};
    Transaction transaction(*statements_);
    LONG error = transaction.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    Statement remove(*statements_, "DELETE FROM reg_values WHERE key = ? AND folded = ?");
    if (remove.Bind(1, key).Bind(2, text::Fold(name)).Step() != SQLITE_DONE)
        return remove.Error();
    // Must be read before NoteChange, whose insert would replace the count. With nothing deleted,
    // the return rolls back and no change is noted.
    if (sqlite3_changes(db_) == 0)
        return ERROR_FILE_NOT_FOUND;
    if ((error = NoteChange(key, kValues)) != ERROR_SUCCESS)
        return error;
    return transaction.Commit();
}

// Reading values one after another with OFFSET would pass over all earlier rows each time. The
// position of the last value read is kept, and the call for the next index goes on from its id.
LONG Store::EnumValue(KeyId key, DWORD index, Value* out) {
    std::lock_guard lock(mutex_);
    Transaction read(*statements_, Transaction::kRead);
    LONG error = read.Error();
    if (error == ERROR_SUCCESS)
        error = KeyExists(key);
    if (error != ERROR_SUCCESS)
        return error;
    // Moves when another connection commits to the file, which may have added or removed values.
    // If it cannot be read, -1 rules out the short way.
    int64_t dataVersion = -1;
    {
        Statement version(*statements_, "PRAGMA data_version");
        if (version.Step() == SQLITE_ROW)
            dataVersion = version.Int(0);
    }
    const ValueCursor& last = valueCursor_;
    // After index 4 gave id 17, index 5 takes the first id above 17, provided the key and the
    // version are the same. Without the check for 0, index - 1 would wrap around to 4294967295.
    bool next = dataVersion >= 0 && last.key == key && index > 0 && last.index == index - 1 &&
                last.dataVersion == dataVersion;
    Statement select(
        *statements_,
        next ? "SELECT name, type, data, id FROM reg_values WHERE key = ? AND id > ? ORDER BY id LIMIT 1"
             : "SELECT name, type, data, id FROM reg_values WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    // last refers to valueCursor_ itself, so its id must be bound before the reset below.
    int rc = select.Bind(1, key).Bind(2, next ? last.id : static_cast<int64_t>(index)).Step();
    // Cleared before the result is looked at, so the end of the list or an error leaves no
    // position behind.
    valueCursor_ = {};
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return select.Error();
    out->name = select.Text(0);
    out->type = static_cast<DWORD>(select.Int(1));
    out->data = select.Blob(2);
    valueCursor_ = {key, index, select.Int(3), dataVersion};
    return ERROR_SUCCESS;
}

} // namespace winrt::registry
