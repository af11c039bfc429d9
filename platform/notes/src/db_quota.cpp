// The size quota of a database: its limit and warning threshold kept in a table of the database,
// its current size from the file (and its write-ahead log) on disk.
#include "db_database.h"
#include "db_path.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"

#include <sys/stat.h>

using namespace notesrt::store;

namespace {

// The check one = 1 on the primary key holds the table to a single row, so NSFDbQuotaGet selects
// without a WHERE. IF NOT EXISTS lets NSFDbQuotaSet run this text before every write.
constexpr const char* kQuotaSchema = R"sql(
CREATE TABLE IF NOT EXISTS quota(
  one INTEGER PRIMARY KEY CHECK (one = 1),
  warning INTEGER NOT NULL,
  size_limit INTEGER NOT NULL);
)sql";

// A null path is refused before a string view is built from it. For a directory, retDatabase is
// already filled when ERR_IS_DIRECTORY comes back, so callers go by the status, not the pointer.
STATUS OpenByPath(const char* pathName, std::shared_ptr<Database>* retDatabase) {
    if (pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string absolute;
    if (STATUS status = ResolveDbPath(pathName, &absolute); status != NOERROR) {
        return status;
    }
    if (STATUS status = Database::Open(absolute, retDatabase); status != NOERROR) {
        return status;
    }
    return (*retDatabase)->IsDirectory() ? ERR_IS_DIRECTORY : NOERROR;
}

// Gives 0 when stat fails, so a database with no -wal file beside it adds nothing to the sum.
uint64_t FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Rounds up: 1 byte and 1024 bytes both give 1, 1025 bytes give 2. A count beyond 32 bits is
// capped instead of wrapping to a small size.
DWORD Kilobytes(uint64_t bytes) {
    const uint64_t kb = (bytes + 1023) / 1024;
    return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kb);
}

} // namespace

STATUS NSFDbQuotaGet(const char* pathName, DBQUOTAINFO* retQuotaInfo) {
    if (retQuotaInfo == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<Database> db;
    if (STATUS status = OpenByPath(pathName, &db); status != NOERROR) {
        return status;
    }
    *retQuotaInfo = DBQUOTAINFO{};
    std::lock_guard lock(db->Mutex());
    // Selecting from a missing table would fail when prepared, so its presence is asked first.
    // Without the table, or without a row in it, the limits keep the values just reset.
    Statement has(db->Conn(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'quota'");
    if (!has.Step()) {
        return has.Status() != NOERROR ? has.Status() : ERR_DB_STORE;
    }
    if (has.Int(0) != 0) {
        Statement q(db->Conn(), "SELECT warning, size_limit FROM quota");
        if (q.Step()) {
            retQuotaInfo->WarningThreshold = static_cast<DWORD>(q.Int(0));
            retQuotaInfo->SizeLimit = static_cast<DWORD>(q.Int(1));
        } else if (q.Status() != NOERROR) {
            return q.Status();
        }
    }
    retQuotaInfo->MaxDbSize = retQuotaInfo->SizeLimit;
    retQuotaInfo->CurrentDbSize = Kilobytes(FileBytes(db->Path()) + FileBytes(db->Path() + "-wal"));
    return NOERROR;
}

STATUS NSFDbQuotaSet(const char* pathName, DWORD warningThreshold, DWORD sizeLimit) {
    std::shared_ptr<Database> db;
    if (STATUS status = OpenByPath(pathName, &db); status != NOERROR) {
        return status;
    }
    std::lock_guard lock(db->Mutex());
    // Declared after the lock, so on an early return the rollback runs before the mutex is
    // released.
    Transaction tx(db->Conn());
    if (tx.Status() != NOERROR) {
        return tx.Status();
    }
    if (STATUS status = db->Conn().Exec(kQuotaSchema); status != NOERROR) {
        return status;
    }
    Statement u(db->Conn(), "INSERT OR REPLACE INTO quota(one, warning, size_limit) VALUES (1, ?, ?)");
    if (STATUS status = u.Bind(1, warningThreshold).Bind(2, sizeLimit).Run(); status != NOERROR) {
        return status;
    }
    return tx.Commit();
}
