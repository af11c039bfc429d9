// Searching a view or database of the configuration wizard by one item's text.
#include "CDocumentSearch.h"

#include "CWTrace.h"
#include "notesrt/idtable.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unordered_set>

namespace {
// Collects note ids from a view or from the whole database and keeps those whose item text equals
// a given value. FindByFieldValue reads the ids and appends matches to m_found, FilterByFieldValue
// copies a narrower selection into m_filtered, and Scan steps through either list by position.
// Comparisons go through Matches, which takes the text from the view columns cached by ReadView
// where it can and otherwise opens the note. SetView must precede the find it is meant for, and
// both lists grow until the Close methods empty them.
constexpr WORD kItemText = 512;

// The documents whose item has the value in any entry, found by one formula search rather than by
// opening every note; false when the item name or value cannot be put into a formula as it is
// (the caller then reads each note).  The formula compares the stored text, so only plain ASCII
// values, which read the same in both character sets, take this way.
bool Candidates(DBHANDLE hDb, const char* pszFieldName, const char* pszFieldValue, bool bCaseSensitive,
                std::unordered_set<NOTEID>& rIds) {
    // The name goes into the formula unquoted, so any other character could be read as formula
    // syntax.
    for (const char* p = pszFieldName; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '$')
            return false;
    std::string value;
    for (const char* p = pszFieldValue; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E)
            return false;
        // Quotes and backslashes would end or alter the string literal, so each gets a backslash
        // in front. Ignoring case, the value a"b becomes A\"B, in capitals to match the @UpperCase
        // on the item's side.
        if (c == '"' || c == '\\')
            value += '\\';
        value += bCaseSensitive ? *p : static_cast<char>(std::toupper(c));
    }
    const std::string formula =
        bCaseSensitive ? std::string("SELECT ") + pszFieldName + " = \"" + value + "\""
                       : std::string("SELECT @UpperCase(") + pszFieldName + ") = \"" + value + "\"";
    FORMULAHANDLE hFormula = NULLHANDLE;
    WORD wLength = 0, wLine = 0, wColumn = 0, wOffset = 0, wErrorLength = 0;
    STATUS compileError = NOERROR;
    if (NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &hFormula, &wLength,
                          &compileError, &wLine, &wColumn, &wOffset, &wErrorLength) != NOERROR)
        return false;
    // The ids gathered here are only candidates, since FindByFieldValue tests each again with
    // Matches. An extra id costs one more read, but a missing one would be lost from the result.
    STATUS status = NSFSearch(
        hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            static_cast<std::unordered_set<NOTEID>*>(p)->insert(match->ID.NoteID);
            return NOERROR;
        },
        &rIds, nullptr);
    OSMemFree(hFormula);
    // After a failed search the set may be incomplete; returning false makes the caller ignore it
    // and test every note.
    return status == NOERROR;
}
} // namespace

// Any nonzero mode means searching the view, and zero the whole database. Ids already found and
// cached column texts stay until CloseSearch.
void CDocumentSearch::SetView(int nMode, const char* pszViewName) {
    CWTraceScope trace("CDocumentSearch::SetView()");
    m_nViewMode = nMode ? 1 : 0;
    m_strViewName = pszViewName ? pszViewName : "";
}

// Returns false only when the note cannot be opened. A missing or empty item returns true with an
// empty text, so callers must check both. At most kItemText bytes are read, and longer texts are
// cut.
bool CDocumentSearch::ReadItemText(DBHANDLE hDb, NOTEID noteId, const char* pszFieldName,
                                   std::string& rText) {
    rText.clear();
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, noteId, 0, &hNote) != NOERROR)
        return false;
    char lmbcs[kItemText + 1] = {};
    WORD wLength = NSFItemGetText(hNote, pszFieldName, lmbcs, sizeof lmbcs);
    NSFNoteClose(hNote);
    if (wLength == 0)
        return true;
    char native[kItemText + 1] = {};
    WORD wNative = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, wLength, native, kItemText);
    rText.assign(native, wNative);
    return true;
}

