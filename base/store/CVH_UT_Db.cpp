// The database wrapper: opening by path, replica id or address book, reopening, creating, closing,
// and the database's notes, views, paths and options.
#include "CVH_UT_Db.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <cstring>
#include <vector>
#include "notesrt/idtable.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD kPathBufferSize = 256;
// GetServerAndFile's buffers: 260 characters of the widest native character.
constexpr size_t kNetPathChars = 260;

// Hands the status through unchanged, so a return statement can trace a failure and report it in
// one step; NOERROR leaves no trace.
STATUS Traced(STATUS status) {
    if (status != NOERROR)
        vhTraceStatus(CVH_UT_DB, status);
    return status;
}

// The memory block of a list of address books, locked while the object lives.
class LockedBlock {
  public:
    explicit LockedBlock(MEMHANDLE hBlock) : m_Block(hBlock), m_Lock(hBlock) {}
    const char* Text() const { return m_Lock.Get(); }

  private:
    // Members are destroyed in reverse order of declaration, so the lock goes before the block it
    // was taken on. Keep this order.
    CVH_UT_NotesMemory m_Block;
    CVH_UT_MemLock<const char> m_Lock;
};

} // namespace

CVH_UT_Db::CVH_UT_Db() {
    vhTrace(CVH_UT_DB, DBG_CTOR, "%s", "CVH_UT_Db");
}

CVH_UT_Db::CVH_UT_Db(DBHANDLE hDb) : m_hDb(hDb) {
    vhTrace(CVH_UT_DB, DBG_CTOR, "%s", "CVH_UT_Db");
    if (hDb == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_DB_NO_HANDLE);
}

// ReOpen does nothing on an object that already has a handle, so this relies on m_hDb starting as
// NULLHANDLE. The copy owns its new handle even when the source's is borrowed, and it takes over
// neither the ID table nor the remembered path.
CVH_UT_Db::CVH_UT_Db(const CVH_UT_Db& Db) {
    vhTrace(CVH_UT_DB, DBG_CTOR, "%s", "CVH_UT_Db");
    if (Db.GetDbHandle() == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_DB_NO_HANDLE);
    if (STATUS status = ReOpen(Db); status != NOERROR)
        throw CVH_UT_Exception(status);
}

// The status of Close is dropped here; a caller that needs to know about a failure has to call
// Close itself first.
CVH_UT_Db::~CVH_UT_Db() {
    vhTrace(CVH_UT_DB, DBG_DTOR, "%s", "CVH_UT_Db");
    Close();
}

STATUS CVH_UT_Db::Open(const CVH_UT_String& sPath) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Open");
    // Returning here leaves the remembered path as it was, so a second Open with another path
    // changes neither the handle nor GetDbPath.
    if (m_hDb != NULLHANDLE)
        return NOERROR;
    CVH_UT_LMBCSText path(sPath);
    STATUS status = NSFDbOpen(path.c_str(), &m_hDb);
    // The other methods take a non-zero m_hDb to mean an open database, so whatever a failed call
    // may have left there is wiped.
    if (status != NOERROR)
        m_hDb = NULLHANDLE;
    m_sDbPath = sPath;
    return Traced(status);
}

// Opens the directory as a database handle, asks it for the path of the replica, then opens that
// path. The found path is not remembered: GetDbPath keeps its earlier value after this form.
STATUS CVH_UT_Db::Open(DBID ReplicaID, const CVH_UT_String& sDirectory) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Open");
    if (m_hDb != NULLHANDLE)
        return NOERROR;
    std::string strDirectory = CVH_UT_LMBCSText(sDirectory).c_str();
    if (strDirectory.empty()) {
        char szDataDir[MAXPATH + 1] = {};
        OSGetDataDirectory(szDataDir);
        strDirectory = szDataDir;
    }
    DBHANDLE hDirectory = NULLHANDLE;
    if (STATUS status = NSFDbOpen(strDirectory.c_str(), &hDirectory); status != NOERROR)
        return Traced(status);
    char szPath[kPathBufferSize] = {};
    STATUS status = NSFDbLocateByReplicaID(hDirectory, &ReplicaID, szPath, sizeof szPath);
    // The directory handle is needed just for the lookup and is closed before the status is
    // tested, so a failed lookup releases it too.
    NSFDbClose(hDirectory);
    if (status != NOERROR)
        return Traced(status);
    status = NSFDbOpen(szPath, &m_hDb);
    if (status != NOERROR)
        m_hDb = NULLHANDLE;
    return Traced(status);
}

