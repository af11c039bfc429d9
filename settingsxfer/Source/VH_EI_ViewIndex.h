// One view of the configuration database read once into memory: its documents in view order with
// the texts of the items that the import matches on, looked up by the first criterion's value.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CVH_EI_ViewIndex {
  public:
    using Criteria = std::vector<std::pair<std::string, std::string>>; // item name, value

    // Reads the view's note ids and, of each document, the texts (at most 255 bytes) of the items.
    // The view's status when it is not found; the index is then closed and finds nothing.
    STATUS Load(DBHANDLE hDb, const char* pszView, const std::vector<std::string>& items);
    void Clear();
    bool IsOpen() const { return m_bOpen; }
    const std::vector<NOTEID>& NoteIds() const { return m_ids; }

    // The first document in view order whose items equal every value without regard to case (an
    // empty item text matches nothing) and that is not among those passed over; 0 when none is.
    NOTEID Find(const Criteria& criteria, const std::unordered_set<NOTEID>& passOver = {}) const;
    // A document saved by this run joins the index at its end.
    void Add(NOTEID id, NOTEHANDLE hNote);

  private:
    struct Entry {
        NOTEID id;
        std::vector<std::string> texts; // folded, by m_items
    };
    size_t ItemIndex(const std::string& item) const;
    static std::string Key(size_t item, const std::string& folded);

    bool m_bOpen = false;
    std::vector<std::string> m_items; // folded names
    std::vector<NOTEID> m_ids;
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::vector<size_t>> m_byValue; // item and value to entries in order
};