// Gives the index of the first column showing this item, ignoring case, or -1 for a null name or
// no match. Columns that are not plain items have an empty name here, so callers must not pass an
// empty one.
int CDocumentSearch::ColumnOf(const char* pszFieldName) const {
    for (size_t i = 0; pszFieldName && i < m_columns.size(); ++i)
        if (strcasecmp(m_columns[i].c_str(), pszFieldName) == 0)
            return static_cast<int>(i);
    return -1;
}

bool CDocumentSearch::ItemText(NOTEID noteId, const char* pszFieldName, std::string& rText) const {
    const int column = ColumnOf(pszFieldName);
    auto values = column < 0 ? m_values.end() : m_values.find(noteId);
    // The size check covers rows that carry fewer values than the view has columns; these fall
    // through to reading the note.
    if (values != m_values.end() && static_cast<size_t>(column) < values->second.size()) {
        // A column holds the first text of its item, or nothing for a missing or other item; the note
        // decides those, and texts the note's read would cut.
        const std::string& lmbcs = values->second[column];
        if (!lmbcs.empty() && lmbcs.size() <= kItemText) {
            // Printable ASCII reads the same in both character sets (lower bytes may start an LMBCS group).
            if (std::all_of(lmbcs.begin(), lmbcs.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
                rText = lmbcs;
                return true;
            }
            char native[kItemText + 1] = {};
            WORD wNative = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(),
                                       static_cast<WORD>(lmbcs.size()), native, kItemText);
            rText.assign(native, wNative);
            return true;
        }
    }
    return ReadItemText(m_hDb, noteId, pszFieldName, rText);
}

// An empty text never matches, not even an empty search value, so documents lacking an item cannot
// be found by searching for "".
bool CDocumentSearch::Matches(NOTEID noteId, const char* pszFieldName, const char* pszFieldValue,
                              bool bCaseSensitive) {
    std::string text;
    if (!ItemText(noteId, pszFieldName, text) || text.empty())
        return false;
    return bCaseSensitive ? text == pszFieldValue : strcasecmp(text.c_str(), pszFieldValue) == 0;
}

// Only columns that are a plain item name serve as that item's text.
bool CDocumentSearch::ReadSortColumns(NOTEHANDLE hViewNote) {
    const WORD wColumns = NSFItemGetTextListEntries(hViewNote, VIEW_SORT_COLUMNS_ITEM);
    for (WORD i = 0; i < wColumns; ++i) {
        char name[kItemText + 1] = {};
        WORD wLength = NSFItemGetTextListEntry(hViewNote, VIEW_SORT_COLUMNS_ITEM, i, name, kItemText);
        std::string column(name, wLength);
        for (char c : column)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$')
                column.clear();
        // Unusable columns are stored too, as empty names, because the position in m_columns is
        // also the index into a row's values. If the second of three columns is unusable, the
        // third must still be at index 2.
        m_columns.push_back(column);
    }
    return true;
}

