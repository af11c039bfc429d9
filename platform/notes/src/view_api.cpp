// Views: design notes by name, collections opened from a view note, entry reads and key lookup.
#include "db_database.h"
#include "item_value.h"
#include "note_object.h"
#include "search_scan.h"
#include "view_collection.h"
#include "view_columns.h"
#include "notesrt/nif.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include <cstring>
#include <strings.h>

using namespace notesrt::store;

namespace {

// Finds design notes by title, turns a view note into an in-memory collection, and serves reads
// and key lookups from it. Opening reads the view's definition from one database and selects
// documents from the other, then sorts their column texts into a Collection kept under a handle.
// Reads and lookups work on that Collection alone and do not go back to the database, so documents
// changed after the open do not show up. A lookup yields a position from which a read can start.
constexpr DWORD kAllEntries = 0xFFFFFFFF;
constexpr DWORD kIdsPerBuffer = NIF_IDS_PER_BUFFER;
static_assert(kIdsPerBuffer * sizeof(NOTEID) <= 0xFFFF); // a read's buffer length is 16-bit

// Cuts the titles at each '|' and trims spaces, so "By Date | ByDate" answers to both "By Date"
// and "ByDate". With no further '|' the end is the text's size, which puts start one past it and
// ends the loop.
bool HasName(std::string_view titles, std::string_view name) {
    size_t start = 0;
    while (start <= titles.size()) {
        size_t end = titles.find('|', start);
        if (end == std::string_view::npos) {
            end = titles.size();
        }
        std::string_view title = titles.substr(start, end - start);
        while (!title.empty() && title.front() == ' ') {
            title.remove_prefix(1);
        }
        while (!title.empty() && title.back() == ' ') {
            title.remove_suffix(1);
        }
        if (NameEquals(title, name)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Only the first item of that name counts. A missing item, a value that is not text and an empty
// list all come back as an empty string, so callers cannot tell them apart.
std::string FirstText(const std::vector<StoredItem>& items, const char* name) {
    for (const StoredItem& item : items) {
        std::vector<std::string_view> entries;
        if (NameEquals(item.name, name)) {
            // A formula item holds its text after the type word like a text item.
            if (ValueType(item.value) == TYPE_FORMULA) {
                return item.value.substr(2);
            }
            return TextEntries(item.value, &entries) && !entries.empty() ? std::string(entries.front()) : "";
        }
    }
    return {};
}

// Fills row as well as view, because NIFOpenCollection later takes the view's UNID from it.
STATUS ReadDefinition(Database& db, NOTEID viewNoteID, ViewDefinition* view, NoteRow* row) {
    std::vector<StoredItem> items;
    std::lock_guard lock(db.Mutex());
    if (STATUS status = ReadNote(db.Conn(), viewNoteID, nullptr, row, &items); status != NOERROR) {
        return status;
    }
    if ((row->noteClass & NOTE_CLASS_VIEW) == 0) {
        return ERR_INVALID_NOTE;
    }
    view->formula = FirstText(items, VIEW_FORMULA_ITEM);
    const std::string categorized = FirstText(items, VIEW_CATEGORIZED_ITEM);
    // A missing or empty item and the text "0" mean not categorised; any other text, such as "1",
    // turns categories on.
    view->categorized = !categorized.empty() && categorized != "0";
    for (const StoredItem& item : items) {
        std::vector<std::string_view> entries;
        if (NameEquals(item.name, VIEW_SORT_COLUMNS_ITEM) && TextEntries(item.value, &entries)) {
            view->sortColumns.assign(entries.begin(), entries.end());
            break;
        }
    }
    return NOERROR;
}

// The keys of a find-by-key table: each item a text value.
STATUS ParseKeys(const void* keyTable, std::vector<std::string>* keys) {
    if (keyTable == nullptr) {
        return ERR_BAD_PARAM;
    }
    const char* base = static_cast<const char*>(keyTable);
    ITEM_TABLE table;
    std::memcpy(&table, base, sizeof table);
    // The item records follow the table header, and after them come each item's name and value
    // back to back. The offset starts behind the last record and walks through those bytes.
    size_t offset = sizeof table + static_cast<size_t>(table.Items) * sizeof(ITEM);
    if (table.Items == 0 || offset > table.Length) {
        return ERR_BAD_PARAM;
    }
    for (WORD i = 0; i < table.Items; ++i) {
        ITEM item;
        std::memcpy(&item, base + sizeof table + i * sizeof(ITEM), sizeof item);
        offset += item.NameLength;
        // The name is skipped unread. The value must end within the table's Length and hold at
        // least the two-byte type word before its type is looked at.
        if (offset + item.ValueLength > table.Length || item.ValueLength < 2) {
            return ERR_BAD_PARAM;
        }
        std::string_view value(base + offset, item.ValueLength);
        if (ValueType(value) != TYPE_TEXT) {
            return ERR_BAD_PARAM; // only text keys are compared
        }
        keys->emplace_back(value.substr(2));
        offset += item.ValueLength;
    }
    return NOERROR;
}

// One entry of a read as the mask asks: its note id, then its column texts as a value table.  A
// table past 64 KiB is left to the caller's limit check (its Length would not hold it).
void AppendEntry(const ViewEntry& entry, DWORD mask, std::string* out) {
    if (mask & READ_MASK_NOTEID) {
        out->append(reinterpret_cast<const char*>(&entry.id), sizeof entry.id);
    }
    if ((mask & READ_MASK_SUMMARYVALUES) == 0) {
        return;
    }
    // Counts the header, one length word per value, and each value's type word and text. Texts
    // "Ann" and "Bo" give 4 + 2 * 2 + (2 + 3) + (2 + 2) = 17 bytes.
    size_t length = sizeof(ITEM_VALUE_TABLE) + entry.keys.size() * sizeof(WORD);
    for (const std::string& key : entry.keys) {
        length += sizeof(WORD) + key.size();
    }
    if (length > NIF_BUFFER_LIMIT || entry.keys.size() > MAXWORD) {
        // The padding only makes the output exceed the limit; NIFReadEntries sees that and cuts it
        // off again, so these zeros do not reach its caller.
        out->append(length, '\0');
        return;
    }
    const ITEM_VALUE_TABLE table{static_cast<WORD>(length), static_cast<WORD>(entry.keys.size())};
    out->append(reinterpret_cast<const char*>(&table), sizeof table);
    for (const std::string& key : entry.keys) {
        const WORD valueLength = static_cast<WORD>(sizeof(WORD) + key.size());
        out->append(reinterpret_cast<const char*>(&valueLength), sizeof valueLength);
    }
    const WORD type = TYPE_TEXT;
    for (const std::string& key : entry.keys) {
        out->append(reinterpret_cast<const char*>(&type), sizeof type);
        out->append(key);
    }
}

} // namespace

STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID) {
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    if (name == nullptr || retNoteID == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retNoteID = 0;
    std::vector<Selected> notes;
    int64_t until = 0;
    {
        std::lock_guard lock(database->Mutex());
        if (STATUS status = SelectNotes(database->Conn(), Selection{}, noteClass & NOTE_CLASS_ALL, INT64_MIN,
                                        {VIEW_TITLE_ITEM}, &notes, &until);
            status != NOERROR) {
            return status;
        }
    }
    for (const Selected& note : notes) {
        // The title is the one item asked for, so it is the front column. The first match wins, in
        // the order SelectNotes gave.
        if (HasName(note.columns.front(), name)) {
            *retNoteID = note.match.ID.NoteID;
            return NOERROR;
        }
    }
    return ERR_NOT_FOUND;
}

// Builds the whole collection before handing out a handle: definition, selection, column texts,
// sort. *retCollection is written last, so once cleared it stays 0 on every failure.
STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewNoteID, WORD /*openFlags*/,
                         DHANDLE /*unreadList*/, HCOLLECTION* retCollection, NOTEHANDLE* retViewNote,
                         UNID* retViewUNID, DHANDLE* retCollapsedList, DHANDLE* retSelectedList) {
    if (retCollection == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retCollection = 0;
    for (DHANDLE* list : {retCollapsedList, retSelectedList}) {
        if (list != nullptr) {
            *list = NULLHANDLE;
        }
    }
    std::shared_ptr<Database> views, data;
    if (STATUS status = LookupDatabase(viewDb, &views); status != NOERROR) {
        return status;
    }
    if (STATUS status = LookupDatabase(dataDb, &data); status != NOERROR) {
        return status;
    }
    ViewDefinition view;
    NoteRow row;
    if (STATUS status = ReadDefinition(*views, viewNoteID, &view, &row); status != NOERROR) {
        return status;
    }
    Selection selection;
    CompileError error;
    if (!view.formula.empty() && !ParseSelection(view.formula, &selection, &error)) {
        return ERR_FORMULA_COMPILATION; // the view's own selection cannot be run
    }
    std::vector<Selected> selected;
    int64_t until = 0;
    const std::vector<SortColumn> columns = ParseSortColumns(view.sortColumns);
    const std::vector<std::string> items = ColumnItems(columns);
    {
        // ReadDefinition has already released its lock, so the two databases are not locked
        // together here, even when both handles name the same one.
        std::lock_guard lock(data->Mutex());
        if (STATUS status = SelectNotes(data->Conn(), selection, NOTE_CLASS_DOCUMENT, INT64_MIN, items,
                                        &selected, &until);
            status != NOERROR) {
            return status;
        }
    }
    std::vector<ViewEntry> entries;
    entries.reserve(selected.size());
    for (Selected& s : selected) {
        // ColumnTexts pairs items with s.columns by index, so items must be the very list given to
        // SelectNotes.
        entries.push_back(ViewEntry{s.match.ID.NoteID, ColumnTexts(columns, items, s.columns)});
    }
    HCOLLECTION handle = static_cast<HCOLLECTION>(
        CollectionHandles().Add(std::make_shared<Collection>(std::move(entries), view.categorized)));
    if (handle == 0) {
        return ERR_MEMORY; // every collection handle is in use
    }
    if (retViewNote != nullptr) {
        if (STATUS status = NSFNoteOpen(viewDb, viewNoteID, 0, retViewNote); status != NOERROR) {
            // The collection is already in the handle table, so it must be taken out again; the
            // caller never learns the handle and could not close it.
            CollectionHandles().Remove(handle);
            return status;
        }
    }
    if (retViewUNID != nullptr) {
        *retViewUNID = UNID{row.oid.File, row.oid.Note};
    }
    *retCollection = handle;
    return NOERROR;
}

// A read or lookup already running on another thread keeps its own shared pointer, so the
// collection lives until that call ends.
STATUS NIFCloseCollection(HCOLLECTION collection) {
    return CollectionHandles().Remove(collection) != nullptr ? NOERROR : ERR_BAD_HANDLE;
}

// Moves the position, copies out whole entries, and leaves the position on the last entry
// returned. From position 0 with NAVIGATE_NEXT, a skip of 1 and a count of 3 in a view of 10, it
// returns entries 1 to 3 and sets 3; the same call again starts at 4. Error returns leave the
// position as it was.
STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      MEMHANDLE* retBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags) {
    std::shared_ptr<Collection> c = CollectionHandles().Get(collection);
    if (c == nullptr) {
        return ERR_BAD_HANDLE;
    }
    constexpr DWORD kKnownMasks = READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES;
    if (position == nullptr || retBuffer == nullptr || returnMask == 0 || (returnMask & ~kKnownMasks) != 0 ||
        (skipNavigator != NAVIGATE_CURRENT && skipNavigator != NAVIGATE_NEXT) ||
        returnNavigator != NAVIGATE_NEXT) {
        return ERR_BAD_PARAM;
    }
    *retBuffer = NULLHANDLE;
    const auto& entries = c->Entries();
    const size_t total = entries.size();
    // Clamping to one past the last entry keeps total + 1 - at from going below zero. With 5
    // entries and position 4, a skip of 10 moves only 2, to 6, where nothing is available.
    size_t at = std::min<size_t>(position->Tumbler[0], total + 1); // 1-based; 0 before the first
    size_t skipped = 0;
    if (skipNavigator == NAVIGATE_NEXT) {
        skipped = std::min<size_t>(skipCount, total + 1 - at);
        at += skipped;
    }
    // Position 0 with no skip still reads from entry 1, and this step is not counted as skipped.
    if (at == 0) {
        at = 1; // reading starts at the first entry
    }
    size_t available = at <= total ? total - at + 1 : 0;
    size_t wanted = returnCount == kAllEntries ? available : std::min<size_t>(returnCount, available);
    std::string bytes;
    size_t count = 0;
    while (count < wanted && count < kIdsPerBuffer) {
        const size_t before = bytes.size();
        AppendEntry(entries[at - 1 + count], returnMask, &bytes);
        if (bytes.size() > NIF_BUFFER_LIMIT) {
            // Takes the entry that did not fit back out, so the buffer ends on an entry boundary
            // and the next read can return it.
            bytes.resize(before);
            if (count == 0) {
                // Returning zero entries with more to do would make a caller loop on the same
                // entry.
                return ERR_BUFFER_TOO_SMALL; // this entry's columns alone are more than one read holds
            }
            break;
        }
        ++count;
    }
    // Set only when a buffer limit cut the read short. A returnCount of 3 met in full gives no
    // signal even if more entries follow.
    WORD signal = count < wanted ? SIGNAL_MORE_TO_DO : 0;
    if (count > 0) {
        MEMHANDLE block = NULLHANDLE;
        if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(bytes.size()), &block); status != NOERROR) {
            return status;
        }
        char* out = OSLock(char, block);
        if (out == nullptr) {
            OSMemFree(block);
            return ERR_MEMORY;
        }
        std::memcpy(out, bytes.data(), bytes.size());
        OSUnlock(block);
        *retBuffer = block;
        at += count - 1;
    }
    position->Level = 0;
    position->Tumbler[0] = static_cast<DWORD>(at);
    if (retBufferLength != nullptr) {
        *retBufferLength = static_cast<WORD>(bytes.size());
    }
    if (retNumEntriesSkipped != nullptr) {
        *retNumEntriesSkipped = static_cast<DWORD>(skipped);
    }
    if (retNumEntriesReturned != nullptr) {
        *retNumEntriesReturned = static_cast<DWORD>(count);
    }
    if (retSignalFlags != nullptr) {
        *retSignalFlags = signal;
    }
    return NOERROR;
}