// Asks the runtime for the address books, takes the first one's path apart, rebuilds it for the
// wanted server and passes it to the by-path Open, which also remembers it.
STATUS CVH_UT_Db::Open(AddressBookTag, const CVH_UT_String& sServerName) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Open");
    CVH_UT_LMBCSText server(sServerName);
    MEMHANDLE hBooks = NULLHANDLE;
    WORD wCount = 0;
    // An empty server name is passed as a null pointer, which asks for the address books of the
    // local machine.
    STATUS status =
        NAMEGetAddressBooks(server.empty() ? nullptr : server.c_str(), 0, &wCount, nullptr, &hBooks);
    if (status != NOERROR)
        return Traced(status);
    // Takes charge of the returned block at once, so each later return unlocks and releases it.
    // The text it gives is valid only while this object lives.
    LockedBlock books(hBooks);
    // A successful call can still bring no books; that case is reported as a file not found,
    // before the text is parsed.
    if (books.Text() == nullptr || wCount == 0)
        return Traced(ERR_NOT_FOUND_FILE);
    char szPort[kPathBufferSize] = {}, szServer[kPathBufferSize] = {}, szFile[kPathBufferSize] = {};
    // The parser stops at the first terminating zero, so of a list of several books just the first
    // path is read.
    if (status = OSPathNetParse(books.Text(), szPort, szServer, szFile); status != NOERROR)
        return Traced(status);
    char szPath[kPathBufferSize] = {};
    // The port from the parsed path is dropped in both cases. With an empty server name the server
    // part is dropped as well, which leaves a local path.
    if (server.empty())
        status = OSPathNetConstruct(nullptr, nullptr, szFile, szPath);
    else
        status = OSPathNetConstruct(nullptr, szServer, szFile, szPath);
    if (status != NOERROR)
        return Traced(status);
    // The by-path Open traces its own failure, so wrapping this in Traced would report it twice.
    return Open(vhStringFromLMBCS(szPath, DWORD(std::strlen(szPath))));
}

// Gets a separate handle from the runtime instead of sharing the number, so each object can close
// its own. The path of the other object is not taken over.
STATUS CVH_UT_Db::ReOpen(const CVH_UT_Db& Db) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::ReOpen");
    if (m_hDb != NULLHANDLE)
        return NOERROR;
    STATUS status = NSFDbReopen(Db.GetDbHandle(), &m_hDb);
    if (status != NOERROR)
        m_hDb = NULLHANDLE;
    return Traced(status);
}

STATUS CVH_UT_Db::CreateAndCopy(const CVH_UT_String& sSourcePath, const CVH_UT_String& sNewPath,
                                WORD wNoteClassMask, WORD wLimit, DWORD dwFlags) {
    // An open database is an error here, unlike in Open and ReOpen, where it counts as success. On
    // success the object holds the new database, but GetDbPath does not name it.
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::CreateAndCopy");
    // The new handle would replace (and lose) the open one.
    if (m_hDb != NULLHANDLE)
        return Traced(VHERR_OBJECT_STATE);
    CVH_UT_LMBCSText source(sSourcePath), target(sNewPath);
    STATUS status =
        NSFDbCreateAndCopy(source.c_str(), target.c_str(), wNoteClassMask, wLimit, dwFlags, &m_hDb);
    if (status != NOERROR)
        m_hDb = NULLHANDLE;
    return Traced(status);
}

// If either step fails the handle is kept, so a later call can try again; without a table the call
// succeeds at once. Both GetIDTable and Close depend on this.
STATUS CVH_UT_Db::DestroyIDTable() {
    if (m_hIDTable == NULLHANDLE)
        return NOERROR;
    STATUS status = IDDeleteAll(m_hIDTable);
    if (status == NOERROR)
        status = IDDestroyTable(m_hIDTable);
    if (status == NOERROR)
        m_hIDTable = NULLHANDLE;
    return Traced(status);
}

