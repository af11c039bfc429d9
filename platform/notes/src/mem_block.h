// One runtime memory block as a file of the instance's mem directory: a header and the block's
// bytes.  Blocks stay until freed (or cleared at the server's start), whoever allocated them.
#pragma once
#include "notesrt/global.h"
#include "plshm/segment.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace notesrt::mem {

struct BlockHeader {
    uint32_t magic;
    std::atomic<uint32_t> state; // kLive until freed
    uint32_t handle;
    std::atomic<uint32_t> size; // the block's size as allocated or reallocated
    uint16_t type;
    uint16_t reserved0;
    uint32_t allocatorPid;
    uint8_t reserved[40];
};
static_assert(sizeof(BlockHeader) == 64);

// This process's view of one block.
class Block {
  public:
    // errno-style error: EEXIST when the handle is taken.
    static std::unique_ptr<Block> Create(const std::string& dir, MEMHANDLE handle, WORD type, DWORD size,
                                         int& error);
    // nullptr when there is no live block of that handle.
    static std::unique_ptr<Block> Open(const std::string& dir, MEMHANDLE handle);

    bool live() const { return header()->state.load(std::memory_order_acquire) == kLive; }
    DWORD size() const { return header()->size.load(std::memory_order_acquire); }
    // The block's bytes, mapped to cover its current size; nullptr when that fails.  With
    // keepEarlier, a mapping given out before stays valid until DropEarlier.
    void* Data(bool keepEarlier);
    void DropEarlier() { earlier_.clear(); }
    // 0 or errno.
    int Resize(DWORD newSize);
    // Marks the block freed (false when it already was) and removes its file.
    bool Free();

  private:
    static constexpr uint32_t kMagic = 0x4B4C424D;
    static constexpr uint32_t kLive = 1;
    static constexpr uint32_t kFreed = 2;

    explicit Block(std::unique_ptr<plshm::Segment> segment) : segment_(std::move(segment)) {}
    BlockHeader* header() const { return map_.as<BlockHeader>(); }
    bool MapWhole();

    std::unique_ptr<plshm::Segment> segment_;
    plshm::Mapping map_; // from offset 0: header, then the bytes
    std::vector<plshm::Mapping> earlier_;
};

// The instance's source of handles: a counter in a segment of the mem directory.  Handles count up
// from 1, skip 0 and come round again only after 2^32 - 1 allocations.
class HandleCounter {
  public:
    static std::unique_ptr<HandleCounter> Open(const std::string& dir);
    MEMHANDLE Next();

  private:
    HandleCounter(std::unique_ptr<plshm::Segment> segment, plshm::Mapping map)
        : segment_(std::move(segment)), map_(std::move(map)) {}
    std::unique_ptr<plshm::Segment> segment_;
    plshm::Mapping map_;
};

std::string FileNameOf(MEMHANDLE handle);

} // namespace notesrt::mem
