// Items of an open note: the walk with BLOCKIDs, append and delete, and the typed get and set calls.
#include "item_value.h"
#include "note_object.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include <algorithm>
#include <cstring>

using namespace notesrt::store;

namespace {

// A null name gives an empty view, which ValidName refuses. A length of 0 means the name is
// NUL-terminated, so a caller cannot pass an explicitly empty name by its length.
std::string_view NameOf(const char* name, WORD length) {
    if (name == nullptr) {
        return {};
    }
    return length == 0 ? std::string_view(name) : std::string_view(name, length);
}

// Unlike NameOf, a length of 0 here is a real empty text, and MAXWORD is the mark for a
// NUL-terminated one. Such a text may run past 65535 bytes, which is why the text-list calls check
// the size of the result again.
std::string_view TextOf(const char* text, WORD length) {
    if (text == nullptr) {
        return {};
    }
    return length == MAXWORD ? std::string_view(text) : std::string_view(text, length);
}

// The limit is on bytes, not characters. Nothing here looks at which characters a name holds.
bool ValidName(std::string_view name) {
    return !name.empty() && name.size() <= MAXITEMNAME;
}

// Shared tail of the info, walk and query calls. A negative index, which is how the lookups say
// "none", becomes ERR_ITEM_NOT_FOUND and leaves the outputs untouched; otherwise the index must be
// within note.items. Each output is optional, and a block ID is asked of the item or note only
// when the caller wants it.
STATUS Report(Note& note, long index, BLOCKID* retItem, WORD* retDataType, BLOCKID* retValue,
              DWORD* retValueLength) {
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    Item& item = note.items[static_cast<size_t>(index)];
    if (retValue != nullptr) {
        *retValue = item.ValueBlock();
    }
    if (retItem != nullptr) {
        *retItem = note.ItemBlock(item);
    }
    if (retDataType != nullptr) {
        *retDataType = item.Type();
    }
    if (retValueLength != nullptr) {
        *retValueLength = item.Length();
    }
    return NOERROR;
}

// The note of a handle and a valid item name, for the calls that take both.
STATUS NoteAndName(NOTEHANDLE handle, const char* name, std::shared_ptr<Note>* note) {
    // The handle is checked before the name, so a bad handle is reported even when the name is bad
    // too.
    if (STATUS status = LookupNote(handle, note); status != NOERROR) {
        return status;
    }
    return name != nullptr && ValidName(name) ? NOERROR : ERR_ITEM_NAME;
}

// Common path of the typed set calls. The new item takes the flags given here, so flags of the
// item it replaces are lost. The value is stored unchecked: callers must pass a complete one, type
// word included, as MakeValue and TextListValue build it.
STATUS Replace(NOTEHANDLE handle, const char* name, WORD flags, std::string value) {
    std::shared_ptr<Note> note;
    if (STATUS status = NoteAndName(handle, name, &note); status != NOERROR) {
        return status;
    }
    // Room matters only for a new name, since replacing frees a place first. The check must come
    // before RemoveName: once the old item is gone, a refusal would have lost its value.
    if (note->FindName(name) < 0 && !note->HasRoomFor(1)) {
        return ERR_NOTE_ITEMS_FULL;
    }
    note->RemoveName(name);
    note->Add(Item(name, flags, std::move(value)));
    return NOERROR;
}

// The value of the first item of the name, or nothing.
bool FirstValue(NOTEHANDLE handle, const char* name, std::string* value) {
    // The value is copied out, so the get calls work on their own string and no longer depend on
    // the note. A null name, a bad handle and a missing item all give false, and the callers
    // cannot tell them apart.
    std::shared_ptr<Note> note;
    if (name == nullptr || LookupNote(handle, &note) != NOERROR) {
        return false;
    }
    long index = note->FindName(name);
    if (index < 0) {
        return false;
    }
    *value = note->items[static_cast<size_t>(index)].Value();
    return true;
}

// Copies as much as fits, always ends it with a NUL and returns the bytes copied without that NUL.
// "Hello" into a buffer of 4 gives "Hel" and returns 3. The cut goes by bytes, so it can split a
// multi-byte character. A null or zero-sized buffer is not written and gives 0.
WORD CopyText(std::string_view text, char* buffer, WORD bufferLength) {
    if (buffer == nullptr || bufferLength == 0) {
        return 0;
    }
    size_t n = std::min<size_t>(text.size(), bufferLength - 1u);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<WORD>(n);
}

} // namespace

