// Name lookups in the directory.  The result block: a header, then one name record per namespace and
// name, each followed by its match records; a match holds, per item asked for, its text values.
#include "notesrt/lookup.h"

#include "db_path.h"
#include "view_collection.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace notesrt::store;

namespace {

// Looks names up in views of the local names.nsf and packs the answers into one memory block that
// callers then step through. NAMELookup builds the bytes in a string: LookupIn opens each view,
// AppendName adds a name's record and AppendMatch the record of each document found. A record
// starts with its own size, nested records included, so a reader reaches the next one by adding
// that size. The NAMELocate functions return pointers into the block, which the caller must keep
// locked while using them.
constexpr DWORD kLookupMagic = 0x314B4C4E; // "NLK1"

#pragma pack(push, 1)
// Packing matters to writer and readers alike: this header takes 10 bytes and the two record types
// 6 each, with no padding, and a record may start at an odd offset.
struct LookupHeader {
    DWORD magic;
    DWORD size; // the whole block
    WORD nameCount;
};
struct NameRecord {
    DWORD size; // this record and its matches
    WORD matchCount;
};
// One item with the single value "abc" makes a match of 6 + 2 + 2 + 3 = 13 bytes. Its name record
// is then 6 + 13 = 19 bytes, and a block holding just that name 29.
struct MatchRecord {
    DWORD size; // this record and its items
    WORD itemCount;
};
// Per item: WORD value count, then per value WORD length and the bytes.
#pragma pack(pop)

std::vector<std::string> SplitTexts(const char* run, WORD count) {
    // The texts lie end to end, each with its ending zero, and count alone says where they stop.
    // With a count of 0 the pointer is not read, so it may be null.
    std::vector<std::string> texts;
    for (WORD i = 0; i < count; ++i) {
        texts.emplace_back(run);
        run += texts.back().size() + 1;
    }
    return texts;
}

void Put(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}
// Stored in the machine's own byte order and without alignment, which is why the readers copy
// words out with memcpy.
void PutWord(std::string& out, WORD w) {
    Put(out, &w, sizeof w);
}

// The match record of one document: the text values of each item asked for.
STATUS AppendMatch(DBHANDLE db, NOTEID id, const std::vector<std::string>& items, std::string& out) {
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS status = NSFNoteOpen(db, id, 0, &note); status != NOERROR) {
        return status;
    }
    // Leaves room for the head, which is filled in once the size is known. The record is built
    // apart from out, so a failed open adds nothing there.
    std::string record(sizeof(MatchRecord), '\0');
    for (const std::string& item : items) {
        const WORD count = NSFItemGetTextListEntries(note, item.c_str());
        // Written even when the item has no texts, so an item's place in the record stays its
        // place in the list asked for.
        PutWord(record, count);
        std::vector<char> value(MAXWORD);
        for (WORD i = 0; i < count; ++i) {
            const WORD length = NSFItemGetTextListEntry(note, item.c_str(), i, value.data(), MAXWORD);
            PutWord(record, length);
            Put(record, value.data(), length);
        }
    }
    NSFNoteClose(note);
    MatchRecord head{static_cast<DWORD>(record.size()), static_cast<WORD>(items.size())};
    std::memcpy(record.data(), &head, sizeof head);
    out += record;
    return NOERROR;
}

// Adds one name's record with a match for each view entry found. A name that is not found still
// gets a record, with a match count of 0, so records can be paired with the names by position.
STATUS AppendName(DBHANDLE db, const Collection& view, const std::string& name,
                  const std::vector<std::string>& items, std::string& out) {
    std::string record(sizeof(NameRecord), '\0');
    size_t first = 0, count = 0;
    if (!view.Find({name}, true, &first, &count)) {
        count = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (STATUS status = AppendMatch(db, view.Entries()[first + i].id, items, record); status != NOERROR) {
            return status;
        }
    }
    NameRecord head{static_cast<DWORD>(record.size()), static_cast<WORD>(count)};
    std::memcpy(record.data(), &head, sizeof head);
    out += record;
    return NOERROR;
}

