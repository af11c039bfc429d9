// The yardstick of the log database benchmarks: one exchange-log record as its two rows (Generic,
// then Exchange_Body with the new key), inserted with plain SQLite in one transaction, with the
// journal settings the DAO layer uses.
#pragma once
#include <sqlite3.h>

#include <string>

class PlainLogRows {
  public:
    // Opened without the create flag, so the database and both tables must already exist when the
    // statements are prepared.
    explicit PlainLogRows(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to 15 seconds for another connection's lock before a call gives up as busy.
        sqlite3_busy_timeout(db_, 15000);
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO Generic (ClientDateTime, Machine, Component, Type, TransactionID) VALUES "
            "(?1, ?2, ?3, ?4, ?5)",
            -1, &generic_, nullptr);
        sqlite3_prepare_v2(
            db_, "INSERT INTO Exchange_Body (Level, Title, Description, Generic) VALUES (?1, ?2, ?3, ?4)", -1,
            &body_, nullptr);
    }
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // some.
    ~PlainLogRows() {
        sqlite3_finalize(generic_);
        sqlite3_finalize(body_);
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same connection twice.
    PlainLogRows(const PlainLogRows&) = delete;
    PlainLogRows& operator=(const PlainLogRows&) = delete;

    void Add(int i) {
        std::string text = "Message " + std::to_string(i) + " scanned, nothing found.";
        // Takes the write lock at once, not at the first insert.
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The time is in days, so i counts seconds: 43200 gives 46001.0.
        sqlite3_bind_double(generic_, 1, 46000.5 + i / 86400.0);
        sqlite3_bind_text(generic_, 2, "SRV1", -1, SQLITE_STATIC);
        sqlite3_bind_int(generic_, 3, 1);
        sqlite3_bind_int(generic_, 4, 1);
        sqlite3_bind_int(generic_, 5, i);
        sqlite3_step(generic_);
        sqlite3_reset(generic_);
        sqlite3_bind_int(body_, 1, 103);
        sqlite3_bind_text(body_, 2, "Scanned", -1, SQLITE_STATIC);
        sqlite3_bind_text(body_, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        // Must be read after the Generic insert and before the Exchange_Body one, which would
        // replace it with its own key.
        sqlite3_bind_int64(body_, 4, sqlite3_last_insert_rowid(db_));
        sqlite3_step(body_);
        sqlite3_reset(body_);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* generic_ = nullptr;
    sqlite3_stmt* body_ = nullptr;
};