STATUS NSFItemInfo(NOTEHANDLE handle, const char* itemName, WORD nameLength, BLOCKID* retItem,
                   WORD* retDataType, BLOCKID* retValue, DWORD* retValueLength) {
    // The shared pointer keeps the note object alive until the call returns, whatever happens to
    // the handle meanwhile.
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    // Without a name the first item is meant, so index 0 stands unless the note is empty. With a
    // name, FindName's result replaces it.
    long index = 0;
    if (itemName != nullptr) {
        index = note->FindName(NameOf(itemName, nameLength));
    } else if (note->items.empty()) {
        index = -1;
    }
    return Report(*note, index, retItem, retDataType, retValue, retValueLength);
}

STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID prevItem, const char* itemName, WORD nameLength,
                       BLOCKID* retItem, WORD* retDataType, BLOCKID* retValue, DWORD* retValueLength) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    // The walk resumes from the position the previous item has now, so that item must still be in
    // the note. If it was deleted, the caller gets the same ERR_ITEM_NOT_FOUND as at the end of
    // the walk; a loop that deletes must fetch the next item first.
    long prev = note->IndexOf(prevItem);
    if (prev < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    size_t start = static_cast<size_t>(prev) + 1;
    long index = -1;
    // With a name, only later items of that name are found; without one, the item right after the
    // previous one is taken, and the last item leaves index at -1.
    if (itemName != nullptr) {
        index = note->FindName(NameOf(itemName, nameLength), start);
    } else if (start < note->items.size()) {
        index = static_cast<long>(start);
    }
    return Report(*note, index, retItem, retDataType, retValue, retValueLength);
}

STATUS NSFItemQuery(NOTEHANDLE handle, BLOCKID itemBlock, char* retItemName, WORD nameBufferLength,
                    WORD* retNameLength, WORD* retItemFlags, WORD* retDataType, BLOCKID* retValue,
                    DWORD* retValueLength) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    long index = note->IndexOf(itemBlock);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    const Item& item = note->items[static_cast<size_t>(index)];
    // The returned length is that of the copied, perhaps shortened name, not of the item's full
    // name. A caller that passes no buffer therefore gets 0.
    WORD copied = CopyText(item.Name(), retItemName, nameBufferLength);
    if (retNameLength != nullptr) {
        *retNameLength = copied;
    }
    if (retItemFlags != nullptr) {
        *retItemFlags = item.Flags();
    }
    STATUS status = Report(*note, index, nullptr, retDataType, retValue, retValueLength);
    // Only a damaged database file holds such a value: every call that writes one refuses it.
    const std::string_view value(item.Value());
    // The outputs are already filled when ERR_ITEM_VALUE is returned, so a caller can still learn
    // the name, type and value block of the damaged item. The size test goes first because
    // substr(2) throws on a value of fewer than two bytes.
    if (status == NOERROR && (value.size() < 2 || !IsWellFormed(item.Type(), value.substr(2)))) {
        return ERR_ITEM_VALUE;
    }
    return status;
}

