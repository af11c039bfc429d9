/*
 * Keeps queued records in an SQLite file until they are removed, so that they outlive the process.
 * Open takes a file lock, prepares the tables and settles the file's instance number; the lock is
 * held until the destructor. Add stores a record together with the sender's last number in one
 * transaction, which is how a repeated send is recognised. Pending returns what is left, oldest
 * first, and KeyOf gives each record a key that stays the same across restarts. One mutex covers
 * the statements and transactions of the shared connection.
 */
#include "logserver/queue_spool.h"

#include "winrt/kernel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace logserver {

namespace {

// One prepared statement, finalised at its end.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Each call of the device gives 32 bits, so two are joined into 64.
uint64_t RandomId() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

} // namespace

std::string DefaultSpoolPath() {
    return std::string(WinRtGetRoot()) + "/lqhost.spool";
}

// Returns null on failure, after giving back the database handle and the lock. If another process
// has the spool open, the call waits for it.
std::unique_ptr<QueueSpool> QueueSpool::Open(const std::string& path) {
    const std::string lockPath = path + ".lock";
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock beyond the end of this process.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // A signal can interrupt the wait, and only then is it started again.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        ::close(fd);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // A commit in the write-ahead log survives the end of the process, which is what the spool is
    // for; a sync at each commit would only add safety against the machine's own crash.
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS Spool(Id INTEGER PRIMARY KEY AUTOINCREMENT, Record BLOB);"
        "CREATE TABLE IF NOT EXISTS Numbers(Connection INTEGER PRIMARY KEY, Last INTEGER, Seen INTEGER);"
        // A client repeats a record for a minute at most: a day-old connection's numbers can go.
        "DELETE FROM Numbers WHERE Seen < CAST(strftime('%s', 'now') AS INTEGER) - 86400;"
        "CREATE TABLE IF NOT EXISTS Instance(Id INTEGER);";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ::close(fd);
        return nullptr;
    }
    // Zero stands for no number stored yet.
    uint64_t instance = 0;
    {
        Statement read(db, "SELECT Id FROM Instance");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW) {
            instance = static_cast<uint64_t>(sqlite3_column_int64(read.get(), 0));
        }
    }
    // Drawn once and then kept in the file. KeyOf builds on it, so a new number at each start
    // would give waiting records new keys.
    if (instance == 0) {
        instance = RandomId();
        Statement write(db, "INSERT INTO Instance(Id) VALUES(?)");
        sqlite3_bind_int64(write.get(), 1, static_cast<sqlite3_int64>(instance));
        if (!write || sqlite3_step(write.get()) != SQLITE_DONE) {
            sqlite3_close(db);
            ::close(fd);
            return nullptr;
        }
    }
    return std::unique_ptr<QueueSpool>(new QueueSpool(db, fd, instance));
}

QueueSpool::QueueSpool(sqlite3* db, int lockFd, uint64_t instance)
    : db_(db), lockFd_(lockFd), instance_(instance) {}

// The statements go first, because sqlite3_close refuses a connection that still has some. The
// lock goes last, so the next process opens the file only after this one has closed it.
QueueSpool::~QueueSpool() {
    for (sqlite3_stmt* statement : {last_, note_, insert_, remove_})
        sqlite3_finalize(statement);
    sqlite3_close(db_);
    ::close(lockFd_);
}

