// SQLite connections of the note store: WAL journal, a busy timeout, and transactions that either
// commit whole or leave the earlier state.
#include "db_sqlite.h"
#include "notesrt/nsferr.h"

namespace notesrt::store {

namespace {
// How long a statement waits for another connection's lock before SQLite gives up with
// SQLITE_BUSY, which StatusOf turns into ERR_DB_BUSY.
constexpr int kBusyTimeoutMs = 15000;
}

// The mask keeps the primary code of an extended one, since Open turns extended codes on:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. A row and the end of rows both
// map to NOERROR, so Step has to tell them apart before calling this.
STATUS StatusOf(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERR_DB_BUSY;
    case SQLITE_NOMEM:
        return ERR_MEMORY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return ERR_NOT_A_DATABASE;
    case SQLITE_CANTOPEN:
        return ERR_NOT_FOUND_FILE;
    default:
        return ERR_DB_STORE;
    }
}

Connection::~Connection() {
    Close();
}

// Cached statements are finalized before their connection is closed. A Statement that borrowed one
// must be gone by then, because its destructor still writes to the cache entry. Closing twice does
// no harm: the cache is empty and db_ null.
void Connection::Close() {
    for (auto& [sql, cached] : cache_) {
        sqlite3_finalize(cached.stmt);
    }
    cache_.clear();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

STATUS Connection::Open(const std::string& path, bool create) {
    Close();
    // Serialized: a connection that a scanner's threads reach through one database handle may meet a
    // call from another thread that the store's own lock does not cover.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed,
    // hence Close on this path too.
    if (rc != SQLITE_OK) {
        STATUS status = StatusOf(rc);
        Close();
        return status;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A killed process leaves a WAL whose committed transactions are kept and whose partial one is not.
    if (STATUS status = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); status != NOERROR) {
        Close();
        return status;
    }
    return NOERROR;
}

STATUS Connection::Exec(const char* sql) {
    if (db_ == nullptr) {
        return ERR_BAD_HANDLE;
    }
    return StatusOf(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

// Takes the cached statement of the same text if it is idle, else prepares one. When the cached
// one is in use, as with two live queries of one text, the new statement stays out of the cache
// and cached_ stays null. A failed prepare is kept in status_, which makes the later calls to
// Bind, Step and Run do nothing but carry it along.
Statement::Statement(const Connection& connection, const char* sql) {
    if (connection.Raw() == nullptr) {
        status_ = ERR_BAD_HANDLE;
        return;
    }
    auto& cache = const_cast<Connection&>(connection).cache_;
    auto found = cache.find(sql);
    if (found != cache.end() && !found->second.inUse) {
        cached_ = &found->second;
        cached_->inUse = true;
        stmt_ = cached_->stmt;
        return;
    }
    int rc = sqlite3_prepare_v3(connection.Raw(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        status_ = StatusOf(rc);
        stmt_ = nullptr;
        return;
    }
    // The pointer into the map stays good as more texts are added, because an unordered_map does
    // not move its elements when it rehashes.
    if (found == cache.end()) {
        cached_ = &cache.emplace(sql, Connection::Cached{stmt_, true}).first->second;
    }
}

Statement::~Statement() {
    // A borrowed statement is reset as well as released: one left in the middle of its rows would
    // keep its read transaction open, and old bindings would reach the next user.
    if (cached_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->inUse = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

// Parameters count from 1. The first failure sticks, so a chain of binds needs a single check, at
// Run or Step.
Statement& Statement::Bind(int index, int64_t value) {
    if (stmt_ != nullptr && status_ == NOERROR) {
        status_ = StatusOf(sqlite3_bind_int64(stmt_, index, value));
    }
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
    if (stmt_ != nullptr && status_ == NOERROR) {
        // An empty blob is bound as a zero-length blob, never as NULL.
        static const char empty = 0;
        status_ = StatusOf(sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
    }
    return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
    if (stmt_ != nullptr && status_ == NOERROR) {
        status_ = StatusOf(
            sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    return *this;
}

bool Statement::Step() {
    if (stmt_ == nullptr || status_ != NOERROR) {
        return false;
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    status_ = StatusOf(rc);
    return false;
}

STATUS Statement::Run() {
    while (Step()) {
    }
    return status_;
}

// Also clears an earlier step or bind failure. A failed prepare stays, since stmt_ is null then.
void Statement::Reset() {
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        status_ = NOERROR;
    }
}

// The view points into SQLite's memory and ends with the next Step or Reset, or with the
// Statement; callers copy what they keep.
std::string_view Statement::Blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) {
        return {};
    }
    return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another writer before the commit.
    status_ = connection_.Exec("BEGIN IMMEDIATE");
    open_ = status_ == NOERROR;
}

Transaction::~Transaction() {
    if (open_) {
        connection_.Exec("ROLLBACK");
    }
}

// A failed COMMIT leaves open_ set, so the destructor still rolls back. A second Commit after a
// successful one gives ERR_DB_STORE.
STATUS Transaction::Commit() {
    if (!open_) {
        return status_ != NOERROR ? status_ : ERR_DB_STORE;
    }
    STATUS status = connection_.Exec("COMMIT");
    if (status == NOERROR) {
        open_ = false;
    }
    return status;
}

} // namespace notesrt::store
