// Database handles: open, reopen, close, and the header information of an open database.
#include "db_database.h"
#include "db_path.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"

using namespace notesrt::store;

// Resolves the name to an absolute path, opens the database there and puts it into the handle
// table. The output is cleared first, so it holds NULLHANDLE after a failure in either step.
STATUS NSFDbOpen(const char* pathName, DBHANDLE* retDb) {
    if (pathName == nullptr || retDb == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retDb = NULLHANDLE;
    std::string absolute;
    if (STATUS status = ResolveDbPath(pathName, &absolute); status != NOERROR) {
        return status;
    }
    std::shared_ptr<Database> db;
    if (STATUS status = Database::Open(absolute, &db); status != NOERROR) {
        return status;
    }
    *retDb = DatabaseHandles().Add(std::move(db));
    return NOERROR;
}

// Opens the database again by the path of the given handle and returns a handle of its own, which
// needs its own NSFDbClose.
STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* retDb) {
    if (retDb == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retDb = NULLHANDLE;
    // Holding the shared_ptr keeps source and its path valid during the open, even if db is closed
    // meanwhile.
    std::shared_ptr<Database> source = DatabaseHandles().Get(db);
    if (source == nullptr) {
        return ERR_BAD_HANDLE;
    }
    std::shared_ptr<Database> copy;
    if (STATUS status = Database::Open(source->Path(), &copy); status != NOERROR) {
        return status;
    }
    *retDb = DatabaseHandles().Add(std::move(copy));
    return NOERROR;
}

// Takes the database out of the handle table. A call already running on it holds its own
// shared_ptr and can finish; a second close gives ERR_BAD_HANDLE.
STATUS NSFDbClose(DBHANDLE db) {
    // Notes opened on the handle stay open; their updates then fail with ERR_BAD_HANDLE.
    return DatabaseHandles().Remove(db) != nullptr ? NOERROR : ERR_BAD_HANDLE;
}

// Gives the path in two forms, the one CanonicalDbPath makes and the one the database was opened
// by. Both buffers are treated as MAXPATH in size. If the first copy fails, the second buffer is
// not written.
STATUS NSFDbPathGet(DBHANDLE db, char* retCanonicalPath, char* retExpandedPath) {
    std::shared_ptr<Database> object = DatabaseHandles().Get(db);
    if (object == nullptr) {
        return ERR_BAD_HANDLE;
    }
    if (STATUS status = CopyOut(CanonicalDbPath(object->Path()), retCanonicalPath, MAXPATH);
        status != NOERROR) {
        return status;
    }
    return CopyOut(object->Path(), retExpandedPath, MAXPATH);
}

// Answers from the header the Database object holds, with no read through the connection. The
// handle is checked before the pointer, so a bad handle is reported first when both are wrong.
STATUS NSFDbIDGet(DBHANDLE db, DBID* retDbID) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (retDbID == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retDbID = object->Header().dbId;
    return NOERROR;
}

// Like NSFDbIDGet, this uses the header held by the object. Only the ID is filled in; the other
// fields keep the values of a fresh DBREPLICAINFO.
STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* retInfo) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (retInfo == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retInfo = DBREPLICAINFO{};
    retInfo->ID = object->Header().replicaId;
    return NOERROR;
}

// Unlike the two ID calls, this reads the header anew through the connection, so it sees options
// set after the database was opened.
STATUS NSFDbGetOptions(DBHANDLE db, DWORD* retOptions) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (retOptions == nullptr) {
        return ERR_BAD_PARAM;
    }
    // Held until return, so that the read does not overlap an NSFDbSetOptions on the same Database
    // object.
    std::lock_guard lock(object->Mutex());
    // Read into a local, so *retOptions stays as it was if the read fails.
    DbHeader header;
    if (STATUS status = ReadHeader(object->Conn(), &header); status != NOERROR) {
        return status;
    }
    *retOptions = header.options;
    return NOERROR;
}

// Passes options and mask on together and leaves combining them with the stored options to
// WriteOptions, under the same mutex as the read in NSFDbGetOptions.
STATUS NSFDbSetOptions(DBHANDLE db, DWORD options, DWORD mask) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    std::lock_guard lock(object->Mutex());
    return WriteOptions(object->Conn(), options, mask);
}

// Makes an identifier for the caller and stores nothing. The database is used only to validate the
// handle.
STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* retOid) {
    std::shared_ptr<Database> object;
    if (STATUS status = LookupDatabase(db, &object); status != NOERROR) {
        return status;
    }
    if (retOid == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retOid = ORIGINATORID{};
    // File and Note come from separate RandomStamp calls and the sequence time is the current
    // time. Fields not set here keep their initial values from the line above.
    retOid->File = RandomStamp();
    retOid->Note = RandomStamp();
    OSCurrentTIMEDATE(&retOid->SequenceTime);
    return NOERROR;
}
