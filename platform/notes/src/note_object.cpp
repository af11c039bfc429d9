// Items of an open note and their value blocks.
#include "note_object.h"
#include "item_value.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <strings.h>

namespace notesrt::store {

// Keeps a note's items in memory, together with the blocks and serials by which callers refer to
// them. An item's bytes are a shared constant string; ValueBlock registers a pool for them on
// first request, and Release withdraws it when the value changes or the item goes. Note numbers
// each added item, so a BLOCKID finds it again wherever it has moved in the vector. MarkSaved
// records the items as stored, and KnownStored compares the present ones with that record.
Item::Item(std::string name, WORD flags, std::string value)
    : name_(std::move(name)), flags_(flags), value_(std::make_shared<const std::string>(std::move(value))) {}

Item::~Item() {
    Release();
}

Item::Item(Item&& other) noexcept
    : name_(std::move(other.name_)), flags_(other.flags_), serial_(other.serial_),
      value_(std::move(other.value_)), pool_(other.pool_) {
    // The pool now belongs to the new item; left set here, the source's destructor would remove
    // it. Blocks handed out thus outlast a reallocation of the items vector.
    other.pool_ = NULLHANDLE;
}

Item& Item::operator=(Item&& other) noexcept {
    if (this != &other) {
        // Removes the pool of the value being overwritten, which pool_ would otherwise lose track
        // of.
        Release();
        name_ = std::move(other.name_);
        flags_ = other.flags_;
        serial_ = other.serial_;
        value_ = std::move(other.value_);
        pool_ = other.pool_;
        other.pool_ = NULLHANDLE;
    }
    return *this;
}

void Item::Release() {
    if (pool_ != NULLHANDLE) {
        RemoveValuePool(pool_);
        pool_ = NULLHANDLE;
    }
}

WORD Item::Type() const {
    return ValueType(*value_);
}

void Item::SetValue(std::string value) {
    // Blocks of the old value end here; the next ValueBlock registers a pool for the new one.
    Release();
    value_ = std::make_shared<const std::string>(std::move(value));
}

BLOCKID Item::ValueBlock() {
    if (pool_ == NULLHANDLE) {
        pool_ = AddValuePool(value_);
    }
    return BLOCKID{pool_, 0};
}

Note::~Note() {
    for (MEMHANDLE block : adopted_) {
        OSMemFree(block);
    }
}

long Note::IndexOf(BLOCKID item) const {
    // A BLOCKID of another note, or one with the serial 0 that no added item has, names nothing
    // here.
    if (item.pool != handle_ || item.block == 0) {
        return -1;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].Serial() == item.block) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long Note::FindName(std::string_view name, size_t start) const {
    for (size_t i = start; i < items.size(); ++i) {
        if (NameEquals(items[i].Name(), name)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

Item* Note::Add(Item item) {
    // Every serial in use: no search could end.
    if (!HasRoomFor(1))
        return nullptr;
    // Serials name items in BLOCKIDs; after the 16-bit counter wraps, one still in use is skipped.
    for (;;) {
        // Until the first wrap serials are unique without a search. After 65535 the counter
        // becomes 0, is set to 1, and later additions look through the items.
        WORD serial = nextSerial_++;
        if (nextSerial_ == 0) {
            nextSerial_ = 1;
            wrapped_ = true;
        }
        if (!wrapped_ || std::none_of(items.begin(), items.end(),
                                      [&](const Item& other) { return other.Serial() == serial; })) {
            item.SetSerial(serial);
            break;
        }
    }
    // May reallocate, so pointers returned by earlier calls do not last; BLOCKIDs do.
    items.push_back(std::move(item));
    return &items.back();
}

void Note::RemoveName(std::string_view name) {
    std::erase_if(items, [&](const Item& item) { return NameEquals(item.Name(), name); });
}

std::vector<StoredItem> Note::ToStored() const {
    std::vector<StoredItem> stored;
    stored.reserve(items.size());
    for (const Item& item : items) {
        stored.push_back(StoredItem{item.Name(), item.Flags(), item.Value()});
    }
    return stored;
}

namespace {
size_t Digest(const std::string& value) {
    return std::hash<std::string_view>{}(value);
}
} // namespace

void Note::MarkSaved(const Database* database) {
    saved.db = database;
    saved.id = row.id;
    saved.sequence = row.oid.Sequence;
    saved.items.clear();
    saved.items.reserve(items.size());
    for (const Item& item : items) {
        // Shares the value's bytes instead of copying them and takes their digest as of now.
        saved.items.push_back(SavedItem{item.Name(), item.Flags(), item.Bytes(), Digest(item.Value())});
    }
}

std::unique_ptr<StoredItems> Note::KnownStored(const Database* database) const {
    if (saved.db == nullptr || saved.db != database || saved.id != row.id || saved.id == 0 ||
        saved.sequence != openedSequence) {
        return nullptr;
    }
    auto known = std::make_unique<StoredItems>();
    known->storedCount = saved.items.size();
    known->same.resize(items.size(), false);
    // Compared by position: with A, B, C stored and A removed, B is held against A and C against
    // B, so neither counts as the same. Items past the stored ones stay false.
    for (size_t i = 0; i < items.size() && i < saved.items.size(); ++i) {
        const SavedItem& was = saved.items[i];
        const Item& item = items[i];
        known->same[i] = item.Name() == was.name && item.Flags() == was.flags &&
                         (item.Bytes() == was.value || item.Value() == *was.value) &&
                         Digest(item.Value()) == was.digest;
    }
    return known;
}

HandleTable<Note>& NoteHandles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable<Note>& table = *new HandleTable<Note>(0x02000000);
    return table;
}

STATUS LookupNote(NOTEHANDLE handle, std::shared_ptr<Note>* retNote) {
    *retNote = NoteHandles().Get(handle);
    return *retNote != nullptr ? NOERROR : ERR_NOTE_NOT_OPEN;
}

bool NameEquals(std::string_view a, std::string_view b) {
    // The lengths must agree first, since strncasecmp reads that many characters from both views.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace notesrt::store
