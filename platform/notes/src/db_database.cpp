// Opening database files and directories, and the table of database handles.
#include "db_database.h"
#include "notesrt/nsferr.h"
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace notesrt::store {

bool LooksLikeDatabase(const std::string& path) {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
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