bool CDocumentSearch::ReadView(std::vector<NOTEID>& rIds) {
    m_columns.clear();
    m_values.clear();
    NOTEID viewId = 0;
    if (NIFFindDesignNote(m_hDb, m_strViewName.c_str(), NOTE_CLASS_VIEW, &viewId) != NOERROR)
        return false;
    HCOLLECTION hCollection = 0;
    NOTEHANDLE hViewNote = NULLHANDLE;
    if (NIFOpenCollection(m_hDb, m_hDb, viewId, 0, NULLHANDLE, &hCollection, &hViewNote, nullptr, nullptr,
                          nullptr) != NOERROR)
        return false;
    ReadSortColumns(hViewNote);
    NSFNoteClose(hViewNote);
    // The zeroed position lies before the first entry, so moving on by one with NAVIGATE_NEXT
    // starts at the first row. Each read updates the position, and the next one continues from
    // there.
    COLLECTIONPOSITION position{};
    WORD wSignal = SIGNAL_MORE_TO_DO;
    bool bOk = true;
    // One read returns at most one buffer; the whole view takes as many as it needs.  The column
    // texts come with the ids, so that a search by a column's item opens no note.
    while (bOk && (wSignal & SIGNAL_MORE_TO_DO)) {
        MEMHANDLE hBuffer = NULLHANDLE;
        DWORD dwReturned = 0;
        wSignal = 0;
        if (NIFReadEntries(hCollection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF,
                           READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &hBuffer, nullptr, nullptr,
                           &dwReturned, &wSignal) != NOERROR) {
            bOk = false;
            break;
        }
        if (hBuffer != NULLHANDLE) {
            // Each entry is packed as the id, the table header, one WORD length per value, then
            // the values, each starting with a WORD type. The fields may be unaligned, hence
            // memcpy.
            const char* p = OSLock(char, hBuffer);
            for (DWORD i = 0; i < dwReturned; ++i) {
                NOTEID id = 0;
                std::memcpy(&id, p, sizeof id);
                ITEM_VALUE_TABLE table;
                std::memcpy(&table, p + sizeof id, sizeof table);
                rIds.push_back(id);
                // Category rows have no document, so no values are kept for them. If a view lists
                // a document in several rows, its id is returned for each, and later values are
                // appended behind the first row's.
                if ((id & NOTEID_CATEGORY) == 0) {
                    std::vector<std::string>& values = m_values[id];
                    const char* pLength = p + sizeof id + sizeof table;
                    const char* pValue = pLength + table.Items * sizeof(WORD);
                    for (WORD v = 0; v < table.Items; ++v) {
                        WORD wValue = 0;
                        std::memcpy(&wValue, pLength + v * sizeof(WORD), sizeof wValue);
                        values.emplace_back(pValue + sizeof(WORD), wValue - sizeof(WORD)); // after the type
                        pValue += wValue;
                    }
                }
                // Length includes the table header itself. With the texts "Mail" and "A", the
                // values take 6 and 3 bytes, so Length is 4 + 4 + 9 = 17 and the next entry starts
                // 21 bytes on.
                p += sizeof id + table.Length;
            }
            OSUnlock(hBuffer);
            OSMemFree(hBuffer);
        }
    }
    // A failed read only leaves the loop, so the collection is closed in that case as well.
    NIFCloseCollection(hCollection);
    return bOk;
}

bool CDocumentSearch::ReadDatabase(std::vector<NOTEID>& rIds) {
    TIMEDATE since, until;
    // The wildcard time sets no lower limit, so the table covers all documents and not just
    // recently changed ones.
    TimeConstant(TIMEDATE_WILDCARD, &since);
    DHANDLE hTable = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(m_hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable) != NOERROR)
        return false;
    DWORD id = 0;
    // The table also lists deleted notes, marked by RRV_DELETED; they can no longer be opened and
    // are left out.
    for (BOOL bFirst = TRUE; IDScan(hTable, bFirst, &id); bFirst = FALSE)
        if ((id & RRV_DELETED) == 0)
            rIds.push_back(id);
    IDDestroyTable(hTable);
    return true;
}

// Without an item name, every document read is taken. Matches are added to those of earlier finds,
// and the result tells whether this call added any: going from 2 ids to 5 gives true, staying at 2
// gives false.
bool CDocumentSearch::FindByFieldValue(const char* pszFieldName, const char* pszFieldValue,
                                       bool bCaseSensitive) {
    CWTraceScope trace("CDocumentSearch::FindByFieldValue()");
    m_read.clear();
    // Reading comes first because ReadView fills m_columns, which decides below whether a formula
    // search is needed. Ids left in m_read by a failed read are never used.
    bool bRead = m_hDb != NULLHANDLE && (m_nViewMode ? ReadView(m_read) : ReadDatabase(m_read));
    if (!bRead) {
        CW_TRACE(error, "CDocumentSearch::FindByFieldValue() Error: %s",
                 CW_StatusText(CW_ERR_PARAMETERS).c_str());
        return false;
    }
    m_bBuilt = true;
    bool bByItem = pszFieldName && *pszFieldName;
    size_t before = m_found.size();
    const char* pszValue = pszFieldValue ? pszFieldValue : "";
    std::unordered_set<NOTEID> candidates;
    // A view's column of the item answers without a formula search.
    const bool bNarrowed = bByItem && ColumnOf(pszFieldName) < 0 &&
                           Candidates(m_hDb, pszFieldName, pszValue, bCaseSensitive, candidates);
    for (NOTEID id : m_read) {
        // A category id must not be opened as a note, nor be taken as a result when no item name
        // was given.
        if (m_nViewMode && (id & NOTEID_CATEGORY))
            continue;
        // A note the formula passed still gets the exact test: its first entry must match.
        if (bNarrowed && !candidates.count(id))
            continue;
        if (!bByItem || Matches(id, pszFieldName, pszValue, bCaseSensitive))
            m_found.push_back(id);
    }
    return m_found.size() > before;
}

