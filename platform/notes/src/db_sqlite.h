// Thin RAII wrappers over SQLite connections, statements and transactions for the note store.
#pragma once
#include "notesrt/global.h"
#include <sqlite3.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace notesrt::store {

// The store status of an SQLite result code.
STATUS StatusOf(int sqliteCode);

class Statement;

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;

    // Opens an existing file (create: also a new one) with the store's settings.
    STATUS Open(const std::string& path, bool create);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    STATUS Exec(const char* sql);
    sqlite3* Raw() const { return db_; }

  private:
    friend class Statement;
    // Prepared statements kept for reuse, by their text; one user at a time each.
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Cached> cache_;
};

class Statement {
  public:
    Statement(const Connection& connection, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    STATUS Status() const { return status_; }
    Statement& Bind(int index, int64_t value);
    Statement& BindBlob(int index, const void* data, size_t size);
    Statement& BindText(int index, std::string_view text);
    // SQLITE_ROW: true; SQLITE_DONE: false with Status() 0; otherwise false with the failure status.
    bool Step();
    STATUS Run(); // steps to the end, for statements without rows
    void Reset();
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string_view Blob(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    Connection::Cached* cached_ = nullptr; // null: a statement of its own, finalized at the end
    STATUS status_ = NOERROR;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    STATUS Status() const { return status_; }
    STATUS Commit();

  private:
    Connection& connection_;
    STATUS status_;
    bool open_ = false;
};

} // namespace notesrt::store
