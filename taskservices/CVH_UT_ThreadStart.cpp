// The start-block hand-over; the slot is read and cleared atomically because the manager and the
// new thread both look at it.
#include "CVH_UT_ThreadStart.h"

#include <atomic>
#include <cstring>
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "codes/VH_Codes.h"

// Passes a start block from one thread to another through a handle slot, with ownership decided by
// an atomic exchange. Whoever swaps a non-null handle out of the slot owns the block and must free
// it, so the manager and the thread cannot both free it. AllocStartBlock fills a block, PutHandle
// publishes it, and then either TakeStartBlock or FreeUntaken ends its life.
BOOL CVH_UT_ThreadStart::TakeStartBlock(MEMHANDLE* phSlot, THREADMGR_STARTBLOCK* pCopy) {
    if (phSlot == nullptr)
        return FALSE;
    MEMHANDLE hBlock = TakeHandle(phSlot);
    if (hBlock == NULLHANDLE)
        return FALSE;
    BOOL bCopied = FALSE;
    {
        CVH_UT_MemLock<THREADMGR_STARTBLOCK> lock(hBlock);
        DWORD dwSize = 0;
        // A block smaller than the structure is refused, because the copy would read past its end.
        if (lock.Get() != nullptr && pCopy != nullptr && OSMemGetSize(hBlock, &dwSize) == NOERROR &&
            dwSize >= sizeof(THREADMGR_STARTBLOCK)) {
            std::memcpy(pCopy, lock.Get(), sizeof(THREADMGR_STARTBLOCK));
            bCopied = TRUE;
        }
    }
    // Freed after the inner scope has ended the lock, and also when nothing was copied.
    OSMemFree(hBlock);
    return bCopied;
}

STATUS CVH_UT_ThreadStart::AllocStartBlock(const THREADMGR_STARTBLOCK& rContent, MEMHANDLE* phBlock) {
    *phBlock = NULLHANDLE;
    CVH_UT_NotesMemory block;
    if (block.Alloc(sizeof(THREADMGR_STARTBLOCK)) != NOERROR)
        return VHERR_TM_NO_MEMORY;
    {
        CVH_UT_MemLock<THREADMGR_STARTBLOCK> lock(block.Get());
        if (lock.Get() == nullptr)
            return VHERR_TM_NO_MEMORY;
        std::memcpy(lock.Get(), &rContent, sizeof(THREADMGR_STARTBLOCK));
    }
    *phBlock = block.Release();
    return NOERROR;
}

void CVH_UT_ThreadStart::PutHandle(MEMHANDLE* phSlot, MEMHANDLE hBlock) {
    // The exchange stores the new handle and fetches the old one in one step, so a thread taking
    // the old block at that moment cannot lose it to the free below.
    MEMHANDLE hEarlier = std::atomic_ref<MEMHANDLE>(*phSlot).exchange(hBlock);
    if (hEarlier != NULLHANDLE)
        OSMemFree(hEarlier);
}

MEMHANDLE CVH_UT_ThreadStart::TakeHandle(MEMHANDLE* phSlot) {
    return std::atomic_ref<MEMHANDLE>(*phSlot).exchange(NULLHANDLE);
}

void CVH_UT_ThreadStart::FreeUntaken(MEMHANDLE* phSlot) {
    MEMHANDLE hBlock = TakeHandle(phSlot);
    if (hBlock != NULLHANDLE)
        OSMemFree(hBlock);
}
