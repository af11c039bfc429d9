// A Notes memory block owned by one object, and a lock on a block that ends with its scope.  Declare
// the lock after the block, so that the block is unlocked before it is freed.
#pragma once
#include "notesrt/global.h"
#include "notesrt/osmem.h"

class CVH_UT_NotesMemory {
  public:
    CVH_UT_NotesMemory() = default;
    // Takes ownership of a block that a call gave back.
    explicit CVH_UT_NotesMemory(MEMHANDLE hBlock) : m_hBlock(hBlock) {}
    ~CVH_UT_NotesMemory() { Free(); }
    CVH_UT_NotesMemory(const CVH_UT_NotesMemory&) = delete;
    CVH_UT_NotesMemory& operator=(const CVH_UT_NotesMemory&) = delete;

    // A block of this process, its bytes zero; an earlier block is freed first.
    STATUS Alloc(DWORD dwSize) {
        Free();
        return OSMemAlloc(0, dwSize, &m_hBlock);
    }
    void Free() {
        if (m_hBlock != NULLHANDLE)
            OSMemFree(m_hBlock);
        m_hBlock = NULLHANDLE;
    }
    // Gives up ownership without freeing.
    MEMHANDLE Release() {
        MEMHANDLE hBlock = m_hBlock;
        m_hBlock = NULLHANDLE;
        return hBlock;
    }
    MEMHANDLE Get() const { return m_hBlock; }
    // For a call that gives back a new block; an earlier block is freed first.
    MEMHANDLE* Out() {
        Free();
        return &m_hBlock;
    }
    // 0 without a block.
    DWORD Size() const {
        DWORD dwSize = 0;
        if (m_hBlock == NULLHANDLE || OSMemGetSize(m_hBlock, &dwSize) != NOERROR)
            return 0;
        return dwSize;
    }

  private:
    MEMHANDLE m_hBlock = NULLHANDLE;
};

template <typename T> class CVH_UT_MemLock {
  public:
    explicit CVH_UT_MemLock(MEMHANDLE hBlock)
        : m_hBlock(hBlock), m_pData(hBlock == NULLHANDLE ? nullptr : OSLock(T, hBlock)) {}
    ~CVH_UT_MemLock() {
        if (m_pData != nullptr)
            OSUnlock(m_hBlock);
    }
    CVH_UT_MemLock(const CVH_UT_MemLock&) = delete;
    CVH_UT_MemLock& operator=(const CVH_UT_MemLock&) = delete;

    // Null when the block could not be locked.
    T* Get() const { return m_pData; }

  private:
    MEMHANDLE m_hBlock;
    T* m_pData;
};
