// Text lists in runtime memory blocks, the form the mail header and recipients items take.
#include "notesrt/mail.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"

#include <cstring>
#include <vector>

namespace {

// Builds and reads lists laid out as an optional type word, the LIST with the entry count, one
// length word per entry, and then the texts packed without separators. An entry has no stored
// offset: its text is found by adding up the lengths before it. ListAllocate makes the block and
// ListAddEntry rewrites it, both through memory handles, while the ListGet calls take a pointer to
// a list the caller already has in memory. Sizes are handed back as a WORD, hence the upper limit
// here.
constexpr size_t kMaxList = 0xFFFF;

// Every call on a list must pass the prefixDataType it was built with; otherwise the type word is
// read as the count, or the count is missed.
size_t Prefix(BOOL prefixDataType) {
    return prefixDataType ? sizeof(WORD) : 0;
}

// Copies the bytes because a list pointer need not be aligned for a WORD.
WORD ReadWord(const char* p) {
    WORD w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void WriteWord(char* p, WORD w) {
    std::memcpy(p, &w, sizeof w);
}

// The bytes of a list with its entries' lengths.
size_t ListBytes(const char* list, BOOL prefixDataType, WORD* retCount) {
    // Taking LIST as two bytes, a prefixed list of "ab" and "cde" gives 2 + 2 + 4 + 5 = 13.
    const char* p = list + Prefix(prefixDataType);
    WORD count = ReadWord(p);
    size_t size = Prefix(prefixDataType) + sizeof(LIST) + size_t{count} * sizeof(WORD);
    for (WORD i = 0; i < count; ++i) {
        size += ReadWord(p + sizeof(LIST) + i * sizeof(WORD));
    }
    *retCount = count;
    return size;
}

// Locks a block for the list calls, unlocking on every way out.
class Locked {
  public:
    explicit Locked(MEMHANDLE handle) : handle_(handle), p_(OSLock(char, handle)) {}
    ~Locked() {
        if (p_ != nullptr) {
            OSUnlock(handle_);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    char* get() const { return p_; }

  private:
    MEMHANDLE handle_;
    char* p_;
};

} // namespace

STATUS ListAllocate(WORD quantity, WORD textSize, BOOL prefixDataType, MEMHANDLE* retHandle, void** retList,
                    WORD* retListSize) {
    if (retHandle == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retHandle = NULLHANDLE;
    // Computed as size_t, so a large quantity is refused by the limit instead of wrapping round in
    // a WORD.
    size_t size = Prefix(prefixDataType) + sizeof(LIST) + size_t{quantity} * sizeof(WORD) + textSize;
    if (size > kMaxList) {
        return ERR_BAD_PARAM;
    }
    MEMHANDLE handle = NULLHANDLE;
    if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(size), &handle); status != NOERROR) {
        return status;
    }
    char* p = OSLock(char, handle);
    if (p == nullptr) {
        OSMemFree(handle);
        return ERR_MEMORY;
    }
    // Zeroed lengths make each of the quantity entries empty until the caller fills in lengths and
    // texts.
    std::memset(p, 0, size);
    if (prefixDataType) {
        WriteWord(p, TYPE_TEXT_LIST);
    }
    WriteWord(p + Prefix(prefixDataType), quantity);
    if (retListSize != nullptr) {
        *retListSize = static_cast<WORD>(size);
    }
    // A caller that asks for the pointer gets the block still locked and has to unlock it;
    // otherwise it is unlocked here.
    if (retList != nullptr) {
        *retList = p;
    } else {
        OSUnlock(handle);
    }
    *retHandle = handle;
    return NOERROR;
}

STATUS ListAddEntry(MEMHANDLE list, BOOL prefixDataType, WORD* listSize, WORD entryNumber, const char* text,
                    WORD textSize) {
    if (listSize == nullptr || (text == nullptr && textSize != 0)) {
        return ERR_BAD_PARAM;
    }
    std::vector<char> bytes;
    WORD count = 0;
    {
        // Works on a copy, so that this lock is gone before OSMemRealloc. The copy covers only
        // what the count and lengths describe: text space reserved by ListAllocate but not yet
        // claimed by a length is not carried over.
        Locked locked(list);
        if (locked.get() == nullptr) {
            return ERR_BAD_HANDLE;
        }
        size_t size = ListBytes(locked.get(), prefixDataType, &count);
        bytes.assign(locked.get(), locked.get() + size);
    }
    // entryNumber equal to count appends. A count of 0xFFFF would wrap to 0 when raised.
    if (entryNumber > count || count == 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    size_t newSize = bytes.size() + sizeof(WORD) + textSize;
    if (newSize > kMaxList) {
        return ERR_BAD_PARAM;
    }
    const size_t lengths = Prefix(prefixDataType) + sizeof(LIST);
    const size_t texts = lengths + size_t{count} * sizeof(WORD);
    // Inserting "X" as entry 1 into the prefixed list "ab", "cde", again with a two-byte LIST:
    // lengths = 4, texts = 8, textOffset = 10. The text goes in at 10, its length at 6, and the
    // size grows from 13 to 16.
    size_t textOffset = texts;
    for (WORD i = 0; i < entryNumber; ++i) {
        textOffset += ReadWord(bytes.data() + lengths + i * sizeof(WORD));
    }
    // Text first (its offset lies behind the length table), then the new length.
    bytes.insert(bytes.begin() + static_cast<long>(textOffset), text, text + textSize);
    char length[sizeof(WORD)];
    WriteWord(length, textSize);
    bytes.insert(bytes.begin() + static_cast<long>(lengths + entryNumber * sizeof(WORD)), length,
                 length + sizeof length);
    WriteWord(bytes.data() + Prefix(prefixDataType), static_cast<WORD>(count + 1));

    // Until this succeeds the block and *listSize are as they were.
    if (STATUS status = OSMemRealloc(list, static_cast<DWORD>(bytes.size())); status != NOERROR) {
        return status;
    }
    Locked locked(list);
    if (locked.get() == nullptr) {
        return ERR_BAD_HANDLE;
    }
    std::memcpy(locked.get(), bytes.data(), bytes.size());
    *listSize = static_cast<WORD>(bytes.size());
    return NOERROR;
}

STATUS ListGetText(const void* list, BOOL prefixDataType, WORD entryNumber, char** retText,
                   WORD* retTextLength) {
    if (list == nullptr) {
        return ERR_BAD_PARAM;
    }
    const char* p = static_cast<const char*>(list) + Prefix(prefixDataType);
    WORD count = ReadWord(p);
    if (entryNumber >= count) {
        return ERR_BAD_PARAM;
    }
    // The result points into the caller's list and has no terminator, so it needs the length and
    // is good only while the list stays in place.
    const char* text = p + sizeof(LIST) + size_t{count} * sizeof(WORD);
    for (WORD i = 0; i < entryNumber; ++i) {
        text += ReadWord(p + sizeof(LIST) + i * sizeof(WORD));
    }
    if (retText != nullptr) {
        *retText = const_cast<char*>(text);
    }
    if (retTextLength != nullptr) {
        *retTextLength = ReadWord(p + sizeof(LIST) + entryNumber * sizeof(WORD));
    }
    return NOERROR;
}

WORD ListGetNumEntries(const void* list, BOOL prefixDataType) {
    return list == nullptr ? 0 : ReadWord(static_cast<const char*>(list) + Prefix(prefixDataType));
}

WORD ListGetSize(const void* list, BOOL prefixDataType) {
    if (list == nullptr) {
        return 0;
    }
    WORD count = 0;
    // Counts the texts by their lengths, so a fresh ListAllocate block gives less than its
    // retListSize if text space was reserved.
    return static_cast<WORD>(ListBytes(static_cast<const char*>(list), prefixDataType, &count));
}
