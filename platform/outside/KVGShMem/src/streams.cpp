// Memory streams.  Each stream is one reserved arena (address space only, pages come as they are
// touched), so its handle and its items' addresses never move.  The arena starts with a 16-byte
// header; items follow, each behind a 16-byte item header, in address order.  A save is the used
// part of the arena behind a file header, written to a fresh file and renamed into place.
#include <sys/mman.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "KVGShMem.h"

namespace {

// 64 MiB, or 67108864 bytes, so each offset within an arena fits the 32-bit fields and item
// handles.
constexpr size_t kArenaBytes = size_t{64} << 20;
constexpr uint32_t kArenaMagic = 0x4D47564B; // "KVGM"
constexpr uint32_t kUsedItem = 0x4D455449;   // "ITEM"
constexpr uint32_t kFreeItem = 0x45455246;   // "FREE"
constexpr char kFileTag[8] = {'K', 'V', 'G', 'S', 'T', 'R', 'M', '1'};
constexpr uint32_t kFirstItem = 16;
constexpr uint32_t kItemHeader = 16;
// The smallest surplus worth splitting off: an item header plus 16 bytes of room. A smaller
// surplus stays with the item as slack.
constexpr uint32_t kSplitAtLeast = 32;

struct ArenaHeader {
    uint32_t magic;
    uint32_t userData;
    uint32_t used; // end of the last item
    uint32_t reserved;
};

// size is what the caller asked for; capacity is the room behind the header, a multiple of 8 and
// at least size. The next item begins at this one's offset + 16 + capacity, so a wrong capacity
// breaks each walk over the arena.
struct ItemHeader {
    uint32_t magic;
    uint32_t size;
    uint32_t capacity;
    uint32_t locks;
};
// Offsets are computed with the constants but memory is reached through the structs, so the two
// must agree.
static_assert(sizeof(ArenaHeader) == kFirstItem && sizeof(ItemHeader) == kItemHeader);

// Handles are kept outside the arena, so an unknown one is refused without reading arena memory at
// a made-up offset.
struct Stream {
    std::set<MSITEM> items; // live item handles
};

// Guards the stream table and the contents of the arenas listed in it; bytes reached through a
// locked item pointer are the caller's to guard.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::map<MSTREAMHANDLE, Stream>& Streams() {
    static std::map<MSTREAMHANDLE, Stream> streams;
    return streams;
}

ArenaHeader* Arena(MSTREAMHANDLE stream) {
    return reinterpret_cast<ArenaHeader*>(stream);
}

ItemHeader* At(MSTREAMHANDLE stream, uint32_t offset) {
    return reinterpret_cast<ItemHeader*>(stream + offset);
}

// Rounds up to a multiple of 8: 5 gives 8, 8 stays 8, 100 gives 104.
uint32_t Round(uint32_t size) {
    return (size + 7u) & ~7u;
}

// The item's header when the handle names a live item of a known stream; the caller holds Lock().
ItemHeader* LiveItem(MSTREAMHANDLE stream, MSITEM item, Stream** found = nullptr) {
    auto s = Streams().find(stream);
    if (s == Streams().end() || s->second.items.count(item) == 0)
        return nullptr;
    if (found != nullptr)
        *found = &s->second;
    // An item handle is the offset of its data, so the header lies 16 bytes before it.
    return At(stream, item - kItemHeader);
}

// The items of a loaded save tile the used part exactly, each with a sound header.
bool Tiles(MSTREAMHANDLE stream, uint32_t used, std::set<MSITEM>& live) {
    uint32_t offset = kFirstItem;
    while (offset < used) {
        // Has to come before the header is read, and it keeps used - offset - kItemHeader below
        // from wrapping.
        if (used - offset < kItemHeader)
            return false;
        ItemHeader* h = At(stream, offset);
        if ((h->magic != kUsedItem && h->magic != kFreeItem) || h->capacity % 8 != 0 ||
            h->size > h->capacity || h->capacity > used - offset - kItemHeader)
            return false;
        // A saved lock count belongs to pointers of an earlier opening; kept, it would stop the
        // item from being freed.
        h->locks = 0;
        if (h->magic == kUsedItem)
            live.insert(offset + kItemHeader);
        offset += kItemHeader + h->capacity;
    }
    return offset == used;
}

