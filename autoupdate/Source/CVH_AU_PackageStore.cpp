/*
 * Searches a database for a stored package document, either the newest version for a kind and
 * platform or the latest document of one given version. AU_FindStoredPackage selects documents by
 * form, collects their ids in a table and has Consider visit each id, keeping the best match so
 * far in a Search. A failure to compile, search or open leaves that match unset, so it ends like a
 * search without a hit.
 */
#include "autoupdate/Include/CVH_AU_PackageStore.h"

#include <string>
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "base/text/CVH_UT_NotesText.h"
#include "notesrt/idtable.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "codes/VH_Codes.h"

namespace {

// NoteID 0 means that nothing has been taken yet; strBest and BestTime belong to the document in
// NoteID and change together with it.
struct Search {
    DBHANDLE hDb = NULLHANDLE;
    WORD wMode = AU_SEARCH_NEWEST;
    WORD wKind = 1;
    WORD wPlatform = 1;
    std::string strCurrent;
    NOTEID NoteID = 0;
    std::string strBest;
    TIMEDATE BestTime{};
};

// Holds up to 256 bytes and the terminating 0; a missing item gives an empty text.
std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    char szValue[257] = {};
    const WORD wLength = NSFItemGetText(hNote, pszItem, szValue, sizeof szValue);
    return std::string(szValue, wLength);
}

// For kind 1 the platforms fall into two groups, 1 and all others: a search for platform 3 also
// accepts a document marked "2". The other kinds need the exact platform.
bool Matches(const Search& rSearch, const std::string& strKind, const std::string& strPlatform) {
    if (rSearch.wKind == 1)
        return strKind == "D" && (rSearch.wPlatform == 1) == (strPlatform == "1");
    return strKind == "E" && strPlatform == std::to_string(rSearch.wPlatform);
}

// Returns NOERROR even for a document it cannot open or does not want, because another status
// would end the enumeration before the remaining ids.
STATUS Consider(void* pParameter, DWORD dwId) {
    Search& rSearch = *static_cast<Search*>(pParameter);
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(rSearch.hDb, dwId, 0, &hNote) != NOERROR)
        return NOERROR;
    const std::string strKind = Text(hNote, "AU_DatOrEngine");
    const std::string strPlatform = Text(hNote, "AU_Platform");
    const std::string strVersion = Text(hNote, "AU_Version");
    // The universal id of this store carries no time: the time the document was created stands in.
    TIMEDATE created{};
    NSFNoteGetInfo(hNote, _NOTE_ADDED_TO_FILE, &created);
    NSFNoteClose(hNote);
    if (strKind.empty() || strPlatform.empty() || strVersion.empty() ||
        !Matches(rSearch, strKind, strPlatform))
        return NOERROR;
    const int iOrder = TimeDateCompare(&created, &rSearch.BestTime);
    // Equal creation times are settled by the higher note id, so the result does not depend on the
    // order of the visits.
    const bool bLater = iOrder > 0 || (iOrder == 0 && dwId > rSearch.NoteID);
    bool bTake = false;
    // Versions are compared as text, which matches their numeric order only at equal length:
    // "5100" beats "5099".
    if (rSearch.wMode == AU_SEARCH_NEWEST)
        bTake = rSearch.strBest.empty() || strVersion > rSearch.strBest ||
                (strVersion == rSearch.strBest && bLater);
    else
        bTake = strVersion == rSearch.strCurrent && (rSearch.NoteID == 0 || bLater);
    if (bTake) {
        rSearch.NoteID = dwId;
        rSearch.strBest = strVersion;
        rSearch.BestTime = created;
    }
    return NOERROR;
}

} // namespace

// strCurrentVersion matters only outside AU_SEARCH_NEWEST. An empty one then finds nothing, since
// documents without a version are skipped.
STATUS AU_FindStoredPackage(DBHANDLE hDb, WORD wMode, WORD wKind, WORD wPlatform,
                            const CVH_UT_String& strCurrentVersion, NOTEID* pNoteID,
                            CVH_UT_String* pstrVersion) {
    CVH_UT_String strCurrent(strCurrentVersion);
    const char* pszCurrent = strCurrent.GetNative();
    Search search;
    search.hDb = hDb;
    search.wMode = wMode;
    search.wKind = wKind;
    search.wPlatform = wPlatform;
    search.strCurrent = pszCurrent != nullptr ? pszCurrent : "";
    const std::string strFormula = std::string("SELECT (Form = \"") + AU_PLACEHOLDER_FORM + "\")";
    FORMULAHANDLE hFormula = NULLHANDLE;
    WORD wLength = 0;
    STATUS wCompile = NOERROR;
    WORD wLine = 0, wColumn = 0, wOffset = 0, wErrLength = 0;
    if (hDb != NULLHANDLE &&
        NSFFormulaCompile(nullptr, 0, strFormula.c_str(), static_cast<WORD>(strFormula.size()), &hFormula,
                          &wLength, &wCompile, &wLine, &wColumn, &wOffset, &wErrLength) == NOERROR) {
        DHANDLE hTable = NULLHANDLE;
        if (IDCreateTable(sizeof(NOTEID), &hTable) == NOERROR) {
            // The ids are collected first and the notes opened afterwards, so Consider works on a
            // finished table.
            if (NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AU_CollectMatch, &hTable,
                          nullptr) == NOERROR)
                IDEnumerate(hTable, Consider, &search);
            IDDestroyTable(hTable);
        }
        OSMemFree(hFormula);
    }
    // Written on failure too, as 0, whereas *pstrVersion is set only when a document was found.
    if (pNoteID != nullptr)
        *pNoteID = search.NoteID;
    if (search.NoteID == 0)
        return VHERR_AU_NO_STORED_PACKAGE;
    if (pstrVersion != nullptr)
        *pstrVersion = CVH_UT_String(search.strBest.c_str());
    return NOERROR;
}
