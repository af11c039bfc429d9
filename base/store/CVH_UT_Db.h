// One open database: opened by path, by replica id within a directory, or as a server's address book;
// hands out its notes and views, builds the table of notes changed within a time range, closes.
#pragma once
#include "notesrt/nsfdb.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Note;
class CVH_UT_ViewFolder;

class CVH_UT_Db {
  public:
    // Tells the address-book form of Open from the by-path form.
    struct AddressBookTag {};
    static constexpr AddressBookTag AddressBook{};

    CVH_UT_Db();
    // Keeps the handle as its own; a zero handle throws CVH_UT_Exception(VHERR_DB_NO_HANDLE).
    explicit CVH_UT_Db(DBHANDLE hDb);
    // A second handle on the other's database; no database there throws VHERR_DB_NO_HANDLE, a
    // failing reopen its status.
    CVH_UT_Db(const CVH_UT_Db& Db);
    CVH_UT_Db& operator=(const CVH_UT_Db&) = delete;
    ~CVH_UT_Db();

    // Each Open and ReOpen returns 0 and changes nothing while a database is open.  The path is
    // remembered also when the open fails.
    STATUS Open(const CVH_UT_String& sPath);
    // An empty directory is the data directory.
    STATUS Open(DBID ReplicaID, const CVH_UT_String& sDirectory);
    // The first address book of the server (empty: this one).
    STATUS Open(AddressBookTag, const CVH_UT_String& sServerName);
    STATUS ReOpen(const CVH_UT_Db& Db);
    STATUS CreateAndCopy(const CVH_UT_String& sSourcePath, const CVH_UT_String& sNewPath, WORD wNoteClassMask,
                         WORD wLimit, DWORD dwFlags);
    // Destroys the ID table, then closes the database (a borrowed handle is only forgotten); the first
    // failure is the result.
    STATUS Close();

    STATUS GetNote(NOTEID NoteID, CVH_UT_Note& Note, WORD wOpenFlags);
    STATUS GetNote(UNID NoteUNID, CVH_UT_Note& Note, WORD wOpenFlags);
    STATUS GetViewFolder(const CVH_UT_String& sViewName, CVH_UT_ViewFolder& View, WORD wOpenFlags);

    // The table of the notes of the classes in the mask that exist and were modified within the
    // range, bounds included; replaces an earlier table.
    STATUS GetIDTable(const TIMEDATE_PAIR* pRange, WORD wNoteClassMask);
    // With bFirst the first id of the table, else the next; FALSE past the end or without a table.
    BOOL ScanIDTable(NOTEID* pNoteID, BOOL bFirst);

    STATUS GetServerAndFile(CVH_UT_String* pstrServer, CVH_UT_String* pstrFile);
    STATUS GetDbOptions(DWORD* pdwOptions);
    // TRUE for a shared-mail object store; FALSE also when the options cannot be read.
    BOOL IsObjectStore();

    static STATUS Create(const CVH_UT_String& sPath, WORD wDbClass, BOOL bForce);
    static STATUS Delete(const CVH_UT_String& sPath);

    DBHANDLE GetDbHandle() const { return m_hDb; }
    const CVH_UT_String& GetDbPath() const { return m_sDbPath; }

    // Code that lends a handle this object must not close sets both itself.
    DBHANDLE m_hDb = NULLHANDLE;

  private:
    DHANDLE m_hIDTable = NULLHANDLE;

  public:
    DWORD m_bBorrowed = FALSE;

  private:
    CVH_UT_String m_sDbPath;

    // Empties and destroys the ID table; the handle becomes 0 only when both succeed.
    STATUS DestroyIDTable();
};
