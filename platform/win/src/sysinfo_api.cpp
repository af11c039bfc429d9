// The version the Windows side reports and its global memory blocks.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include "winrt/kernel.h"
#include "winrt/sysinfo.h"
#include "winrt/winerror.h"
#include "keep_forever.h"
#include "plutf/utf.h"

// Reports a fixed Windows version, 5.1 build 2600, and implements the Global memory calls on top
// of malloc. GlobalAlloc registers each block in one process-wide GlobalBlocks table, and the
// other Global calls look it up there by handle or by address. For a fixed block the handle is the
// address itself; a movable block gets a made-up number and must go through GlobalLock to yield
// its address. One mutex guards the table and the lock counts.
BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller must set dwOSVersionInfoSize first; a larger structure is accepted, but only the
    // OSVERSIONINFOA part is filled.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

namespace {

struct Block {
    void* address;
    size_t size;
    bool movable;
    unsigned locks;
};

// Movable handles are numbers of their own; fixed blocks are found by their address.
class GlobalBlocks {
  public:
    HGLOBAL Add(void* address, size_t size, bool movable) {
        std::lock_guard lock(m_mutex);
        // The counter grows before use, so the first movable handle is 0x1010 and the next 0x1020.
        HGLOBAL handle = movable ? reinterpret_cast<HGLOBAL>(m_next += 16) : address;
        m_blocks[handle] = Block{address, size, movable, 0};
        m_byAddress[address] = handle;
        return handle;
    }
    // Runs f with the mutex held, so f must not call back into the table, which would deadlock.
    // False means an unknown handle, and f is not run.
    template <typename F> bool With(HGLOBAL handle, F f) {
        std::lock_guard lock(m_mutex);
        auto it = m_blocks.find(handle);
        if (it == m_blocks.end())
            return false;
        f(it->second);
        return true;
    }
    // Finds only the start address of a block, not an address inside it.
    HGLOBAL HandleOf(LPCVOID address) {
        std::lock_guard lock(m_mutex);
        auto it = m_byAddress.find(const_cast<void*>(address));
        return it == m_byAddress.end() ? nullptr : it->second;
    }
    // Forgets the block but leaves freeing to the caller. The entries have to go first: once
    // freed, the address could be handed out and added again by another thread, and erasing it
    // then would lose the new block.
    void* Remove(HGLOBAL handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_blocks.find(handle);
        if (it == m_blocks.end())
            return nullptr;
        void* address = it->second.address;
        m_byAddress.erase(address);
        m_blocks.erase(it);
        return address;
    }

  private:
    std::mutex m_mutex;
    // Movable handles are small numbers within the first pages, where no block ever lies.
    uintptr_t m_next = 0x1000;
    std::unordered_map<HGLOBAL, Block> m_blocks;
    std::unordered_map<void*, HGLOBAL> m_byAddress;
};

GlobalBlocks& Blocks() {
    static GlobalBlocks* blocks = winrt::KeepForever(new GlobalBlocks);
    return *blocks;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    void* address =
        (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!address) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Blocks().Add(address, bytes, (flags & GMEM_MOVEABLE) != 0);
}

LPVOID GlobalLock(HGLOBAL memory) {
    void* address = nullptr;
    if (!Blocks().With(memory, [&](Block& b) {
            if (b.movable)
                ++b.locks;
            address = b.address;
        }))
        SetLastError(ERROR_INVALID_HANDLE);
    return address;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    BOOL stillLocked = FALSE;
    DWORD error = ERROR_INVALID_HANDLE;
    Blocks().With(memory, [&](Block& b) {
        // Fixed blocks are never counted, so unlocking one reports ERROR_NOT_LOCKED, as does one
        // unlock too many.
        if (!b.movable || b.locks == 0) {
            error = ERROR_NOT_LOCKED;
            return;
        }
        // With two locks the first unlock returns TRUE and the second FALSE. The last error,
        // ERROR_SUCCESS, tells that FALSE from a failure.
        stillLocked = --b.locks > 0;
        error = ERROR_SUCCESS;
    });
    SetLastError(error);
    return stillLocked;
}

HGLOBAL GlobalHandle(LPCVOID address) {
    HGLOBAL handle = Blocks().HandleOf(address);
    if (!handle)
        SetLastError(ERROR_INVALID_HANDLE);
    return handle;
}

size_t GlobalSize(HGLOBAL memory) {
    size_t size = 0;
    if (!Blocks().With(memory, [&](Block& b) { size = b.size; }))
        SetLastError(ERROR_INVALID_HANDLE);
    return size;
}

// Frees the block whatever its lock count. Null means success; on failure the handle comes back.
HGLOBAL GlobalFree(HGLOBAL memory) {
    void* address = Blocks().Remove(memory);
    if (!address) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    std::free(address);
    return nullptr;
}
