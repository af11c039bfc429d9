// The session's state that is not configuration, grouped by what owns it: the engine binding, the
// note being scanned, its mail header, its quarantine and its log document.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "txscan32.h"
#include "CVH_NS_EngineIO.h"
#include "CVH_NS_ScanSettings.h"
#include "base/text/CVH_UT_String.h"

// The engine's entry point, the task's note calls and the progress callback.
typedef AV_SCANOBJECT_FN CVH_NS_ScanFunction;

class CVH_UT_MsgString;
class CVH_UT_Mutex;

typedef STATUS (*CVH_NS_OpenNoteFunction)(DBHANDLE hDb, NOTEID noteId, DWORD dwFlags, NOTEHANDLE* phNote);
typedef STATUS (*CVH_NS_ExtractFunction)(NOTEHANDLE hNote, BLOCKID bidItem, ENCRYPTION_KEY* pKey, WORD wFlags,
                                         NOTEEXTRACTCALLBACK pfnWriter, void* pContext);
typedef WORD (*CVH_NS_ProgressCallback)(WORD wCode, void* pStatistics, void* pContext);

// What the task hands the session to call back.
struct CVH_NS_TaskCalls {
    CVH_NS_OpenNoteFunction pfnOpenNote = nullptr;
    CVH_NS_ExtractFunction pfnExtract = nullptr;
    CVH_NS_ProgressCallback pfnProgress = nullptr;
    void* pCallbackContext = nullptr;
    CVH_UT_MsgString* pMessages = nullptr;
};

// The scan job the note belongs to: its type, its time and when the note's scan must end.
struct CVH_NS_JobInfo {
    SCANTYPE ScanType = 0;
    TIMEDATE tdDeadline{};
    TIMEDATE* ptdJobTime = nullptr;
};

// How attachments are extracted, read from notes.ini at set-up.
struct CVH_NS_ExtractOptions {
    DWORD dwInMemoryLimitKB = 0;
    DWORD bKeepTempFiles = 0;
    DWORD bLogDecompressionErrors = 0;
    CVH_UT_Mutex* pDecompressionLock = nullptr;
};

// The engine the task hands over, and the I/O it is given.
struct CVH_NS_EngineBinding {
    CVH_NS_ScanFunction pfnScan = nullptr;
    void* pEngineHandle = nullptr;
    DWORD dwDatVersion = 0;
    char szEngineVersion[33] = {};
    CVH_NS_EngineIO* pEngineIO = nullptr;
    // The engine's form of the scan directory that inner paths lose.
    std::string strInnerPrefix;
    DWORD bInnerPrefixReady = 0;
};

// The directories and databases the session works with; each text is owned by the session.
struct CVH_NS_SessionPaths {
    CVH_UT_String* pstrScanDirectory = nullptr;
    CVH_UT_String* pstrConfigDbPath = nullptr;
    CVH_UT_String* pstrQuarantineDbPath = nullptr;
    CVH_UT_String* pstrLogDbPath = nullptr;
    CVH_UT_String* pstrDbPath = nullptr;
    CVH_UT_String* pstrRelDbPath = nullptr;
    CVH_UT_String* pstrServerName = nullptr;
    CVH_UT_String* pstrDecompressionLog = nullptr;
    // TALVEX_DEBUG_MEM_FILE_LOCATION, read once at set-up; NULL when not set.
    CVH_UT_String* pstrDumpDirectory = nullptr;
};

// The mail header of the note, for the alerts and the quarantine document.
struct CVH_NS_MailInfo {
    CVH_UT_String* pstrSender = nullptr;
    CVH_UT_String* pstrSubject = nullptr;
    WORD wToListSize = 0;
    DHANDLE hToList = NULLHANDLE;
    WORD wCcListSize = 0;
    DHANDLE hCcList = NULLHANDLE;
    WORD wBccListSize = 0;
    DHANDLE hBccList = NULLHANDLE;
};

// The note's quarantine database, its quarantine document and the copy of the note.
struct CVH_NS_QuarantineState {
    DBHANDLE hQuarantineDb = NULLHANDLE;
    NOTEHANDLE hQuarantineCopy = NULLHANDLE;
    DWORD bSaveQuarantineCopy = 0;
    DWORD bQuarantined = 0;
    DWORD bQuarantineUnavailable = 0;
    DWORD bQuarantineDbTried = 1; // outside a note's scan there is nothing to open
    STATUS wQuarantineStatus = 0;
    UNID QuarantineUNID{};
};

// The note's log document.
struct CVH_NS_LogState {
    DBHANDLE hLogDb = NULLHANDLE;
    NOTEHANDLE hLogNote = NULLHANDLE;
    DWORD bLogBegun = 0;
    DWORD bLogFailed = 0;
    WORD wExceptionEntries = 0;
};

// What the scan has learnt about the note itself.
struct CVH_NS_NoteState {
    UNID NoteUNID{};
    DWORD bSigned = 0;
    DWORD bSealed = 0;
    DWORD bMailNote = 0;
    DWORD bMimeNote = 0;
    DWORD bPublished = 0;
    DWORD bTimeOutHit = 0;
    DWORD bActionStep = 0; // the action step ran for this note
    DWORD bHasMimeParts = 0;
    DWORD bNotScanned = 0;   // the note itself was not scanned (statistics word 0)
    DWORD bKeepNoteAsIs = 0; // nothing of the note was read: it is never saved, stamped or released
    DWORD bReleaseDue = 0;   // the note's action released the held mail: done when the note ends
    // The status of a failed note action, read for the log's failure reason.
    STATUS wLastStatus = 0;
    // The first failed save of the scanned note: the scan reports it, since a note whose save was
    // lost (a held message then stays held and unstamped) was not dealt with.
    STATUS wNoteSaveStatus = NOERROR;
};