bool QueueSpool::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Parsing the statements anew took a third of each record's spool time.
sqlite3_stmt* QueueSpool::Prepared(sqlite3_stmt*& statement, const char* sql) {
    // The statement is passed by reference, so the first use fills the member. Later uses clear
    // the old run and its bindings. After a failed prepare it stays null and is tried again at the
    // next call.
    if (statement == nullptr) {
        sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    } else {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    return statement;
}

// Stores the record and returns its id, or reports a repeat, or returns nothing on failure. With 7
// as the connection's last number, 7 and 5 are repeats, while 8 is stored and becomes the last.
// Without a connection no number is checked.
std::optional<QueueSpool::Added> QueueSpool::Add(const std::vector<uint8_t>& record,
                                                 std::optional<uint64_t> connection, uint64_t number) {
    std::lock_guard guard(lock_);
    // Takes the write lock at the start, so nothing can change between reading the last number and
    // writing the new one.
    if (!Exec("BEGIN IMMEDIATE")) {
        return std::nullopt;
    }
    Added added;
    bool ok = true;
    if (connection) {
        sqlite3_stmt* last = Prepared(last_, "SELECT Last FROM Numbers WHERE Connection = ?");
        sqlite3_bind_int64(last, 1, static_cast<sqlite3_int64>(*connection));
        int rc = last ? sqlite3_step(last) : SQLITE_ERROR;
        const bool seen = rc == SQLITE_ROW && static_cast<uint64_t>(sqlite3_column_int64(last, 0)) >= number;
        // The column is read before this, since a reset drops the row. The reset ends the read
        // before the table is written or the transaction rolled back.
        sqlite3_reset(last);
        if (seen) {
            Exec("ROLLBACK");
            added.repeat = true;
            return added;
        }
        // SQLITE_DONE means that the connection has no number yet, which is no error.
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        sqlite3_stmt* note = Prepared(note_, "INSERT OR REPLACE INTO Numbers(Connection, Last, Seen) "
                                             "VALUES(?, ?, CAST(strftime('%s', 'now') AS INTEGER))");
        sqlite3_bind_int64(note, 1, static_cast<sqlite3_int64>(*connection));
        sqlite3_bind_int64(note, 2, static_cast<sqlite3_int64>(number));
        ok = ok && note && sqlite3_step(note) == SQLITE_DONE;
    }
    sqlite3_stmt* insert = Prepared(insert_, "INSERT INTO Spool(Record) VALUES(?)");
    sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    ok = ok && insert && sqlite3_step(insert) == SQLITE_DONE;
    // Read while the mutex is held, so it cannot be the id of another thread's insert.
    added.id = sqlite3_last_insert_rowid(db_);
    // The rollback takes back the noted number along with the record; otherwise the sender's next
    // try would be taken for a repeat and the record lost.
    if (!ok || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        return std::nullopt;
    }
    return added;
}

bool QueueSpool::Remove(int64_t id) {
    return Remove(std::vector<int64_t>{id});
}

// Removes all the ids or none. An id that is not in the table counts as removed, so repeating a
// call does no harm.
bool QueueSpool::Remove(const std::vector<int64_t>& ids) {
    if (ids.empty()) {
        return true;
    }
    std::lock_guard guard(lock_);
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool ok = true;
    for (int64_t id : ids) {
        sqlite3_stmt* remove = Prepared(remove_, "DELETE FROM Spool WHERE Id = ?");
        sqlite3_bind_int64(remove, 1, id);
        ok = ok && remove && sqlite3_step(remove) == SQLITE_DONE;
    }
    if (!ok || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        return false;
    }
    return true;
}

std::vector<std::pair<int64_t, std::vector<uint8_t>>> QueueSpool::Pending() {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> records;
    std::lock_guard guard(lock_);
    Statement all(db_, "SELECT Id, Record FROM Spool ORDER BY Id");
    while (all && sqlite3_step(all.get()) == SQLITE_ROW) {
        // A record without bytes comes back as a null pointer and becomes an empty vector. The
        // bytes are copied because SQLite's pointer ends with the next step.
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(all.get(), 1));
        const int size = sqlite3_column_bytes(all.get(), 1);
        records.emplace_back(sqlite3_column_int64(all.get(), 0),
                             std::vector<uint8_t>(bytes, bytes + (bytes ? size : 0)));
    }
    return records;
}

// The instance number fills bytes 0 to 7 and the id bytes 8 to 15, in the machine's byte order.
// AUTOINCREMENT never hands out an id twice, so the key of a removed record is not used again.
logcommon::CAbstractQuery::RecordKey QueueSpool::KeyOf(int64_t id) const {
    logcommon::CAbstractQuery::RecordKey key{};
    std::memcpy(key.data(), &instance_, 8);
    std::memcpy(key.data() + 8, &id, 8);
    return key;
}

} // namespace logserver