// Tests the found documents and leaves m_found as it is. Repeated calls add up, so filtering by
// two values keeps documents matching either, and one matching both is listed twice. Call
// CloseFilteredSearch first for a fresh selection.
bool CDocumentSearch::FilterByFieldValue(const char* pszFieldName, const char* pszFieldValue,
                                         bool bCaseSensitive) {
    CWTraceScope trace("CDocumentSearch::FilterByFieldValue()");
    if (!pszFieldName || !*pszFieldName || !pszFieldValue) {
        CW_TRACE(error, "CDocumentSearch::FilterByFieldValue() Error: %s",
                 CW_StatusText(CW_ERR_PARAMETERS).c_str());
        return false;
    }
    CW_TRACE(info, "CDocumentSearch::FilterByFieldValue() sFieldName = %s & sFieldValue = %s", pszFieldName,
             pszFieldValue);
    size_t before = m_filtered.size();
    for (NOTEID id : m_found)
        if (Matches(id, pszFieldName, pszFieldValue, bCaseSensitive))
            m_filtered.push_back(id);
    return m_filtered.size() > before;
}

// Start with -1 and pass each result back in to get the next document. With three documents the
// calls return 0, 1, 2 and then -2, which also yields -2 if passed in again. At the end pNoteId is
// left unchanged.
int CDocumentSearch::Scan(int nPosition, NOTEID* pNoteId, bool bFiltered) {
    CWTraceScope trace("CDocumentSearch::Scan()");
    if (!m_bBuilt) {
        CW_TRACE(info, "CDocumentSearch::Scan() Last document!");
        return -2;
    }
    if (nPosition == -1)
        CW_TRACE(info, "CDocumentSearch::Scan() Getting first document!");
    CW_TRACE(info, bFiltered ? "CDocumentSearch::Scan() Searching filtered documents!"
                             : "CDocumentSearch::Scan() Searching all documents!");
    const std::vector<NOTEID>& list = bFiltered ? m_filtered : m_found;
    long next = nPosition < 0 ? 0 : static_cast<long>(nPosition) + 1;
    if (nPosition < -1 || next >= static_cast<long>(list.size())) {
        CW_TRACE(info, "CDocumentSearch::Scan() OUT No more documents");
        return -2;
    }
    if (pNoteId)
        *pNoteId = list[next];
    return static_cast<int>(next);
}

// Works on a single note whether or not it is in either list, and ignores case.
bool CDocumentSearch::MatchUpdateSwitch(NOTEID noteId, const char* pszValue) {
    CWTraceScope trace("CDocumentSearch::MatchUpdateSwitch()");
    if (!pszValue || !*pszValue)
        return false;
    return Matches(noteId, "AU_DATEngineUpdSwitch", pszValue, false);
}

// Keeps m_found, so the same documents can be filtered again without another read.
void CDocumentSearch::CloseFilteredSearch() {
    m_filtered.clear();
}

// Column names and values go together, since the names index the values. The view mode and name
// stay set, so a new find can follow directly.
void CDocumentSearch::CloseSearch() {
    CloseFilteredSearch();
    m_found.clear();
    m_read.clear();
    m_columns.clear();
    m_values.clear();
    m_bBuilt = false;
}