// Adds an item without looking for others of the same name, so a name can occur more than once;
// the set calls go through Replace instead. The payload comes without its type word, which
// MakeValue puts in front: a number of 8 bytes is stored as 10.
STATUS NSFItemAppend(NOTEHANDLE handle, WORD itemFlags, const char* itemName, WORD nameLength, WORD dataType,
                     const void* value, DWORD valueLength) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    std::string_view name = NameOf(itemName, nameLength);
    if (!ValidName(name)) {
        return ERR_ITEM_NAME;
    }
    if (value == nullptr && valueLength != 0) {
        return ERR_BAD_PARAM;
    }
    // A null value with length 0 is allowed and becomes an empty payload. The types with a fixed
    // layout then fail the check below, while a text accepts it.
    std::string_view payload(static_cast<const char*>(value), value ? valueLength : 0);
    if (!IsWellFormed(dataType, payload)) {
        return ERR_ITEM_VALUE;
    }
    if (!note->Add(Item(std::string(name), itemFlags, MakeValue(dataType, payload)))) {
        return ERR_NOTE_ITEMS_FULL;
    }
    return NOERROR;
}

// Here the value already starts with its type word and valueLength counts it, unlike in
// NSFItemAppend; hence the minimum of 2. The data type is read from those bytes, not passed by the
// caller.
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE handle, WORD itemFlags, const char* itemName, WORD nameLength,
                              BLOCKID value, DWORD valueLength, BLOCKID* retItem) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    std::string_view name = NameOf(itemName, nameLength);
    if (!ValidName(name)) {
        return ERR_ITEM_NAME;
    }
    if (ISNULLBLOCKID(value) || valueLength < 2) {
        return ERR_BAD_PARAM;
    }
    // A runtime memory block passes to the note; a pool of another note's item is only read.
    const bool ownBlock = !IsValuePool(value.pool);
    if (ownBlock) {
        DWORD blockSize = 0;
        if (OSMemGetSize(value.pool, &blockSize) != NOERROR) {
            return ERR_BAD_HANDLE;
        }
        if (static_cast<DWORD>(value.block) + valueLength > blockSize) {
            return ERR_BAD_PARAM;
        }
    } else if (ValueBytes pool = FindValuePool(value.pool);
               pool == nullptr || static_cast<DWORD>(value.block) + valueLength > pool->size()) {
        return ERR_BAD_PARAM;
    }
    const char* p = OSLockBlock(const char, value);
    if (p == nullptr) {
        return ERR_BAD_HANDLE;
    }
    // The bytes are copied while the block is locked, and both the check and the new item use the
    // copy, so the unlock can follow at once.
    std::string bytes(p, valueLength);
    OSUnlockBlock(value);
    if (!IsWellFormed(ValueType(bytes), std::string_view(bytes).substr(2))) {
        return ERR_ITEM_VALUE;
    }
    // Room is tested before Adopt because from there the block belongs to the note. Every failure
    // up to here leaves it with the caller, who still has to free it. The test also lets the
    // result of Add be dereferenced below without a null check.
    if (!note->HasRoomFor(1)) {
        return ERR_NOTE_ITEMS_FULL;
    }
    if (ownBlock) {
        note->Adopt(value.pool);
    }
    Item& item = *note->Add(Item(std::string(name), itemFlags, std::move(bytes)));
    if (retItem != nullptr) {
        *retItem = note->ItemBlock(item);
    }
    return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE handle, const char* itemName, WORD nameLength) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    std::string_view name = NameOf(itemName, nameLength);
    // A missing name is an error here, not a silent success, so callers that only want the item
    // gone must accept ERR_ITEM_NOT_FOUND.
    if (note->FindName(name) < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    note->RemoveName(name);
    return NOERROR;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE handle, BLOCKID itemBlock) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    long index = note->IndexOf(itemBlock);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    // Only this one item goes; others of the same name stay. Items behind it move down one place,
    // so an index taken earlier no longer fits.
    note->items.erase(note->items.begin() + index);
    return NOERROR;
}

// A bad handle or null name also reads as FALSE, so the answer does not prove that the note was
// open.
BOOL NSFItemIsPresent(NOTEHANDLE handle, const char* itemName, WORD nameLength) {
    std::shared_ptr<Note> note;
    if (itemName == nullptr || LookupNote(handle, &note) != NOERROR) {
        return FALSE;
    }
    return note->FindName(NameOf(itemName, nameLength)) >= 0;
}