STATUS CVH_UT_Db::Close() {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Close");
    STATUS result = NOERROR;
    // The table is built from an open database, so it is dealt with while the handle still exists.
    // A failure is noted but does not keep the database from being closed.
    if (m_hDb != NULLHANDLE)
        result = DestroyIDTable();
    // Zeroing the handle makes the block below skip NSFDbClose, which is the lender's business.
    // The flag is cleared with it, so a database this object opens later is closed normally.
    if (m_bBorrowed) {
        m_bBorrowed = FALSE;
        m_hDb = NULLHANDLE;
    }
    if (m_hDb != NULLHANDLE) {
        STATUS status = NSFDbClose(m_hDb);
        // An earlier failure from the ID table outranks the status of closing. The handle is
        // zeroed even if NSFDbClose fails, so a second Close does not pass it to the runtime
        // again.
        if (result == NOERROR)
            result = status;
        m_hDb = NULLHANDLE;
    }
    return Traced(result);
}

// The note works on this object's handle and receives no handle of its own from here.
// VHERR_DB_NOT_OPEN is returned without the status trace that runtime failures get.
STATUS CVH_UT_Db::GetNote(NOTEID NoteID, CVH_UT_Note& Note, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetNote");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    return Note.Open(m_hDb, NoteID, wOpenFlags);
}

STATUS CVH_UT_Db::GetNote(UNID NoteUNID, CVH_UT_Note& Note, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetNote");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    return Note.Open(m_hDb, NoteUNID, wOpenFlags);
}

STATUS CVH_UT_Db::GetViewFolder(const CVH_UT_String& sViewName, CVH_UT_ViewFolder& View, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetViewFolder");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    return View.Open(m_hDb, sViewName, wOpenFlags);
}

// Asks the runtime for the path of the open handle instead of using m_sDbPath, so it also works
// for databases opened by replica id, reopened or lent. Both outputs are written only after the
// path has been read and parsed; on failure they keep their old values.
STATUS CVH_UT_Db::GetServerAndFile(CVH_UT_String* pstrServer, CVH_UT_String* pstrFile) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetServerAndFile");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    if (pstrServer == nullptr || pstrFile == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // The limit counts characters while the buffers count bytes: with characters of up to 3 bytes,
    // each buffer gets 260 * 3 = 780 bytes. The vectors are zero-filled, so a part that the parser
    // leaves out reads as an empty text.
    const size_t uSize = kNetPathChars * CVH_String::NativeMaxCharBytes();
    std::vector<char> path(uSize, 0), port(uSize, 0), server(uSize, 0), file(uSize, 0);
    if (STATUS status = NSFDbPathGet(m_hDb, nullptr, path.data()); status != NOERROR)
        return Traced(status);
    if (STATUS status = OSPathNetParse(path.data(), port.data(), server.data(), file.data());
        status != NOERROR)
        return Traced(status);
    *pstrServer = vhStringFromLMBCS(server.data(), DWORD(std::strlen(server.data())));
    *pstrFile = vhStringFromLMBCS(file.data(), DWORD(std::strlen(file.data())));
    return NOERROR;
}

STATUS CVH_UT_Db::GetDbOptions(DWORD* pdwOptions) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetDbOptions");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    return Traced(NSFDbGetOptions(m_hDb, pdwOptions));
}

BOOL CVH_UT_Db::IsObjectStore() {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::IsObjectStore");
    DWORD dwOptions = 0;
    // The option bit is looked at only after a successful read, so a closed database or a runtime
    // failure gives FALSE and cannot be told from an ordinary database.
    return GetDbOptions(&dwOptions) == NOERROR && (dwOptions & DBOPTION_OBJECT_STORE) != 0;
}

// Works on a path alone and keeps no handle; an object still has to Open the new database to use
// it.
STATUS CVH_UT_Db::Create(const CVH_UT_String& sPath, WORD wDbClass, BOOL bForce) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Create");
    return Traced(NSFDbCreate(CVH_UT_LMBCSText(sPath).c_str(), wDbClass, bForce));
}

// Works on the path alone, without regard to objects that may hold the database open; their
// handles are not touched.
STATUS CVH_UT_Db::Delete(const CVH_UT_String& sPath) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::Delete");
    return Traced(NSFDbDelete(CVH_UT_LMBCSText(sPath).c_str()));
}