// The namespace is the outer loop: with 2 namespaces and 3 names, records 1 to 3 come from the
// first view and record 4 is the first name in the second. The first error ends the whole lookup.
STATUS LookupIn(DBHANDLE db, const std::vector<std::string>& spaces, const std::vector<std::string>& names,
                const std::vector<std::string>& items, std::string& out) {
    for (const std::string& space : spaces) {
        NOTEID viewId = 0;
        if (STATUS status = NIFFindDesignNote(db, space.c_str(), NOTE_CLASS_VIEW, &viewId);
            status != NOERROR) {
            return status;
        }
        HCOLLECTION handle = 0;
        if (STATUS status =
                NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &handle, nullptr, nullptr, nullptr, nullptr);
            status != NOERROR) {
            return status;
        }
        std::shared_ptr<Collection> view = CollectionHandles().Get(handle);
        STATUS status = view != nullptr ? NOERROR : ERR_BAD_HANDLE;
        // An error ends the loop rather than returning from it, so the collection is closed below
        // in either case.
        for (size_t i = 0; status == NOERROR && i < names.size(); ++i) {
            status = AppendName(db, *view, names[i], items, out);
        }
        NIFCloseCollection(handle);
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

// The record at offset of a block of size bytes, when its size word fits inside the limit.
template <typename Record> Record* RecordAt(BYTE* base, size_t offset, size_t limit) {
    // This is also how a walk ends: in a 29-byte block, the step past a name of 19 bytes at offset
    // 10 gives 29, where no further record fits. The size must cover at least the record's own
    // head, or adding it might not move the walk forward.
    if (offset + sizeof(Record) > limit) {
        return nullptr;
    }
    auto* record = reinterpret_cast<Record*>(base + offset);
    return record->size >= sizeof(Record) && offset + record->size <= limit ? record : nullptr;
}

} // namespace

// Answers for the local server only. The output handle stays NULLHANDLE until the block is
// complete; after that the caller owns the block and frees it.
STATUS NAMELookup(const char* serverName, WORD /*flags*/, WORD numNameSpaces, const char* nameSpaces,
                  WORD numNames, const char* names, WORD numItems, const char* items, MEMHANDLE* rethBuffer) {
    if (rethBuffer == nullptr || (numNameSpaces > 0 && nameSpaces == nullptr) ||
        (numNames > 0 && names == nullptr) || (numItems > 0 && items == nullptr)) {
        return ERR_BAD_PARAM;
    }
    *rethBuffer = NULLHANDLE;
    if (serverName != nullptr && !IsLocalServer(serverName)) {
        return ERR_SERVER_NOT_LOCAL;
    }
    const auto spaces = SplitTexts(nameSpaces, numNameSpaces);
    const auto keys = SplitTexts(names, numNames);
    const auto itemNames = SplitTexts(items, numItems);

    DBHANDLE db = NULLHANDLE;
    if (STATUS status = NSFDbOpen("names.nsf", &db); status != NOERROR) {
        return status;
    }
    std::string out(sizeof(LookupHeader), '\0');
    STATUS status = LookupIn(db, spaces, keys, itemNames, out);
    // Closed before the status is looked at, so a failed lookup does not leave the database open.
    NSFDbClose(db);
    if (status != NOERROR) {
        return status;
    }
    LookupHeader head{kLookupMagic, static_cast<DWORD>(out.size()),
                      static_cast<WORD>(spaces.size() * keys.size())};
    // Fills the room left at the front, now that the total size is known.
    std::memcpy(out.data(), &head, sizeof head);
    MEMHANDLE block = NULLHANDLE;
    if (status = OSMemAlloc(0, static_cast<DWORD>(out.size()), &block); status != NOERROR) {
        return status;
    }
    void* p = OSLockObject(block);
    if (p == nullptr) {
        OSMemFree(block);
        return ERR_MEMORY;
    }
    std::memcpy(p, out.data(), out.size());
    OSUnlockObject(block);
    *rethBuffer = block;
    return NOERROR;
}

// Returns the first name record when pName is null, else the one after pName, and null after the
// last. pName must come from an earlier call on the same block, still locked at the same address.
void* NAMELocateNextName(void* pLookup, void* pName, WORD* retNumMatches) {
    if (retNumMatches != nullptr) {
        *retNumMatches = 0;
    }
    auto* base = static_cast<BYTE*>(pLookup);
    if (base == nullptr || reinterpret_cast<LookupHeader*>(base)->magic != kLookupMagic) {
        return nullptr;
    }
    const size_t limit = reinterpret_cast<LookupHeader*>(base)->size;
    size_t offset = sizeof(LookupHeader);
    if (pName != nullptr) {
        offset = static_cast<size_t>(static_cast<BYTE*>(pName) - base);
        NameRecord* current = RecordAt<NameRecord>(base, offset, limit);
        if (current == nullptr) {
            return nullptr;
        }
        // The size covers the name's matches too, so this steps over all of them.
        offset += current->size;
    }
    NameRecord* next = RecordAt<NameRecord>(base, offset, limit);
    if (next != nullptr && retNumMatches != nullptr) {
        *retNumMatches = next->matchCount;
    }
    return next;
}

