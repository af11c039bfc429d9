// Block files: creation, opening, growth and removal.
#include "mem_block.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace notesrt::mem {
namespace {

// Keeps each memory block in a file of its own, named after its handle, and maps it into the
// processes that use it. The header at the front carries the size and state all of them share, so
// a resize or free in one is seen by the others. Create and Open give a process its Block, Data
// returns the bytes and remaps when the block has outgrown the mapping, and Resize changes the
// file and the shared size. Handles come from HandleCounter, itself a mapped counter shared
// through the same directory.
constexpr uint64_t kHeaderSize = sizeof(BlockHeader);
constexpr uint64_t kMaxSlack = 1u << 20;

// Files grow ahead of the block so that a block grown piece by piece is not remapped each time.
uint64_t FileSizeFor(uint64_t needed, uint64_t current) {
    if (needed <= current)
        return current;
    // Doubles, but adds at most 1 MiB beyond the need: from 4096 with 5000 needed the file becomes
    // 8192, from 8 MiB with 100 bytes more it becomes 9 MiB + 100. When doubling is too little, as
    // for 20000 from 4096, the need itself is used.
    uint64_t doubled = current * 2;
    uint64_t capped = needed + kMaxSlack;
    return std::max(needed, std::min(doubled, capped));
}

int ZeroRange(int fd, uint64_t from, uint64_t to) {
    // Writes through the descriptor, so the range need not be mapped here. A short write just
    // moves from on, and an empty range writes nothing.
    static const char zeros[4096] = {};
    while (from < to) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof zeros, to - from));
        ssize_t written = ::pwrite(fd, zeros, n, static_cast<off_t>(from));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        from += static_cast<uint64_t>(written);
    }
    return 0;
}

} // namespace

std::string FileNameOf(MEMHANDLE handle) {
    char name[16];
    // Eight hex digits with leading zeros: handle 26 becomes "0000001A".
    std::snprintf(name, sizeof name, "%08X", handle);
    return name;
}

std::unique_ptr<Block> Block::Create(const std::string& dir, MEMHANDLE handle, WORD type, DWORD size,
                                     int& error) {
    plshm::SegmentRequest request;
    request.dir = dir;
    request.name = FileNameOf(handle);
    request.size = kHeaderSize + size;
    request.disposition = plshm::Disposition::CreateNew;
    request.lifetime = plshm::Lifetime::UntilRemoved;
    // Maps just the header; the magic is written last, after the other fields are set.
    request.initialise = [&](plshm::Segment& segment) {
        int e = 0;
        plshm::Mapping map = segment.Map(0, kHeaderSize, true, e);
        if (!map)
            return false;
        auto* h = map.as<BlockHeader>();
        h->handle = handle;
        h->size.store(size);
        h->type = type;
        h->allocatorPid = static_cast<uint32_t>(::getpid());
        h->state.store(kLive);
        h->magic = kMagic;
        return true;
    };
    auto segment = plshm::Segment::Open(request, error);
    if (!segment)
        return nullptr;
    std::unique_ptr<Block> block(new Block(std::move(segment)));
    // The segment lasts until removed, so a block that cannot be mapped has to be removed here or
    // its file would stay behind.
    if (!block->MapWhole()) {
        block->segment_->Remove();
        error = ENOMEM;
        return nullptr;
    }
    return block;
}

std::unique_ptr<Block> Block::Open(const std::string& dir, MEMHANDLE handle) {
    plshm::SegmentRequest request;
    request.dir = dir;
    request.name = FileNameOf(handle);
    request.disposition = plshm::Disposition::OpenExisting;
    request.lifetime = plshm::Lifetime::UntilRemoved;
    int error = 0;
    auto segment = plshm::Segment::Open(request, error);
    if (!segment || segment->FileSize() < kHeaderSize)
        return nullptr;
    std::unique_ptr<Block> block(new Block(std::move(segment)));
    if (!block->MapWhole())
        return nullptr;
    // The header can be read only once MapWhole has succeeded, as header() goes through map_.
    const BlockHeader* h = block->header();
    if (h->magic != kMagic || h->handle != handle || !block->live())
        return nullptr;
    return block;
}

bool Block::MapWhole() {
    // Maps the whole file with its slack, so growth within the slack needs no new mapping.
    uint64_t length = segment_->FileSize();
    if (length < kHeaderSize)
        return false;
    int error = 0;
    plshm::Mapping map = segment_->Map(0, static_cast<size_t>(length), true, error);
    if (!map)
        return false;
    map_ = std::move(map);
    return true;
}

void* Block::Data(bool keepEarlier) {
    if (kHeaderSize + size() > map_.size()) {
        // Grown by a realloc, perhaps in another process.
        plshm::Mapping previous = std::move(map_);
        uint64_t length = segment_->FileSize();
        int error = 0;
        plshm::Mapping map = segment_->Map(0, static_cast<size_t>(length), true, error);
        // The old mapping has to go back, since size() and live() read the header through map_.
        if (!map) {
            map_ = std::move(previous);
            return nullptr;
        }
        map_ = std::move(map);
        if (keepEarlier)
            earlier_.push_back(std::move(previous));
    }
    return static_cast<char*>(map_.data()) + kHeaderSize;
}

int Block::Resize(DWORD newSize) {
    uint64_t oldSize = size();
    uint64_t fileSize = segment_->FileSize();
    // Growing, zeroing and storing the size must stay in this order: a process that sees the new
    // size then finds a file long enough and clean bytes. An error on the way leaves the size
    // unchanged. Shrinking changes only the size, not the file.
    uint64_t needed = kHeaderSize + newSize;
    if (needed > fileSize) {
        if (int rc = segment_->Grow(FileSizeFor(needed, fileSize)))
            return rc;
    }
    // Bytes beyond the old size read as zeros, also where an earlier shrink left data behind.
    if (newSize > oldSize) {
        // After 100, 40 and then 80 bytes, this zeros file offsets 104 to 143. fileSize is the
        // length before Grow, so only bytes that were already in the file are written.
        if (int rc = ZeroRange(segment_->fd(), kHeaderSize + oldSize, std::min(needed, fileSize)))
            return rc;
    }
    header()->size.store(newSize, std::memory_order_release);
    return 0;
}

bool Block::Free() {
    // The exchange lets one caller through, in whichever process, so the file is removed once per
    // block.
    uint32_t expected = kLive;
    if (!header()->state.compare_exchange_strong(expected, kFreed))
        return false;
    segment_->Remove();
    return true;
}

std::unique_ptr<HandleCounter> HandleCounter::Open(const std::string& dir) {
    plshm::SegmentRequest request;
    request.dir = dir;
    request.name = "counter";
    request.size = 4096; // zero: no handle given out yet
    request.lifetime = plshm::Lifetime::UntilRemoved;
    int error = 0;
    auto segment = plshm::Segment::Open(request, error);
    if (!segment)
        return nullptr;
    plshm::Mapping map = segment->Map(0, 4096, true, error);
    if (!map)
        return nullptr;
    return std::unique_ptr<HandleCounter>(new HandleCounter(std::move(segment), std::move(map)));
}

MEMHANDLE HandleCounter::Next() {
    auto* counter = map_.as<std::atomic<uint32_t>>();
    // A previous count of 0x7FFFFFFF gives 0 after the mask; the loop skips that and the next
    // round gives 1.
    for (;;) {
        // The top bit marks this process's own blocks (see osmem.cpp).
        uint32_t handle = (counter->fetch_add(1, std::memory_order_acq_rel) + 1) & 0x7FFFFFFFu;
        if (handle != NULLHANDLE)
            return handle;
    }
}

} // namespace notesrt::mem
