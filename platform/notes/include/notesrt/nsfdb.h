// Databases: one store file per database, shared by every process of the instance.
//
// A path is relative to the data directory, absolute, or "server!!path" where the server is this
// instance's (notes.ini ServerName, canonical or abbreviated, any case); another server gives
// ERR_SERVER_NOT_LOCAL.  Either separator is accepted and names match without regard to case.  A
// relative path that leaves the data directory gives ERR_DB_PATH.  A directory opens as a directory
// handle, usable with NSFDbLocateByReplicaID and NSFDbClose.
#pragma once
#include "nsfdata.h"

#define DBCLASS_BY_EXTENSION 0x0000
#define DBCLASS_NOTEFILE 0xFF00
#define DBCLASS_TEMPLATE 0xFF02

// Database options (NSFDbGetOptions).
#define DBOPTION_OBJECT_STORE 0x00000002UL // a shared-mail object store

// NSFDbCreateAndCopy flags.
#define DBCOPY_REPLICA 0x00000001UL // the copy keeps the source's replica id

struct DBREPLICAINFO {
    DBID ID;
    WORD Flags;
    WORD CutoffInterval;
    TIMEDATE Cutoff;
};
static_assert(sizeof(DBREPLICAINFO) == 20);

STATUS NSFDbOpen(const char* pathName, DBHANDLE* retDb);
// A second, independent handle on the same database (or directory).
STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* retDb);
STATUS NSFDbClose(DBHANDLE db);
// Creates an empty database; an existing file gives ERR_DB_EXISTS unless force is set.
STATUS NSFDbCreate(const char* pathName, WORD dbClass, BOOL force);
// Creates a database holding the notes of the classes in noteClassMask of the source.  The limit is
// accepted and not used.  The new database's handle is returned when retDb is not NULL.
STATUS NSFDbCreateAndCopy(const char* sourcePath, const char* destPath, WORD noteClassMask, WORD limit,
                          DWORD flags, DBHANDLE* retDb);
STATUS NSFDbDelete(const char* pathName);

// The canonical path (relative to the data directory when inside it, else absolute) and the expanded
// path (absolute); each buffer MAXPATH bytes, either may be NULL.
STATUS NSFDbPathGet(DBHANDLE db, char* retCanonicalPath, char* retExpandedPath);
STATUS NSFDbIDGet(DBHANDLE db, DBID* retDbID);
STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* retInfo);
STATUS NSFDbGetOptions(DBHANDLE db, DWORD* retOptions);
// Sets the options bits selected by mask to those of options.
STATUS NSFDbSetOptions(DBHANDLE db, DWORD options, DWORD mask);
// The path (as NSFDbOpen takes it) of a database in the directory or below with that replica id.
STATUS NSFDbLocateByReplicaID(DBHANDLE directory, const DBID* replicaID, char* retPathName, WORD pathMaxLen);

// The notes of the classes in the mask modified at or after since, deletion stubs marked with
// RRV_DELETED, as a new ID table the caller destroys.  retUntil receives the time to pass as since
// next time to see only later changes.  TIMEDATE_MINIMUM or TIMEDATE_WILDCARD as since: every note.
STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD noteClassMask, TIMEDATE since, TIMEDATE* retUntil,
                                 DHANDLE* retTable);
// ERR_NOTE_DELETED for a deletion stub, ERR_INVALID_NOTE for an unknown id.  Outputs may be NULL.
// The database's default design note of a class: index SPECIAL_ID_NOTE | the class (0x8004: the
// default form), the note saved with NOTE_CLASS_DEFAULT in its class (the first such note when several
// are).  ERR_SPECIAL_ID when the database has none, ERR_BAD_PARAM for an index without SPECIAL_ID_NOTE.
#define SPECIAL_ID_NOTE 0x8000
STATUS NSFDbGetSpecialNoteID(DBHANDLE db, WORD index, NOTEID* retNoteID);
STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID noteID, ORIGINATORID* retOid, TIMEDATE* retModified,
                        WORD* retClass);
STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOid,
                              TIMEDATE* retModified, WORD* retClass);
// A new originator id (new UNID, sequence 0) for a note that is to be saved into this database.
STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* retOid);

// The size quota of a database, in KB.  The limit and warning threshold are kept in the database
// (0 until set: no limit); the current size is that of its file on disk, rounded up.
struct DBQUOTAINFO {
    DWORD WarningThreshold;
    DWORD SizeLimit;
    DWORD CurrentDbSize;
    DWORD MaxDbSize; // the limit again, as callers read the maximum
};
static_assert(sizeof(DBQUOTAINFO) == 16);
STATUS NSFDbQuotaGet(const char* pathName, DBQUOTAINFO* retQuotaInfo);
STATUS NSFDbQuotaSet(const char* pathName, DWORD warningThreshold, DWORD sizeLimit);

// Network paths "server!!file"; with a port "port!!!server!!file".  Buffers of MAXPATH bytes; an
// empty or NULL part is left out.
STATUS OSPathNetConstruct(const char* portName, const char* serverName, const char* fileName,
                          char* retPathName);
STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName);

// The address books of a server (NULL or "": this one): a memory block of terminated paths one after
// another, which the caller frees; retCount receives their number.
STATUS NAMEGetAddressBooks(const char* serverName, WORD options, WORD* retCount, WORD* retLength,
                           MEMHANDLE* retBuffer);
