// Opening database files and directories, and the table of database handles.
#include "db_database.h"
#include "notesrt/nsferr.h"
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace notesrt::store {

// Read through the store's library: a descriptor of this process's own closed on a file that one of
// its connections holds would drop that connection's locks (they belong to the process), and another
// process could then checkpoint and cut the journal from under it.  The library keeps its descriptor
// open until the file's locks are gone.
bool LooksLikeDatabase(const std::string& path) {
    // A database's journal files are never opened here: closing a descriptor of this process on one
    // drops the locks its connections hold on it, and another process would then take the journal's
    // index for unused and cut it while this one has it mapped.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const size_t n = std::strlen(companion);
        struct stat st;
        if (path.size() > n && path.compare(path.size() - n, n, companion) == 0 &&
            ::stat(path.substr(0, path.size() - n).c_str(), &st) == 0) {
            return false;
        }
    }
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    sqlite3* db = nullptr;
    bool looks = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        sqlite3_file* file = nullptr;
        char head[16] = {};
        looks = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
                file != nullptr && file->pMethods != nullptr &&
                file->pMethods->xRead(file, head, sizeof head, 0) == SQLITE_OK &&
                std::memcmp(head, kMagic, sizeof head) == 0;
    }
    sqlite3_close(db);
    return looks;
}

STATUS Database::Open(const std::string& absolute, std::shared_ptr<Database>* retDatabase) {
    struct stat st;
    if (::stat(absolute.c_str(), &st) != 0) {
        return ERR_NOT_FOUND_FILE;
    }
    auto db = std::make_shared<Database>();
    db->path_ = absolute;
    db->device_ = st.st_dev;
    db->inode_ = st.st_ino;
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