// The first key is compared with the first column, the second with the second, and so on; fewer
// keys than columns are allowed.
STATUS NIFFindByKey(HCOLLECTION collection, const void* keyTable, WORD findFlags,
                    COLLECTIONPOSITION* retPosition, DWORD* retNumMatches) {
    std::shared_ptr<Collection> c = CollectionHandles().Get(collection);
    if (c == nullptr) {
        return ERR_BAD_HANDLE;
    }
    std::vector<std::string> keys;
    if (STATUS status = ParseKeys(keyTable, &keys); status != NOERROR) {
        return status;
    }
    size_t first = 0, count = 0;
    if (!c->Find(keys, (findFlags & FIND_CASE_INSENSITIVE) != 0, &first, &count)) {
        return ERR_NOT_FOUND;
    }
    if (retPosition != nullptr) {
        *retPosition = COLLECTIONPOSITION{};
        // Find counts from 0 and positions from 1, so a read with NAVIGATE_CURRENT begins at the
        // first match. Category entries count too: a document right behind the first category has
        // index 1 and position 2.
        retPosition->Tumbler[0] = static_cast<DWORD>(first + 1);
    }
    if (retNumMatches != nullptr) {
        *retNumMatches = static_cast<DWORD>(count);
    }
    return NOERROR;
}
