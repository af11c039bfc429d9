// An open note in memory: its header and its ordered items.
#pragma once
#include "db_store.h"
#include "handle_table.h"
#include "item_pool.h"
#include "notesrt/attach.h"
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::store {

class Item {
  public:
    Item(std::string name, WORD flags, std::string value);
    ~Item();
    Item(Item&& other) noexcept;
    Item& operator=(Item&& other) noexcept;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    const std::string& Name() const { return name_; }
    WORD Flags() const { return flags_; }
    WORD Serial() const { return serial_; }
    void SetSerial(WORD serial) { serial_ = serial; }
    DWORD Length() const { return static_cast<DWORD>(value_->size()); }
    WORD Type() const;
    const std::string& Value() const { return *value_; } // type word first
    const ValueBytes& Bytes() const { return value_; }
    void SetValue(std::string value);
    // Where the value lies; stays valid until the value changes or the item goes.
    BLOCKID ValueBlock();

  private:
    void Release();
    std::string name_;
    WORD flags_ = 0;
    WORD serial_ = 0;
    ValueBytes value_;
    MEMHANDLE pool_ = NULLHANDLE;
};

class Database;

// An item as the store holds it; the digest catches a value written in place through its block.
struct SavedItem {
    std::string name;
    WORD flags = 0;
    ValueBytes value;
    size_t digest = 0;
};

// The items of a note as read from or last saved into one database at one sequence.
struct SavedItems {
    const Database* db = nullptr;
    NOTEID id = 0;
    DWORD sequence = 0;
    std::vector<SavedItem> items;
};

// Where an object id was given out: the database file, and the note that owns the object there (0: an
// id reserved for no note yet).  No database for the ids a copy took over from the note it copies.
struct ObjectHome {
    std::shared_ptr<Database> db;
    NOTEID note = 0;
};

// The bytes of an object not saved with its note yet, and where its id is valid.
struct PendingBytes {
    ObjectRef bytes;
    ObjectHome home;
};

class Note {
  public:
    Note() = default;
    ~Note();
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;

    DBHANDLE db = NULLHANDLE;
    NoteRow row;
    DWORD openedSequence = 0;
    std::vector<Item> items;
    // Objects attached since the note was last saved, by id; written with its next update.
    std::map<DWORD, PendingBytes> pendingObjects;
    // The database and note the stored objects of its items belong to: where it was read or last
    // saved, which its database and note id (saved elsewhere, or as a new note) need not be.
    std::shared_ptr<Database> objectsDb;
    NOTEID objectsNote = 0;
    // A copy whose note was deleted meanwhile is stored again under its UNID instead of failing.
    bool restoreDeleted = false;
    // Stored attachment bytes already read while the note is open (small ones only), so that a second
    // pass over the attachments (the scan stamp's digest) reads no object twice; emptied by an update.
    std::map<DWORD, ValueBytes> readObjects;
    size_t readObjectBytes = 0;
    // What the store holds of the items, so that an update writes only those that changed.
    SavedItems saved;
    // Decrypted in memory: its sealed items lie open, so it is never saved.
    bool decrypted = false;
    ENCRYPTION_KEY sealKey{};

    void SetHandle(NOTEHANDLE handle) { handle_ = handle; }
    BLOCKID ItemBlock(const Item& item) const { return BLOCKID{handle_, item.Serial()}; }
    // The index of the item a BLOCKID names, or -1.
    long IndexOf(BLOCKID item) const;
    // The first item of the name at or after index start, or -1.
    long FindName(std::string_view name, size_t start = 0) const;
    // Item serials are 16 bits and never 0, so a note holds at most this many items.
    static constexpr size_t kMaxItems = 0xFFFF;
    bool HasRoomFor(size_t more) const { return items.size() + more <= kMaxItems; }
    // The item added, or nullptr (nothing added) when the note is full.
    Item* Add(Item item);
    void RemoveName(std::string_view name);
    // A runtime memory block handed to the note, freed when the note closes.
    void Adopt(MEMHANDLE block) { adopted_.push_back(block); }
    std::vector<StoredItem> ToStored() const;
    // Takes the items as now stored in database under the note's id and sequence.
    void MarkSaved(const Database* database);
    // Which items the store holds already at their places; nullptr when it may hold others.
    std::unique_ptr<StoredItems> KnownStored(const Database* database) const;

  private:
    NOTEHANDLE handle_ = NULLHANDLE;
    WORD nextSerial_ = 1;
    bool wrapped_ = false;
    std::vector<MEMHANDLE> adopted_;
};

HandleTable<Note>& NoteHandles();
STATUS LookupNote(NOTEHANDLE handle, std::shared_ptr<Note>* retNote);
// Gives every object the items refer to an id of the note in target before it is saved there: the
// ids that are already its own stay, the others are reserved anew with their bytes carried along
// (stored ones read from objectsDb when the note is written: *readFrom then names it).
STATUS BindObjects(Note* note, const std::shared_ptr<Database>& target, std::shared_ptr<Database>* readFrom);
// A new object id in the database for the note, none that its items refer to already.
STATUS ReserveObjectFor(const Note& note, Database& database, WORD type, DWORD* retId);
bool NameEquals(std::string_view a, std::string_view b);
// The FILEOBJECT of an item value (ERR_ITEM_VALUE for any other value), and the value of one.
STATUS FileObjectOf(const std::string& value, FILEOBJECT* file);
std::string FileObjectItemValue(const FILEOBJECT& file, std::string_view name);
// The attachment's bytes as stored (still sealed or compressed), not yet saved or from its database:
// where they lie (large stored ones are read when asked), or all in memory.
STATUS RawAttachmentSource(NOTEHANDLE handle, BLOCKID item, ObjectRef* bytes, FILEOBJECT* file);
STATUS RawAttachmentBytes(NOTEHANDLE handle, BLOCKID item, std::shared_ptr<const std::string>* bytes,
                          FILEOBJECT* file);

} // namespace notesrt::store
