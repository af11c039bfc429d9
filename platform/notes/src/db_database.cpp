// Opening database files and directories, and the table of database handles.
#include "db_database.h"
#include "notesrt/nsferr.h"
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace notesrt::store {

namespace {
constexpr int kProbeBusyMs = 5000;
}

bool LooksLikeDatabase(const std::string& path) {
    // Read through SQLite, never through a descriptor of our own: closing that would take from this
    // process the locks its open connections hold on the file, and the last other process to close
    // would then checkpoint and remove the log those connections still read from.
    sqlite3* db = nullptr;
    bool looks = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, kProbeBusyMs);
        sqlite3_stmt* pages = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &pages, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(pages);
            // Busy: another process holds it for a moment, which only a database can be.
            looks = (rc == SQLITE_ROW && sqlite3_column_int64(pages, 0) > 0) || (rc & 0xFF) == SQLITE_BUSY;
        }
        sqlite3_finalize(pages);
    }
    sqlite3_close_v2(db);
    return looks;
}

STATUS Database::Open(const std::string& absolute, std::shared_ptr<Database>* retDatabase) {
    struct stat st;
    if (::stat(absolute.c_str(), &st) != 0) {
        return ERR_NOT_FOUND_FILE;
    }
    auto db = std::make_shared<Database>();
    db->path_ = absolute;
    if (S_ISDIR(st.st_mode)) {
        db->directory_ = true;
        *retDatabase = std::move(db);
        return NOERROR;
    }
    // Checked first so that opening a file that is no database never writes to it.
    if (!S_ISREG(st.st_mode) || !LooksLikeDatabase(absolute)) {
        return ERR_NOT_A_DATABASE;
    }
    if (STATUS status = db->connection_.Open(absolute, false); status != NOERROR) {
        return status;
    }
    if (STATUS status = ReadHeader(db->connection_, &db->header_); status != NOERROR) {
        return status == ERR_DB_STORE ? ERR_NOT_A_DATABASE : status;
    }
    if (STATUS status = EnsureObjectTable(db->connection_); status != NOERROR) {
        return status;
    }
    *retDatabase = std::move(db);
    return NOERROR;
}

HandleTable<Database>& DatabaseHandles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable<Database>& table = *new HandleTable<Database>(0x01000000);
    return table;
}

STATUS LookupDatabase(DBHANDLE handle, std::shared_ptr<Database>* retDatabase) {
    std::shared_ptr<Database> db = DatabaseHandles().Get(handle);
    if (db == nullptr) {
        return ERR_BAD_HANDLE;
    }
    if (db->IsDirectory()) {
        return ERR_IS_DIRECTORY;
    }
    *retDatabase = std::move(db);
    return NOERROR;
}

} // namespace notesrt::store
