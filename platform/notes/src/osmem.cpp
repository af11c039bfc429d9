// Runtime memory blocks: the calls, and this process's cache of mapped blocks.  Shareable blocks
// (MEM_SHARE) are files in <runtime>/mem shared by every process of the instance; a process keeps a
// few unlocked blocks mapped so that lock after lock does not reopen the file, and notices a free by
// another process by the block's state.  Other blocks never leave their process and live on its
// heap: their handles carry the top bit, which shareable handles never do.
#include "notesrt/osmem.h"

#include "instance.h"
#include "mem_block.h"
#include "notesrt/memtest.h"
#include "notesrt/nstatus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace notesrt::mem {
namespace {

constexpr size_t kUnlockedKept = 64;
constexpr int kAllocAttempts = 1000;

std::atomic<bool> g_sharedRefused{false}; // a test's shortage

class BlockCache {
  public:
    static BlockCache& Get() {
        static BlockCache* cache = new BlockCache; // never destroyed: blocks may be in use at exit
        return *cache;
    }

    STATUS Alloc(WORD type, DWORD size, MEMHANDLE* retHandle) {
        std::lock_guard guard(lock_);
        if (!Attach())
            return ERR_NOINIT;
        if (!counter_)
            counter_ = HandleCounter::Open(dir_);
        if (!counter_)
            return ERR_MEMORY;
        for (int attempt = 0; attempt < kAllocAttempts; ++attempt) {
            MEMHANDLE handle = counter_->Next();
            int error = 0;
            auto block = Block::Create(dir_, handle, type, size, error);
            if (block) {
                Evict();
                entries_[handle] = Entry{std::move(block), 0, ++clock_};
                *retHandle = handle;
                return NOERROR;
            }
            if (error != EEXIST) // a taken handle: a block of an earlier round still lives
                return ERR_MEMORY;
        }
        return ERR_MEMORY;
    }

    STATUS Realloc(MEMHANDLE handle, DWORD size) {
        std::lock_guard guard(lock_);
        Entry* entry = Find(handle);
        if (!entry)
            return ERR_BAD_HANDLE;
        if (entry->block->Resize(size) != 0)
            return ERR_MEMORY;
        return NOERROR;
    }

    STATUS Free(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        Entry* entry = Find(handle);
        if (!entry || !entry->block->Free())
            return ERR_BAD_HANDLE;
        Forget(handle);
        return NOERROR;
    }

    STATUS Size(MEMHANDLE handle, DWORD* retSize) {
        std::lock_guard guard(lock_);
        Entry* entry = Find(handle);
        if (!entry)
            return ERR_BAD_HANDLE;
        *retSize = entry->block->size();
        return NOERROR;
    }

    void* Lock(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        Entry* entry = Find(handle);
        if (!entry)
            return nullptr;
        void* data = entry->block->Data(entry->locks > 0);
        if (data)
            ++entry->locks;
        return data;
    }

    BOOL Unlock(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end() || it->second.locks == 0)
            return FALSE;
        if (--it->second.locks == 0)
            it->second.block->DropEarlier();
        return TRUE;
    }

  private:
    struct Entry {
        std::unique_ptr<Block> block;
        int locks;
        uint64_t lastUse;
    };

    // Follows the instance this process is on; blocks of an earlier instance are let go.
    bool Attach() {
        if (!IsInitialised())
            return false;
        if (DataDirectory() != dataDir_) {
            for (auto& [handle, entry] : entries_)
                Bury(entry);
            entries_.clear();
            counter_.reset();
            dataDir_ = DataDirectory();
            dir_ = RuntimeDirectory() + "/mem";
        }
        return true;
    }

    // The live block of handle, opened and cached when not yet mapped here.
    Entry* Find(MEMHANDLE handle) {
        if (handle == NULLHANDLE || !Attach())
            return nullptr;
        auto it = entries_.find(handle);
        if (it != entries_.end()) {
            if (!it->second.block->live()) { // freed by another process
                Forget(handle);
                return nullptr;
            }
            it->second.lastUse = ++clock_;
            return &it->second;
        }
        auto block = Block::Open(dir_, handle);
        if (!block)
            return nullptr;
        Evict();
        return &(entries_[handle] = Entry{std::move(block), 0, ++clock_});
    }

    void Forget(MEMHANDLE handle) {
        auto it = entries_.find(handle);
        if (it == entries_.end())
            return;
        Bury(it->second);
        entries_.erase(it);
    }

    // A block still locked here stays mapped: its holder may go on using the address.
    void Bury(Entry& entry) {
        if (entry.locks > 0)
            graveyard_.push_back(std::move(entry.block));
    }

    // Keeps at most kUnlockedKept unlocked blocks mapped, letting go of the least recently used.
    void Evict() {
        size_t unlocked = 0;
        for (const auto& [handle, entry] : entries_)
            unlocked += entry.locks == 0;
        while (unlocked >= kUnlockedKept) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.locks == 0 &&
                    (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            }
            entries_.erase(oldest);
            --unlocked;
        }
    }

    std::mutex lock_;
    std::string dataDir_;
    std::string dir_;
    std::unique_ptr<HandleCounter> counter_;
    std::unordered_map<MEMHANDLE, Entry> entries_;
    std::vector<std::unique_ptr<Block>> graveyard_;
    uint64_t clock_ = 0;
};

