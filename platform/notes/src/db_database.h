// An open database (or directory) behind a database handle: its file and its own SQLite connection.
#pragma once
#include "db_sqlite.h"
#include "db_store.h"
#include "handle_table.h"
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace notesrt::store {

class Database {
  public:
    // Opens the database file or directory at an absolute path.
    static STATUS Open(const std::string& absolute, std::shared_ptr<Database>* retDatabase);

    bool IsDirectory() const { return directory_; }
    const std::string& Path() const { return path_; }
    const DbHeader& Header() const { return header_; }
    // Whether both are the same database file, through whichever handles and paths they were opened.
    bool SameFile(const Database& other) const {
        return this == &other || (device_ == other.device_ && inode_ == other.inode_);
    }
    // Held around every use of the connection; recursive so that callbacks may use the same handle.
    std::recursive_mutex& Mutex() { return mutex_; }
    Connection& Conn() { return connection_; }

  private:
    std::string path_;
    bool directory_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    DbHeader header_;
    std::recursive_mutex mutex_;
    Connection connection_;
};

HandleTable<Database>& DatabaseHandles();

// The database of a handle, or the status why there is none usable (a directory gives ERR_IS_DIRECTORY).
STATUS LookupDatabase(DBHANDLE handle, std::shared_ptr<Database>* retDatabase);

// True when the file begins like a database file.
bool LooksLikeDatabase(const std::string& path);

} // namespace notesrt::store
