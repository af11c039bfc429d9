// Finding a database by replica id within a directory, and the modified-note table and note
// information of an open database.
#include "db_database.h"
#include "db_path.h"
#include "idtable_table.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

using namespace notesrt::store;

namespace {

// Depth first in name order; names starting with "." (the runtime's own directory) are passed over.
bool FindReplica(const std::string& dir, int64_t replica, std::string* found) {
    // Names are gathered and the directory closed before descending, so a deep tree does not hold
    // one open directory per level. A directory that cannot be opened yields no names and is
    // passed over.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    // readdir gives no fixed order; sorting makes the same file win each time when several share a
    // replica id.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link is neither a directory nor a regular
        // file here. That keeps the walk from looping through a link to a parent directory.
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (FindReplica(path, replica, found)) {
                return true;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode) || !LooksLikeDatabase(path)) {
            continue;
        }
        std::shared_ptr<Database> db;
        // A database that cannot be opened does not end the search; the walk goes on to the next
        // name.
        if (Database::Open(path, &db) == NOERROR && TimeValue(db->Header().replicaId) == replica) {
            *found = path;
            return true;
        }
    }
    return false;
}

// Turns the caller's start time into the number that ModifiedNotes compares with. The minimum and
// the wildcard both mean no lower bound and become INT64_MIN, the lowest value there is.
int64_t SinceValue(const TIMEDATE& since) {
    TIMEDATE minimum, wildcard;
    TimeConstant(TIMEDATE_MINIMUM, &minimum);
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    if (TimeDateCompare(&since, &minimum) == 0 || TimeDateCompare(&since, &wildcard) == 0) {
        return INT64_MIN;
    }
    return TimeValue(since);
}

} // namespace

// Searches the tree below an open directory handle. The handle is fetched from the table directly
// because LookupDatabase turns directories away, and a directory is just what is needed here.
STATUS NSFDbLocateByReplicaID(DBHANDLE directory, const DBID* replicaID, char* retPathName, WORD pathMaxLen) {
    std::shared_ptr<Database> dir = DatabaseHandles().Get(directory);
    if (dir == nullptr) {
        return ERR_BAD_HANDLE;
    }
    if (!dir->IsDirectory()) {
        return ERR_NOT_DIRECTORY;
    }
    if (replicaID == nullptr || retPathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string found;
    if (!FindReplica(dir->Path(), TimeValue(*replicaID), &found)) {
        return ERR_NO_REPLICA;
    }
    // A file inside the data directory is returned relative to it, others by absolute path. If the
    // buffer is too small the caller gets ERR_BAD_PARAM and an empty string.
    return CopyOut(CanonicalDbPath(found), retPathName, pathMaxLen);
}

// Collects the ids of notes of the given classes changed since a time into a new id table, whose
// handle passes to the caller. The handle is set to NULLHANDLE before the query, so it holds no
// stale value on later errors.
STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD noteClassMask, TIMEDATE since, TIMEDATE* retUntil,
                                 DHANDLE* retTable) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (retTable == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retTable = NULLHANDLE;
    std::vector<NOTEID> ids;
    int64_t until = 0;
    {
        // The lock covers just the query; ids and until are local, so the table is built without
        // holding up other users of the connection.
        std::lock_guard lock(object->Mutex());
        if (STATUS status = ModifiedNotes(object->Conn(), noteClassMask, SinceValue(since), &ids, &until);
            status != NOERROR) {
            return status;
        }
    }
    // Set before the empty check, so the caller receives the end time even with
    // ERR_NO_MODIFIED_NOTES.
    if (retUntil != nullptr) {
        *retUntil = TimeOf(until);
    }
    if (ids.empty()) {
        return ERR_NO_MODIFIED_NOTES; // no table: the caller has nothing to walk or destroy
    }
    auto table = std::make_shared<notesrt::IdTable>();
    table->InsertSorted(ids);
    *retTable = notesrt::IdTableHandles().Add(std::move(table));
    return NOERROR;
}

// Reads a note's row by note id and hands out the parts asked for. Each output may be null, and
// none is written until the read has succeeded.
STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID noteID, ORIGINATORID* retOid, TIMEDATE* retModified,
                        WORD* retClass) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    NoteRow row;
    std::lock_guard lock(object->Mutex());
    if (STATUS status = ReadNote(object->Conn(), noteID, nullptr, &row, nullptr); status != NOERROR) {
        return status;
    }
    if (retOid != nullptr) {
        *retOid = row.oid;
    }
    if (retModified != nullptr) {
        *retModified = TimeOf(row.modified);
    }
    if (retClass != nullptr) {
        *retClass = row.noteClass;
    }
    return NOERROR;
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOid,
                              TIMEDATE* retModified, WORD* retClass) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (unid == nullptr) {
        return ERR_BAD_PARAM;
    }
    NoteRow row;
    std::lock_guard lock(object->Mutex());
    // Looks the note up by UNID, with 0 in place of the note id; NSFDbGetNoteInfo does the reverse
    // with a null UNID.
    if (STATUS status = ReadNote(object->Conn(), 0, unid, &row, nullptr); status != NOERROR) {
        return status;
    }
    if (retNoteID != nullptr) {
        *retNoteID = row.id;
    }
    if (retOid != nullptr) {
        *retOid = row.oid;
    }
    if (retModified != nullptr) {
        *retModified = TimeOf(row.modified);
    }
    if (retClass != nullptr) {
        *retClass = row.noteClass;
    }
    return NOERROR;
}

// Finds a default note of the requested class. The index must carry the SPECIAL_ID_NOTE flag and
// at least one class bit, otherwise it is refused before the handle is looked at.
STATUS NSFDbGetSpecialNoteID(DBHANDLE db, WORD index, NOTEID* retNoteID) {
    if (retNoteID == nullptr || (index & SPECIAL_ID_NOTE) == 0 || (index & NOTE_CLASS_ALL) == 0) {
        return ERR_BAD_PARAM;
    }
    *retNoteID = 0;
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    std::lock_guard lock(object->Mutex());
    // The two masks are tested separately: a note needs a bit of NOTE_CLASS_DEFAULT and also a bit
    // of the requested class. The lowest note id wins when several qualify.
    Statement q(object->Conn(), "SELECT note_id FROM notes WHERE deleted = 0 AND (class & ?) != 0 AND "
                                "(class & ?) != 0 ORDER BY note_id LIMIT 1");
    q.Bind(1, NOTE_CLASS_DEFAULT).Bind(2, index & NOTE_CLASS_ALL);
    if (!q.Step()) {
        // Step returns false both on an error and when there is no row; the statement's status
        // tells them apart.
        return q.Status() != NOERROR ? q.Status() : ERR_SPECIAL_ID;
    }
    *retNoteID = static_cast<NOTEID>(q.Int(0));
    return NOERROR;
}