WORD NSFItemGetText(NOTEHANDLE handle, const char* itemName, char* retBuffer, WORD bufferLength) {
    // The entries are views into this string, so it must stay alive and unchanged as long as they
    // are used.
    std::string value;
    std::vector<std::string_view> entries;
    // The buffer is emptied before anything can fail, so a caller that ignores the result still
    // finds a terminated string.
    if (bufferLength > 0 && retBuffer != nullptr) {
        retBuffer[0] = '\0';
    }
    // For a text list the first entry is returned. A result of 0 can mean an empty text, a missing
    // item, an item of another type or an empty list.
    if (!FirstValue(handle, itemName, &value) || !TextEntries(value, &entries) || entries.empty()) {
        return 0;
    }
    return CopyText(entries.front(), retBuffer, bufferLength);
}

STATUS NSFItemSetText(NOTEHANDLE handle, const char* itemName, const char* text, WORD textLength) {
    return NSFItemSetTextSummary(handle, itemName, text, textLength, TRUE);
}

// With summary false the new item has no flags at all. A null text stores an empty text and does
// not delete the item.
STATUS NSFItemSetTextSummary(NOTEHANDLE handle, const char* itemName, const char* text, WORD textLength,
                             BOOL summary) {
    return Replace(handle, itemName, summary ? ITEM_SUMMARY : 0,
                   MakeValue(TYPE_TEXT, TextOf(text, textLength)));
}

// Accepts only a single number: 2 bytes of type word and 8 of payload. Number ranges and texts
// give FALSE, nothing is converted, and retNumber is then left as it was.
BOOL NSFItemGetNumber(NOTEHANDLE handle, const char* itemName, double* retNumber) {
    std::string value;
    if (retNumber == nullptr || !FirstValue(handle, itemName, &value) || ValueType(value) != TYPE_NUMBER ||
        value.size() != 10) {
        return FALSE;
    }
    // Copied bytewise because the number starts at offset 2 of the string, which need not be
    // aligned for a double.
    std::memcpy(retNumber, value.data() + 2, sizeof *retNumber);
    return TRUE;
}

STATUS NSFItemSetNumber(NOTEHANDLE handle, const char* itemName, const double* number) {
    if (number == nullptr) {
        return ERR_BAD_PARAM;
    }
    // The payload is the double's own bytes in memory, which NSFItemGetNumber copies back the same
    // way.
    return Replace(
        handle, itemName, ITEM_SUMMARY,
        MakeValue(TYPE_NUMBER, std::string_view(reinterpret_cast<const char*>(number), sizeof *number)));
}

// Follows NSFItemGetNumber: one TIMEDATE behind the type word, and retTime is unchanged on FALSE.
BOOL NSFItemGetTime(NOTEHANDLE handle, const char* itemName, TIMEDATE* retTime) {
    std::string value;
    if (retTime == nullptr || !FirstValue(handle, itemName, &value) || ValueType(value) != TYPE_TIME ||
        value.size() != 2 + sizeof(TIMEDATE)) {
        return FALSE;
    }
    std::memcpy(retTime, value.data() + 2, sizeof *retTime);
    return TRUE;
}

STATUS NSFItemSetTime(NOTEHANDLE handle, const char* itemName, const TIMEDATE* time) {
    if (time == nullptr) {
        return ERR_BAD_PARAM;
    }
    return Replace(handle, itemName, ITEM_SUMMARY,
                   MakeValue(TYPE_TIME, std::string_view(reinterpret_cast<const char*>(time), sizeof *time)));
}

// Starts a new list with this one entry and replaces an item of the name, whatever its type. A
// null text gives a list of one empty entry, not an empty list.
STATUS NSFItemCreateTextList(NOTEHANDLE handle, const char* itemName, const char* text, WORD textLength) {
    std::string_view entry = TextOf(text, textLength);
    if (entry.size() > 0xFFFF) {
        return ERR_ITEM_VALUE;
    }
    return Replace(handle, itemName, ITEM_SUMMARY, TextListValue({entry}));
}

