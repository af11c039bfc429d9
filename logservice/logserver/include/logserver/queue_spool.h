// lqhost's spool: every queued record is committed to an SQLite file before its call returns and
// removed once the queue thread has written it, so that a server that was killed loses nothing;
// the next one takes over what is left.  With each record a keyed call's connection id and
// number are kept in the same commit, so that a client's repeat of a record is known.  One server
// holds the spool at a time.
#pragma once
#include "logcommon/abstract_db.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace logserver {

class QueueSpool {
  public:
    // Opens (or makes) the spool and waits until no other server holds it; none when it cannot be
    // opened.
    static std::unique_ptr<QueueSpool> Open(const std::string& path);
    ~QueueSpool();
    QueueSpool(const QueueSpool&) = delete;
    QueueSpool& operator=(const QueueSpool&) = delete;

    struct Added {
        bool repeat = false; // the connection sent this number before: nothing stored
        int64_t id = 0;
    };
    // Stores the record, with the connection's number when keyed, in one commit; none when the
    // commit failed.
    std::optional<Added> Add(const std::vector<uint8_t>& record, std::optional<uint64_t> connection,
                             uint64_t number);
    bool Remove(int64_t id);
    // The records written, in one commit.
    bool Remove(const std::vector<int64_t>& ids);
    // What is stored, oldest first.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> Pending();
    // The key rows of the record are added with: the spool's own random id, then the record's.
    logcommon::CAbstractQuery::RecordKey KeyOf(int64_t id) const;

  private:
    QueueSpool(sqlite3* db, int lockFd, uint64_t instance);
    bool Exec(const char* sql);
    // A statement of the spool prepared once, reset for its next use.
    sqlite3_stmt* Prepared(sqlite3_stmt*& statement, const char* sql);

    sqlite3* db_;
    sqlite3_stmt* last_ = nullptr;
    sqlite3_stmt* note_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    int lockFd_;
    uint64_t instance_;
    // The calls' threads share one connection, whose transaction is not theirs alone: one
    // transaction at a time, or a BEGIN fails inside another's and a record is kept in memory only.
    std::mutex lock_;
};

// <root>/lqhost.spool of the Windows-side root.
std::string DefaultSpoolPath();

} // namespace logserver