bool Load(MSTREAMHANDLE stream, const char* fileName, std::set<MSITEM>& live) {
    FILE* file = std::fopen(fileName, "rb");
    // A file that cannot be opened leaves the stream empty and still counts as success; a file
    // that opens but does not hold a sound save fails the load.
    if (file == nullptr)
        return true; // nothing saved yet
    char tag[sizeof kFileTag];
    uint32_t values[2];
    // The file begins with the 8-byte tag, the user data and the used size, 16 bytes in all, so an
    // item has the same offset in the file as in the arena. The bounds on the used size keep the
    // body length from wrapping and the read inside the mapping.
    bool ok = std::fread(tag, 1, sizeof tag, file) == sizeof tag &&
              std::memcmp(tag, kFileTag, sizeof tag) == 0 &&
              std::fread(values, sizeof values[0], 2, file) == 2 && values[1] >= kFirstItem &&
              values[1] % 8 == 0 && values[1] <= kArenaBytes;
    if (ok) {
        size_t body = values[1] - kFirstItem;
        // The body must end exactly at the end of the file; both a short file and trailing bytes
        // are refused.
        ok = std::fread(reinterpret_cast<char*>(stream) + kFirstItem, 1, body, file) == body &&
             std::fgetc(file) == EOF;
    }
    std::fclose(file);
    if (!ok)
        return false;
    Arena(stream)->userData = values[0];
    Arena(stream)->used = values[1];
    return Tiles(stream, values[1], live);
}

} // namespace

