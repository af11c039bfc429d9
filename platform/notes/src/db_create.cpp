// Creating, copying and deleting database files.  A new file is built under a temporary name and
// moved into place whole, so that no half-made database is ever seen under its name.
#include "db_database.h"
#include "db_path.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace notesrt::store;

namespace {

// Makes, copies and removes database files. Creating and copying share one builder and differ in
// the fill step they hand it. The builder works on a temporary file in the target's own directory
// and gives it the final name once its connection has closed, so content written by the fill step
// appears together with the tables. Each public call first resolves its paths to absolute ones,
// and the SQLite companion files are cleared along with the file they belong to.
void RemoveCompanions(const std::string& path) {
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    ::unlink((path + "-journal").c_str());
}

// Makes the directories above path but not its last part, since only text before a slash is used.
// The search starts at index 1 to step over the leading slash: /a/b/c.nsf makes /a, then /a/b.
STATUS MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            return ERR_DB_PATH;
        }
    }
    return NOERROR;
}

// Builds a database at a temporary name beside target, fills it, and moves it to target.
template <typename Fill>
STATUS BuildDatabase(const std::string& target, bool force, WORD dbClass, Fill fill) {
    struct stat st;
    // An early check that gives a precise error before any work is done. A directory is refused
    // even with force. Without force the link further down still decides, as the name may be taken
    // in the meantime.
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return ERR_IS_DIRECTORY;
        }
        if (!force) {
            return ERR_DB_EXISTS;
        }
    }
    if (STATUS status = MakeParents(target); status != NOERROR) {
        return status;
    }
    // Together with the process id this keeps temporary names apart between threads and between
    // processes.
    static std::atomic<unsigned> counter{0};
    // A dot name, so that directory walks (locating replicas) pass the unfinished file over.
    const size_t slash = target.rfind('/');
    // Staying in the target's directory keeps both names on one file system, which rename and link
    // require. Process 41 building /data/a.nsf first uses /data/.a.nsf.new-41-1.
    const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".new-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter);
    STATUS status = NOERROR;
    {
        Connection db;
        status = db.Open(temp, true);
        if (status == NOERROR) {
            status = CreateTables(db, dbClass, RandomStamp());
        }
        if (status == NOERROR) {
            status = fill(db);
        }
    } // closing the last connection folds the journal into the file
    if (status == NOERROR) {
        // With force, the old file's journals go before the rename, because SQLite would otherwise
        // take them for journals of the new file. Without force, link is used since it fails on an
        // existing name, where rename would silently replace it.
        if (force) {
            RemoveCompanions(target);
            if (::rename(temp.c_str(), target.c_str()) != 0) {
                status = ERR_DB_STORE;
            }
        } else if (::link(temp.c_str(), target.c_str()) != 0) {
            status = errno == EEXIST ? ERR_DB_EXISTS : ERR_DB_STORE; // made meanwhile by another process
        }
    }
    ::unlink(temp.c_str());
    // Runs after failures too, when an interrupted build may have left journals beside the
    // temporary file.
    RemoveCompanions(temp);
    return status;
}

} // namespace

STATUS NSFDbCreate(const char* pathName, WORD dbClass, BOOL force) {
    if (pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string absolute;
    if (STATUS status = ResolveDbPath(pathName, &absolute); status != NOERROR) {
        return status;
    }
    return BuildDatabase(absolute, force, dbClass, [](Connection&) { return STATUS{NOERROR}; });
}

STATUS NSFDbCreateAndCopy(const char* sourcePath, const char* destPath, WORD noteClassMask, WORD /*limit*/,
                          DWORD flags, DBHANDLE* retDb) {
    if (sourcePath == nullptr || destPath == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (retDb != nullptr) {
        *retDb = NULLHANDLE;
    }
    std::string source, target;
    if (STATUS status = ResolveDbPath(sourcePath, &source); status != NOERROR) {
        return status;
    }
    if (STATUS status = ResolveDbPath(destPath, &target); status != NOERROR) {
        return status;
    }
    std::shared_ptr<Database> from;
    if (STATUS status = Database::Open(source, &from); status != NOERROR) {
        return status;
    }
    if (from->IsDirectory()) {
        return ERR_IS_DIRECTORY;
    }
    const DbHeader header = from->Header();
    // The header was copied by value, so the source can be closed here; the notes are read through
    // its path later.
    from.reset();
    // Passing false for force means a copy never replaces an existing file, and copying a database
    // onto itself gives ERR_DB_EXISTS.
    STATUS status = BuildDatabase(target, false, header.dbClass, [&](Connection& db) {
        // A replica takes over the source's replica id; any other copy keeps what CreateTables
        // wrote.
        if (flags & DBCOPY_REPLICA) {
            Statement u(db, "UPDATE header SET replica_id = ?");
            if (STATUS s = u.Bind(1, TimeValue(header.replicaId)).Run(); s != NOERROR) {
                return s;
            }
        }
        return CopyNotesFrom(db, source, noteClassMask);
    });
    if (status != NOERROR || retDb == nullptr) {
        return status;
    }
    std::shared_ptr<Database> opened;
    // If this open fails, the finished copy stays on disk and the caller gets the error with a
    // null handle.
    if (status = Database::Open(target, &opened); status != NOERROR) {
        return status;
    }
    *retDb = DatabaseHandles().Add(std::move(opened));
    return NOERROR;
}

STATUS NSFDbDelete(const char* pathName) {
    if (pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string absolute;
    if (STATUS status = ResolveDbPath(pathName, &absolute); status != NOERROR) {
        return status;
    }
    struct stat st;
    if (::stat(absolute.c_str(), &st) != 0) {
        return ERR_NOT_FOUND_FILE;
    }
    if (S_ISDIR(st.st_mode)) {
        return ERR_IS_DIRECTORY;
    }
    // Keeps the call from deleting files that are no database, including the journal of an
    // existing one.
    if (!LooksLikeDatabase(absolute)) {
        return ERR_NOT_A_DATABASE;
    }
    if (::unlink(absolute.c_str()) != 0) {
        return ERR_DB_STORE;
    }
    RemoveCompanions(absolute);
    return NOERROR;
}