STATUS NSFItemAppendTextList(NOTEHANDLE handle, const char* itemName, const char* text, WORD textLength,
                             BOOL allowDuplicates) {
    std::shared_ptr<Note> note;
    if (STATUS status = NoteAndName(handle, itemName, &note); status != NOERROR) {
        return status;
    }
    std::string_view entry = TextOf(text, textLength);
    if (entry.size() > 0xFFFF) {
        return ERR_ITEM_VALUE;
    }
    long index = note->FindName(itemName);
    // A missing item is created as a list of one entry, so callers need not call
    // NSFItemCreateTextList first.
    if (index < 0) {
        return note->Add(Item(itemName, ITEM_SUMMARY, TextListValue({entry}))) ? NOERROR
                                                                               : ERR_NOTE_ITEMS_FULL;
    }
    Item& item = note->items[static_cast<size_t>(index)];
    // A copy, because the entries are views into it and must survive until SetValue has replaced
    // the item's own value.
    std::string value = item.Value();
    std::vector<std::string_view> entries;
    if (!TextEntries(value, &entries)) {
        return ERR_ITEM_VALUE; // neither a text nor a text list
    }
    // Entries match only when their bytes are equal, so a difference in case makes a new entry. A
    // duplicate is a success that leaves the note unchanged.
    if (!allowDuplicates && std::find(entries.begin(), entries.end(), entry) != entries.end()) {
        return NOERROR;
    }
    if (entries.size() >= 0xFFFF) {
        return ERR_ITEM_VALUE; // a list's counts and lengths are 16-bit
    }
    entries.push_back(entry);
    // The whole list is rebuilt. A plain text "a" with "b" appended becomes a text list of "a" and
    // "b", so the item's type can change here; the item object itself stays in place.
    item.SetValue(TextListValue(entries));
    return NOERROR;
}

// A plain text counts as one entry, even when it is empty. A missing item or another type gives 0,
// as an empty list does.
WORD NSFItemGetTextListEntries(NOTEHANDLE handle, const char* itemName) {
    std::string value;
    std::vector<std::string_view> entries;
    if (!FirstValue(handle, itemName, &value) || !TextEntries(value, &entries)) {
        return 0;
    }
    return static_cast<WORD>(entries.size());
}

WORD NSFItemGetTextListEntry(NOTEHANDLE handle, const char* itemName, WORD entry, char* retBuffer,
                             WORD bufferLength) {
    std::string value;
    std::vector<std::string_view> entries;
    if (bufferLength > 0 && retBuffer != nullptr) {
        retBuffer[0] = '\0';
    }
    // Entries count from 0, so in a list of three the last is 2 and 3 already gives an empty
    // buffer and 0.
    if (!FirstValue(handle, itemName, &value) || !TextEntries(value, &entries) || entry >= entries.size()) {
        return 0;
    }
    return CopyText(entries[entry], retBuffer, bufferLength);
}

STATUS NSFItemScan(NOTEHANDLE handle, NSFITEMSCANPROC callback, void* context) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    if (callback == nullptr) {
        return ERR_BAD_PARAM;
    }
    struct Scanned {
        std::string name;
        WORD flags;
        std::string value;
    };
    // The callback works on a snapshot, so it may add or delete items of this note without
    // upsetting the loop. It does not see such changes, and writes through the pointers it gets do
    // not reach the note.
    std::vector<Scanned> items;
    items.reserve(note->items.size());
    for (const Item& item : note->items) {
        items.push_back(Scanned{item.Name(), item.Flags(), item.Value()});
    }
    for (Scanned& item : items) {
        // The value is passed with its type word in front and counted in the length. The first
        // status other than NOERROR ends the scan and is returned as it is, so a callback can use
        // one to stop early.
        if (STATUS status = callback(0, item.flags, item.name.data(), static_cast<WORD>(item.name.size()),
                                     item.value.data(), static_cast<DWORD>(item.value.size()), context);
            status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}