extern "C" {

MSTREAMHANDLE MSTREAMC_Open(const char* fileName, unsigned int /*sizeA*/, unsigned int /*sizeB*/,
                            void* /*shutdownEvent*/) {
    void* arena = ::mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (arena == MAP_FAILED)
        return 0;
    auto stream = reinterpret_cast<MSTREAMHANDLE>(arena);
    *Arena(stream) = ArenaHeader{kArenaMagic, 0, kFirstItem, 0};
    // Loading needs no lock, since no other caller has this handle until the stream is entered in
    // the table.
    std::set<MSITEM> live;
    if (fileName != nullptr && *fileName != '\0' && !Load(stream, fileName, live)) {
        ::munmap(arena, kArenaBytes);
        return 0;
    }
    std::lock_guard guard(Lock());
    Streams()[stream].items = std::move(live);
    return stream;
}

int MSTREAMC_SaveToFile(MSTREAMHANDLE stream, const char* fileName) {
    if (fileName == nullptr || *fileName == '\0')
        return 0;
    // Held through the whole write, so no allocation or free can change the item layout halfway
    // through a save.
    std::lock_guard guard(Lock());
    if (Streams().count(stream) == 0)
        return 0;
    std::string temp = std::string(fileName) + ".new";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const ArenaHeader* arena = Arena(stream);
    uint32_t values[2] = {arena->userData, arena->used};
    size_t body = arena->used - kFirstItem;
    bool ok = std::fwrite(kFileTag, 1, sizeof kFileTag, file) == sizeof kFileTag &&
              std::fwrite(values, sizeof values[0], 2, file) == 2 &&
              std::fwrite(reinterpret_cast<const char*>(stream) + kFirstItem, 1, body, file) == body;
    // Each call stands before the && so that it runs even after an earlier failure; otherwise the
    // file could stay open.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // The old save is replaced only once the new one is complete, and on failure it remains as it
    // was.
    if (!ok || std::rename(temp.c_str(), fileName) != 0) {
        std::remove(temp.c_str());
        return 0;
    }
    return 1;
}

// Does not save: whatever was not passed to MSTREAMC_SaveToFile before is lost. Pointers into the
// stream's items end with the mapping.
int MSTREAMC_Close(MSTREAMHANDLE stream, const char* /*fileName*/) {
    std::lock_guard guard(Lock());
    if (Streams().erase(stream) == 0)
        return 0;
    ::munmap(reinterpret_cast<void*>(stream), kArenaBytes);
    return 1;
}

MSITEM MSTREAMC_Allocate(MSTREAMHANDLE* streamAddress, unsigned int size) {
    // The upper bound also keeps Round() from wrapping to a tiny value for sizes near the 32-bit
    // limit.
    if (streamAddress == nullptr || size > kArenaBytes)
        return MSTREAMC_NOITEM;
    MSTREAMHANDLE stream = *streamAddress;
    std::lock_guard guard(Lock());
    auto s = Streams().find(stream);
    if (s == Streams().end())
        return MSTREAMC_NOITEM;
    ArenaHeader* arena = Arena(stream);
    // An item of size 0 still gets 8 bytes of room, while its recorded size stays 0.
    uint32_t need = Round(size == 0 ? 1 : size);
    uint32_t offset = kFirstItem;
    ItemHeader* h = nullptr;
    // First fit: stops at the first free item with enough room, or runs on until offset equals
    // used, which means the item is appended.
    for (; offset < arena->used; offset += kItemHeader + h->capacity) {
        h = At(stream, offset);
        if (h->magic == kFreeItem && h->capacity >= need)
            break;
    }
    if (offset < arena->used) {
        // With 104 bytes free and 64 needed, 40 are left over: 16 become the header of a new free
        // item and 24 its room. The remainder is computed from the old capacity, so that is cut
        // down only afterwards.
        if (h->capacity - need >= kSplitAtLeast) {
            *At(stream, offset + kItemHeader + need) =
                ItemHeader{kFreeItem, 0, h->capacity - need - kItemHeader, 0};
            h->capacity = need;
        }
    } else {
        if (kArenaBytes - arena->used < kItemHeader + need)
            return MSTREAMC_NOITEM;
        h = At(stream, offset);
        h->capacity = need;
        arena->used += kItemHeader + need;
    }
    h->magic = kUsedItem;
    h->size = size;
    h->locks = 0;
    // Reused room still holds the bytes of the item before it, so the whole capacity is cleared,
    // slack included.
    std::memset(h + 1, 0, h->capacity);
    MSITEM item = offset + kItemHeader;
    s->second.items.insert(item);
    return item;
}

int MSTREAMC_Free(MSTREAMHANDLE stream, MSITEM item) {
    std::lock_guard guard(Lock());
    Stream* s = nullptr;
    ItemHeader* h = LiveItem(stream, item, &s);
    if (h == nullptr || h->locks != 0)
        return 0;
    s->items.erase(item);
    h->magic = kFreeItem;
    h->size = 0;
    ArenaHeader* arena = Arena(stream);
    // Join the free items after it, and give the tail back.
    uint32_t offset = item - kItemHeader;
    // Absorbed headers turn into plain room: an item of 8 followed by a free one of 104 becomes 8
    // + 16 + 104 = 128.
    for (uint32_t next = offset + kItemHeader + h->capacity;
         next < arena->used && At(stream, next)->magic == kFreeItem;
         next = offset + kItemHeader + h->capacity)
        h->capacity += kItemHeader + At(stream, next)->capacity;
    // When the joined item reaches the end, used drops back to its header, and the next append
    // starts there.
    if (offset + kItemHeader + h->capacity == arena->used)
        arena->used = offset;
    return 1;
}

long MSTREAMC_GetSizeOfItem(MSTREAMHANDLE stream, MSITEM item) {
    std::lock_guard guard(Lock());
    ItemHeader* h = LiveItem(stream, item);
    // -1 stands for no such item, since 0 is a valid size.
    return h != nullptr ? static_cast<long>(h->size) : -1;
}

void* MSTREAMC_LockPointer(MSTREAMHANDLE stream, MSITEM item) {
    std::lock_guard guard(Lock());
    ItemHeader* h = LiveItem(stream, item);
    if (h == nullptr)
        return nullptr;
    // The arena does not move, so the count serves only to make MSTREAMC_Free refuse the item
    // while a pointer is out.
    ++h->locks;
    return h + 1;
}

int MSTREAMC_UnLockPointer(MSTREAMHANDLE stream, MSITEM item) {
    std::lock_guard guard(Lock());
    ItemHeader* h = LiveItem(stream, item);
    if (h == nullptr || h->locks == 0)
        return 0;
    --h->locks;
    return 1;
}

int MSTREAMC_SetUserData(MSTREAMHANDLE stream, unsigned int value) {
    std::lock_guard guard(Lock());
    if (Streams().count(stream) == 0)
        return 0;
    Arena(stream)->userData = value;
    return 1;
}

unsigned int MSTREAMC_QueryUserData(MSTREAMHANDLE stream) {
    std::lock_guard guard(Lock());
    // An unknown stream gives 0, the same as a stream whose user data was not set.
    return Streams().count(stream) != 0 ? Arena(stream)->userData : 0;
}
}
