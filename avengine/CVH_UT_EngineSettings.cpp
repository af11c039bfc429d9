// Offering the loaded engine's file extensions to the configuration forms.
#include "CVH_UT_EngineSettings.h"

#include <new>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Db.h"
#include "CVH_UT_EnginePath.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

// Must stay the separator that CVH_UT_Corvane puts between the extensions when it joins them.
constexpr WCHAR kExtensionSeparator = u':';

// Traces a failure and hands the same status back, so it can wrap any return value.
STATUS Traced(STATUS status) {
    if (status != NOERROR)
        vhTraceStatus(CVH_UT_CORVANE, status);
    return status;
}

// The configured database on the server, else the same path locally.
STATUS OpenConfigDb(CVH_UT_Db& db, const CVH_UT_String& strServerName, const CVH_UT_String& strPath) {
    // For server "Srv1" and path "cfg.nsf" this opens "Srv1!!cfg.nsf". A failure here is not
    // traced, because the local attempt decides the result.
    if (db.Open(strServerName + "!!" + strPath) == NOERROR)
        return NOERROR;
    return Traced(db.Open(strPath));
}

// The server's document in the open database: its note id, or a failure (ERR_NOT_FOUND for none).
STATUS FindServerDocument(CVH_UT_Db& db, const CVH_UT_String& strServerName, NOTEID* pNoteID) {
    CVH_UT_ViewFolder view;
    STATUS status = db.GetViewFolder(CVH_UT_String(VH_SERVER_SPECIFIC_VIEW), view, 0);
    if (status == NOERROR)
        status = view.FindDoc(strServerName, pNoteID);
    // The view is closed on failure too. An earlier failure takes precedence over the status of
    // closing, so the caller sees the first cause.
    const STATUS closed = view.Close();
    return Traced(status != NOERROR ? status : closed);
}

} // namespace

std::unique_ptr<CVH_UT_Corvane> LoadEngineFromPath() {
    CVH_UT_TraceScope trace(CVH_UT_CORVANE, "LoadEngineFromPath");
    CVH_UT_String strLibrary;
    if (!GetEngineLibraryPath(&strLibrary))
        return nullptr;
    std::unique_ptr<CVH_UT_Corvane> pEngine(new (std::nothrow) CVH_UT_Corvane());
    // The two null arguments leave out the console messages and the names query. If Initialise
    // fails it has already let go of the library, and the object itself goes with pEngine.
    if (!pEngine || !pEngine->Initialise(strLibrary, nullptr, nullptr))
        return nullptr;
    return pEngine;
}

namespace {

STATUS CheckExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServerName) {
    if (strServerName.IsEmpty())
        return Traced(VHERR_MISSING_ARGUMENT);
    // Owns an engine loaded just for this call. It is declared outside the branch because pEngine
    // and the extension list taken from it are used until the end; an engine passed in stays the
    // caller's.
    std::unique_ptr<CVH_UT_Corvane> pLoaded;
    if (pEngine == nullptr) {
        pLoaded = LoadEngineFromPath();
        if (!pLoaded)
            return Traced(VHERR_ES_NO_OBJECT);
        pEngine = pLoaded.get();
    }
    if (!pEngine->IsInitialised())
        return Traced(VHERR_MISSING_ARGUMENT);
    const CVH_UT_String* pstrExtensions = pEngine->GetExtensionList();
    // This return comes before any database is opened, so choices stored earlier stay as they are.
    if (pstrExtensions == nullptr || pstrExtensions->IsEmpty())
        return NOERROR;

    CVH_UT_String strPath;
    if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_CONFIG, &strPath, TRUE) || strPath.IsEmpty())
        return Traced(VHERR_ES_NO_CONFIG_DB);
    strPath.ToBackslashes();

    std::unique_ptr<CVH_UT_Db> pDb(new (std::nothrow) CVH_UT_Db());
    if (!pDb)
        return Traced(VHERR_ES_NO_OBJECT);
    STATUS status = OpenConfigDb(*pDb, strServerName, strPath);
    if (status != NOERROR)
        return status;
    NOTEID NoteID = 0;
    status = FindServerDocument(*pDb, strServerName, &NoteID);
    // An id of 0 is skipped here because WriteExtensionChoices would report it as an error.
    if (status == NOERROR && NoteID != 0)
        status = WriteExtensionChoices(pDb.get(), NoteID, *pstrExtensions);
    const STATUS closed = pDb->Close();
    return Traced(status != NOERROR ? status : closed);
}

} // namespace

STATUS UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServerName) {
    CVH_UT_TraceScope trace(CVH_UT_CORVANE, "UpdateExtensionChoices");
    // The scanner's control thread calls this after a reload; nothing may escape into it.
    try {
        return CheckExtensionChoices(pEngine, strServerName);
    } catch (const std::bad_alloc&) {
        // Gives the same status as the failed allocations that CheckExtensionChoices finds itself.
        return Traced(VHERR_ES_NO_OBJECT);
    } catch (const CVH_UT_Exception& e) {
        return Traced(e.GetStatus());
    }
}

STATUS WriteExtensionChoices(CVH_UT_Db* pDb, NOTEID NoteID, const CVH_UT_String& strExtensionList) {
    CVH_UT_TraceScope trace(CVH_UT_CORVANE, "WriteExtensionChoices");
    if (pDb == nullptr || pDb->GetDbHandle() == NULLHANDLE || NoteID == 0 || strExtensionList.IsEmpty())
        return Traced(VHERR_ES_NOTHING_TO_WRITE);
    CVH_UT_Note note;
    STATUS status = note.Open(pDb->GetDbHandle(), NoteID, 0);
    if (status != NOERROR)
        return Traced(status);

    const WCHAR* pwszList = strExtensionList.GetWide();
    const UINT uLength = strExtensionList.GetLength();
    UINT uStart = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // part like a separator. "EXE:DLL" has length 7: i = 3 gives Mid(0, 3), i = 7 gives Mid(4, 3).
    // The length test comes first, so the character at 7 is not examined.
    for (UINT i = 0; i <= uLength && status == NOERROR; ++i) {
        if (i < uLength && pwszList[i] != kExtensionSeparator)
            continue;
        // An empty part ("A::B") is no extension.
        if (i > uStart) {
            CVH_UT_String strExtension = strExtensionList.Mid(uStart, i - uStart);
            // Existing values are never removed, so an extension that the engine no longer lists
            // remains among the choices.
            status = NSFItemAppendTextList(note.GetNoteHandle(), VH_ITEM_EXTENSION_CHOICES,
                                           strExtension.GetLMBCS(), strExtension.GetLMBCSLength(), FALSE);
        }
        uStart = i + 1;
    }
    // The appends change only the open note; without this update they are lost when it is closed,
    // which is how a failed append leaves the stored document unchanged.
    if (status == NOERROR)
        status = note.Update(UPDATE_FORCE);
    const STATUS closed = note.Close();
    return Traced(status != NOERROR ? status : closed);
}
