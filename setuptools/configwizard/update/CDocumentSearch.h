// Collects the note ids of a view's documents (or of the whole database), narrows them by one
// item's text and hands them out one by one.
#pragma once
#include "notesrt/nsfdata.h"

#include <string>
#include <unordered_map>
#include <vector>

class CDocumentSearch {
  public:
    CDocumentSearch() = default;
    explicit CDocumentSearch(DBHANDLE hDb) : m_hDb(hDb) {}
    ~CDocumentSearch() { CloseSearch(); }
    CDocumentSearch(const CDocumentSearch&) = delete;
    CDocumentSearch& operator=(const CDocumentSearch&) = delete;

    // Mode 1 searches the named view, 0 the whole database.
    void SetView(int nMode, const char* pszViewName);
    // Adds the notes whose item has the value (every note without an item name); true when any was
    // added.  A view is read whole, in as many buffers as it takes; category entries are skipped.
    bool FindByFieldValue(const char* pszFieldName, const char* pszFieldValue, bool bCaseSensitive);
    // Adds to the filtered list (without emptying it) the found notes whose item has the value.
    bool FilterByFieldValue(const char* pszFieldName, const char* pszFieldValue, bool bCaseSensitive);
    // From position -1 the first; returns the position handed out, or -2 past the end.
    int Scan(int nPosition, NOTEID* pNoteId, bool bFiltered);
    bool MatchUpdateSwitch(NOTEID noteId, const char* pszValue);
    void CloseFilteredSearch();
    void CloseSearch();

    DBHANDLE m_hDb = NULLHANDLE;
    const std::vector<NOTEID>& Found() const { return m_found; }
    const std::vector<NOTEID>& Filtered() const { return m_filtered; }

    // The native text of a note's item (at most 512 bytes); false when the note cannot be opened.
    static bool ReadItemText(DBHANDLE hDb, NOTEID noteId, const char* pszFieldName, std::string& rText);
    // The same text of a found note, taken from the view's column of that item where the view has one
    // (no note is opened), else read from the note.
    bool ItemText(NOTEID noteId, const char* pszFieldName, std::string& rText) const;

  private:
    bool ReadView(std::vector<NOTEID>& rIds);
    bool ReadSortColumns(NOTEHANDLE hViewNote);
    int ColumnOf(const char* pszFieldName) const;
    bool ReadDatabase(std::vector<NOTEID>& rIds);
    bool Matches(NOTEID noteId, const char* pszFieldName, const char* pszFieldValue, bool bCaseSensitive);

    std::vector<NOTEID> m_read;         // the read result: the ids of the view or the database
    std::vector<std::string> m_columns; // the view's sorted columns: item names
    std::unordered_map<NOTEID, std::vector<std::string>> m_values; // each document's column texts
    std::vector<NOTEID> m_found;
    std::vector<NOTEID> m_filtered;
    bool m_bBuilt = false;
    int m_nViewMode = 0;
    std::string m_strViewName;
};