constexpr MEMHANDLE kLocalBit = 0x80000000u;
// Handles from 0xFE000000 on name the item-value pools of open notes.
constexpr MEMHANDLE kLocalLimit = 0xFE000000u - kLocalBit;

bool IsLocal(MEMHANDLE handle) {
    return (handle & kLocalBit) != 0;
}

// Blocks private to this process.  Handles count up and are not reused until the 31-bit space wraps.
class LocalBlocks {
  public:
    static LocalBlocks& Get() {
        static LocalBlocks* blocks = new LocalBlocks; // never destroyed: blocks may be in use at exit
        return *blocks;
    }

    STATUS Alloc(DWORD size, MEMHANDLE* retHandle) {
        std::lock_guard guard(lock_);
        MEMHANDLE handle;
        do {
            next_ = next_ + 1 < kLocalLimit ? next_ + 1 : 1;
            handle = next_ | kLocalBit;
        } while (blocks_.count(handle));
        Block block;
        if (!block.Resize(size))
            return ERR_MEMORY;
        blocks_.emplace(handle, std::move(block));
        *retHandle = handle;
        return NOERROR;
    }

    STATUS Realloc(MEMHANDLE handle, DWORD size) {
        std::lock_guard guard(lock_);
        Block* block = Find(handle);
        if (!block)
            return ERR_BAD_HANDLE;
        return block->Resize(size) ? NOERROR : ERR_MEMORY;
    }

    STATUS Free(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        return blocks_.erase(handle) ? NOERROR : ERR_BAD_HANDLE;
    }

    STATUS Size(MEMHANDLE handle, DWORD* retSize) {
        std::lock_guard guard(lock_);
        Block* block = Find(handle);
        if (!block)
            return ERR_BAD_HANDLE;
        *retSize = block->size;
        return NOERROR;
    }

    void* Lock(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        Block* block = Find(handle);
        if (!block)
            return nullptr;
        ++block->locks;
        // A block of 0 bytes still has an address.
        return block->data ? block->data.get() : reinterpret_cast<void*>(&block->locks);
    }

    BOOL Unlock(MEMHANDLE handle) {
        std::lock_guard guard(lock_);
        Block* block = Find(handle);
        if (!block || block->locks == 0)
            return FALSE;
        --block->locks;
        return TRUE;
    }

  private:
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        DWORD size = 0;
        int locks = 0;

        // Keeps the content up to the smaller size; new bytes are zero.
        bool Resize(DWORD newSize) {
            std::unique_ptr<unsigned char[]> fresh;
            if (newSize) {
                fresh.reset(new (std::nothrow) unsigned char[newSize]());
                if (!fresh)
                    return false;
                if (data)
                    std::memcpy(fresh.get(), data.get(), std::min(size, newSize));
            }
            data = std::move(fresh);
            size = newSize;
            return true;
        }
    };

    Block* Find(MEMHANDLE handle) {
        auto it = blocks_.find(handle);
        return it == blocks_.end() ? nullptr : &it->second;
    }

    std::mutex lock_;
    MEMHANDLE next_ = 0;
    std::unordered_map<MEMHANDLE, Block> blocks_;
};

} // namespace
} // namespace notesrt::mem

using notesrt::mem::BlockCache;
using notesrt::mem::IsLocal;
using notesrt::mem::LocalBlocks;

STATUS OSMemAlloc(WORD blockType, DWORD size, MEMHANDLE* retHandle) {
    if (!retHandle)
        return ERR_BAD_PARAM;
    *retHandle = NULLHANDLE;
    if (!(blockType & MEM_SHARE))
        return LocalBlocks::Get().Alloc(size, retHandle);
    if (notesrt::mem::g_sharedRefused.load())
        return ERR_MEMORY;
    return BlockCache::Get().Alloc(blockType, size, retHandle);
}

void notesrt::testing::RefuseSharedMemory(bool refuse) {
    notesrt::mem::g_sharedRefused.store(refuse);
}

STATUS OSMemRealloc(MEMHANDLE handle, DWORD newSize) {
    if (IsLocal(handle))
        return LocalBlocks::Get().Realloc(handle, newSize);
    return BlockCache::Get().Realloc(handle, newSize);
}

STATUS OSMemFree(MEMHANDLE handle) {
    if (IsLocal(handle))
        return LocalBlocks::Get().Free(handle);
    return BlockCache::Get().Free(handle);
}

STATUS OSMemGetSize(MEMHANDLE handle, DWORD* retSize) {
    if (!retSize)
        return ERR_BAD_PARAM;
    if (IsLocal(handle))
        return LocalBlocks::Get().Size(handle, retSize);
    return BlockCache::Get().Size(handle, retSize);
}

void* OSLockObject(MEMHANDLE handle) {
    if (IsLocal(handle))
        return LocalBlocks::Get().Lock(handle);
    return BlockCache::Get().Lock(handle);
}

BOOL OSUnlockObject(MEMHANDLE handle) {
    if (IsLocal(handle))
        return LocalBlocks::Get().Unlock(handle);
    return BlockCache::Get().Unlock(handle);
}
