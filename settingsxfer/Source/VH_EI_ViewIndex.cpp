// The import's view index.
#include "VH_EI_ViewIndex.h"

#include "notesrt/nif.h"
#include "notesrt/notesrt.h"

namespace {

// Changes just the letters A to Z, so "Srv1" and "SRV1" become equal, while bytes outside ASCII
// keep their case. Names and values are folded here both when stored and when asked for, so plain
// == is enough afterwards.
std::string Folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The zeroed buffer gives an item without text as "", which Add then leaves out of the lookup.
std::string ItemText(NOTEHANDLE note, const std::string& item) {
    char text[256] = {};
    NSFItemGetText(note, item.c_str(), text, sizeof text);
    return text;
}

} // namespace

void CVH_EI_ViewIndex::Clear() {
    m_bOpen = false;
    m_items.clear();
    m_ids.clear();
    m_entries.clear();
    m_byValue.clear();
}

// The number holds no line feed, so the first one ends it and texts of different items cannot
// collide: "srv1" of item 1 becomes "1\nsrv1", of item 0 "0\nsrv1".
std::string CVH_EI_ViewIndex::Key(size_t item, const std::string& folded) {
    return std::to_string(item) + '\n' + folded;
}

// A name that was not given to Load yields m_items.size(), which callers must test before using it
// as an index.
size_t CVH_EI_ViewIndex::ItemIndex(const std::string& item) const {
    std::string folded = Folded(item);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] == folded) {
            return i;
        }
    }
    return m_items.size();
}

STATUS CVH_EI_ViewIndex::Load(DBHANDLE hDb, const char* pszView, const std::vector<std::string>& items) {
    // Emptied first, so a Load that fails leaves a closed index and not the view read before.
    Clear();
    for (const std::string& item : items) {
        m_items.push_back(Folded(item));
    }
    NOTEID viewId = 0;
    STATUS status = NIFFindDesignNote(hDb, pszView, NOTE_CLASS_VIEW, &viewId);
    if (status != NOERROR) {
        return status;
    }
    HCOLLECTION collection = 0;
    status =
        NIFOpenCollection(hDb, hDb, viewId, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR) {
        return status;
    }
    COLLECTIONPOSITION position{};
    WORD signal = 0;
    do {
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        signal = 0;
        status = NIFReadEntries(collection, &position, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 0xFFFFFFFF,
                                READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
        if (status != NOERROR) {
            break;
        }
        // The buffer belongs to the caller: its ids are copied while it is locked, then it is
        // unlocked and freed before the next batch.
        if (buffer != NULLHANDLE) {
            const NOTEID* ids = OSLock(NOTEID, buffer);
            m_ids.insert(m_ids.end(), ids, ids + returned);
            OSUnlockObject(buffer);
            OSMemFree(buffer);
        }
    } while (signal & SIGNAL_MORE_TO_DO);
    NIFCloseCollection(collection);
    if (status != NOERROR) {
        // A view read in part is dropped, so NoteIds does not show half a view.
        m_ids.clear();
        return status;
    }
    // Must come before the loop, because Add returns at once while the index is closed.
    m_bOpen = true;
    for (NOTEID id : std::vector<NOTEID>(m_ids)) {
        NOTEHANDLE note = NULLHANDLE;
        // A document that does not open cannot be matched: it is passed over, as a search would.
        if (NSFNoteOpen(hDb, id, 0, &note) == NOERROR) {
            Add(id, note);
            NSFNoteClose(note);
        }
    }
    return NOERROR;
}

// Extends the entries that Find searches, but not m_ids, so NoteIds keeps what Load read.
void CVH_EI_ViewIndex::Add(NOTEID id, NOTEHANDLE hNote) {
    if (!m_bOpen) {
        return;
    }
    Entry entry{id, {}};
    for (const std::string& item : m_items) {
        entry.texts.push_back(Folded(ItemText(hNote, item)));
    }
    // The place the entry will take once it is pushed below.
    size_t at = m_entries.size();
    for (size_t i = 0; i < entry.texts.size(); ++i) {
        // An empty text gets no key but stays in the entry, so that texts[i] still belongs to
        // m_items[i].
        if (!entry.texts[i].empty()) {
            m_byValue[Key(i, entry.texts[i])].push_back(at);
        }
    }
    m_entries.push_back(std::move(entry));
}

NOTEID CVH_EI_ViewIndex::Find(const Criteria& criteria, const std::unordered_set<NOTEID>& passOver) const {
    if (!m_bOpen || criteria.empty()) {
        return 0;
    }
    std::vector<std::pair<size_t, std::string>> wanted;
    for (const auto& [item, value] : criteria) {
        size_t index = ItemIndex(item);
        // An unknown item or an empty value fails the whole search; dropping that criterion would
        // match too many documents.
        if (index == m_items.size() || value.empty()) {
            return 0;
        }
        wanted.emplace_back(index, Folded(value));
    }
    auto candidates = m_byValue.find(Key(wanted[0].first, wanted[0].second));
    if (candidates == m_byValue.end()) {
        return 0;
    }
    // Places were appended in rising order, so the first that fits is the earliest in the view.
    for (size_t at : candidates->second) {
        const Entry& entry = m_entries[at];
        bool all = passOver.count(entry.id) == 0;
        // Starts at 1 because the key has already settled the first criterion.
        for (size_t i = 1; i < wanted.size() && all; ++i) {
            all = entry.texts[wanted[i].first] == wanted[i].second;
        }
        if (all) {
            return entry.id;
        }
    }
    return 0;
}