// Steps through the matches of one name in the same way: a null pMatch asks for the first.
void* NAMELocateNextMatch(void* pLookup, void* pName, void* pMatch) {
    auto* base = static_cast<BYTE*>(pLookup);
    if (base == nullptr || pName == nullptr || reinterpret_cast<LookupHeader*>(base)->magic != kLookupMagic) {
        return nullptr;
    }
    const size_t nameOffset = static_cast<size_t>(static_cast<BYTE*>(pName) - base);
    NameRecord* name = RecordAt<NameRecord>(base, nameOffset, reinterpret_cast<LookupHeader*>(base)->size);
    if (name == nullptr) {
        return nullptr;
    }
    // The limit is the end of this name, not of the block, so the walk stops there instead of
    // reading the next name as a match. For a name of 19 bytes at offset 10, the limit is 29 and
    // the first match starts at 16.
    const size_t limit = nameOffset + name->size;
    size_t offset = nameOffset + sizeof(NameRecord);
    if (pMatch != nullptr) {
        offset = static_cast<size_t>(static_cast<BYTE*>(pMatch) - base);
        MatchRecord* current = RecordAt<MatchRecord>(base, offset, limit);
        if (current == nullptr) {
            return nullptr;
        }
        offset += current->size;
    }
    return RecordAt<MatchRecord>(base, offset, limit);
}

// Copies one value of one item as zero-ended text; items and members count from 0. Values have no
// index, so it walks from the first item each time. An item number out of range gives
// ERR_BAD_PARAM, a member past the last ERR_NO_MORE_MEMBERS.
STATUS NAMEGetTextItem(void* pMatch, WORD itemNumber, WORD member, char* buffer, WORD bufferLength) {
    if (pMatch == nullptr || buffer == nullptr || bufferLength == 0) {
        return ERR_BAD_PARAM;
    }
    buffer[0] = '\0';
    auto* match = static_cast<MatchRecord*>(pMatch);
    if (itemNumber >= match->itemCount) {
        return ERR_BAD_PARAM;
    }
    const BYTE* p = static_cast<const BYTE*>(pMatch) + sizeof(MatchRecord);
    const BYTE* end = static_cast<const BYTE*>(pMatch) + match->size;
    // Reads the next word and moves on, or returns false when fewer than two bytes are left in the
    // match.
    auto word = [&](WORD* w) {
        if (end - p < static_cast<ptrdiff_t>(sizeof *w)) {
            return false;
        }
        std::memcpy(w, p, sizeof *w);
        p += sizeof *w;
        return true;
    };
    // Needs no end test: itemNumber is below itemCount, so the loop returns at that item, or
    // earlier if the record runs out.
    for (WORD item = 0;; ++item) {
        WORD count = 0;
        if (!word(&count)) {
            return ERR_BAD_PARAM;
        }
        for (WORD value = 0; value < count; ++value) {
            WORD length = 0;
            if (!word(&length) || end - p < length) {
                return ERR_BAD_PARAM;
            }
            if (item == itemNumber && value == member) {
                // A long value is cut and still returns NOERROR: "Smith" with a bufferLength of 4
                // comes back as "Smi".
                const WORD kept = std::min<WORD>(length, bufferLength - 1);
                std::memcpy(buffer, p, kept);
                buffer[kept] = '\0';
                return NOERROR;
            }
            p += length;
        }
        if (item == itemNumber) {
            return ERR_NO_MORE_MEMBERS;
        }
    }
}

// Points at the bytes of the item's first value inside the block instead of copying them. No
// ending zero is stored, so the caller must go by retSize.
void* NAMELocateItem2(void* pMatch, WORD itemNumber, WORD* retDataType, WORD* retSize) {
    if (retDataType != nullptr) {
        *retDataType = 0;
    }
    if (retSize != nullptr) {
        *retSize = 0;
    }
    auto* match = static_cast<MatchRecord*>(pMatch);
    if (match == nullptr || itemNumber >= match->itemCount) {
        return nullptr;
    }
    BYTE* p = static_cast<BYTE*>(pMatch) + sizeof(MatchRecord);
    BYTE* end = static_cast<BYTE*>(pMatch) + match->size;
    auto word = [&](WORD* w) {
        if (end - p < static_cast<ptrdiff_t>(sizeof *w)) {
            return false;
        }
        std::memcpy(w, p, sizeof *w);
        p += sizeof *w;
        return true;
    };
    for (WORD item = 0; item <= itemNumber; ++item) {
        WORD count = 0;
        if (!word(&count)) {
            return nullptr;
        }
        for (WORD value = 0; value < count; ++value) {
            WORD length = 0;
            if (!word(&length) || end - p < length) {
                return nullptr;
            }
            if (item == itemNumber) {
                if (retDataType != nullptr) {
                    *retDataType = TYPE_TEXT;
                }
                if (retSize != nullptr) {
                    *retSize = length;
                }
                return p;
            }
            p += length;
        }
    }
    // Reached when the item exists but has no values; type and size are still 0 then.
    return nullptr;
}
