// The manager's cached document and its configuration block: writing the block, counting its readers
// and freeing it once none holds it.
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <cstring>
#include <ctime>
#include "notesrt/osmem.h"
#include "winrt/kernel.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

// Keeps a cached document's configuration in a shared memory block whose head counts its readers,
// under a mutex made from the block's handle. SaveToNSM writes the block or, if there is one,
// counts a further reader. Changes to the items only set a flag, and GetNSMHandle replaces the
// block when it finds that flag. FreeNSM waits for the count to reach 0 before the memory goes
// back, so it can hold up its caller.
CVH_CM_LocConfig::CVH_CM_LocConfig() = default;

CVH_CM_LocConfig::CVH_CM_LocConfig(CVH_UT_Note& rNote, WORD wKind, BOOL bServerValues,
                                   const CVH_UT_String& strFilter)
    : CVH_CM_Config(rNote, bServerValues, strFilter), m_wKind(wKind) {}

CVH_CM_LocConfig& CVH_CM_LocConfig::operator=(CVH_UT_Note& rNote) {
    CVH_CM_Config::operator=(rNote);
    return *this;
}

CVH_CM_LocConfig::~CVH_CM_LocConfig() = default;

STATUS CVH_CM_LocConfig::AppendItem(CVH_CM_Item* pItem) {
    STATUS status = CVH_CM_Config::AppendItem(pItem);
    // The block is not touched here; it keeps the old items until GetNSMHandle rewrites it.
    if (status == NOERROR)
        m_bChanged = TRUE;
    return status;
}

STATUS CVH_CM_LocConfig::RemoveItem(const CVH_UT_String& strName) {
    STATUS status = CVH_CM_Config::RemoveItem(strName);
    if (status == NOERROR)
        m_bChanged = TRUE;
    return status;
}

// Success always includes one counted use for the caller: a new block starts at 1 and an existing
// one goes up by 1. A configuration without items gets no block.
STATUS CVH_CM_LocConfig::SaveToNSM() {
    CVH_UT_TraceScope trace(CVH_CM_LOCCONFIG, "CVH_CM_LocConfig::SaveToNSM");
    if (m_wItemCount == 0) {
        vhTrace(CVH_CM_LOCCONFIG, DBG_ERROR, "CVH_CM_LocConfig::SaveToNSM: no items (0x%X)",
                VHERR_ITEM_NOT_FOUND);
        return VHERR_ITEM_NOT_FOUND;
    }
    if (m_hBlock != NULLHANDLE) {
        AddNSMReader();
        return NOERROR;
    }
    m_bChanged = FALSE;
    const DWORD dwNameBytes = m_strName.GetLength() * sizeof(WCHAR);
    // From here on dwSize is both the size of the block and the offset at which the next record is
    // written.
    DWORD dwSize = sizeof(CM_CONFIG_BLOCK_HEAD) + dwNameBytes + sizeof(CM_CONFIG_BLOCK_TAIL);
    // Nobody has the handle until it is complete: a half-written block goes at once.
    CVH_UT_NotesMemory block;
    if (STATUS status = OSMemAlloc(MEM_SHARE, dwSize, block.Out()); status != NOERROR) {
        vhTrace(CVH_CM_LOCCONFIG, DBG_ERROR, "CVH_CM_LocConfig::SaveToNSM: no block (0x%X)", status);
        return status;
    }
    STATUS status = NOERROR;
    if (CVH_UT_MemLock<BYTE> lock(block.Get()); BYTE* p = lock.Get()) {
        const CM_CONFIG_BLOCK_HEAD head{1, m_strName.GetLength()};
        std::memcpy(p, &head, sizeof head);
        std::memcpy(p + sizeof head, m_strName.GetWide(), dwNameBytes);
        const CM_CONFIG_BLOCK_TAIL tail{m_NoteID, m_UNID, m_wItemCount};
        std::memcpy(p + sizeof head + dwNameBytes, &tail, sizeof tail);
    } else {
        status = ERR_MEMORY;
    }

    for (WORD i = 0; i < m_wItemCount && status == NOERROR; ++i) {
        BYTE* pRecord = nullptr;
        DWORD dwRecord = m_ppItems[i]->SaveToNSM(&pRecord);
        // The null pointer, not the length, is the sign that the item could not be packed.
        if (pRecord == nullptr) {
            status = ERR_MEMORY;
        } else if ((status = OSMemRealloc(block.Get(), dwSize + dwRecord)) == NOERROR) {
            // Locked anew for each item, because growing the block may move it and an earlier
            // address would no longer hold.
            CVH_UT_MemLock<BYTE> lock(block.Get());
            if (lock.Get() != nullptr) {
                std::memcpy(lock.Get() + dwSize, pRecord, dwRecord);
                dwSize += dwRecord;
            } else {
                status = ERR_MEMORY;
            }
        }
        delete[] pRecord;
    }
    if (status != NOERROR) {
        vhTrace(CVH_CM_LOCCONFIG, DBG_ERROR, "CVH_CM_LocConfig::SaveToNSM: 0x%X", status);
        return status;
    }
    // The handle leaves its guard only now that every record is in; before this point each failure
    // return frees the block.
    const MEMHANDLE hBlock = block.Release();
    m_pBlockMutex = std::make_unique<CVH_CM_BlockMutex>(hBlock);
    m_hBlock = hBlock;
    return NOERROR;
}

// After a change the old block is freed, which may wait for its readers, and a new one is written
// that already counts one use. If that save fails the result is NULLHANDLE, since FreeNSM has
// cleared the handle.
MEMHANDLE CVH_CM_LocConfig::GetNSMHandle() {
    CVH_UT_TraceScope trace(CVH_CM_LOCCONFIG, "CVH_CM_LocConfig::GetNSMHandle");
    if (m_bChanged) {
        FreeNSM();
        SaveToNSM();
    }
    return m_hBlock;
}

void CVH_CM_LocConfig::AddNSMReader() {
    CVH_UT_TraceScope trace(CVH_CM_LOCCONFIG, "CVH_CM_LocConfig::AddNSMReader");
    if (m_hBlock == NULLHANDLE)
        return;
    // The mutex held open since the save: every hand-out of a served block passes here.
    std::unique_ptr<CVH_CM_BlockMutex> pOwnMutex;
    CVH_CM_BlockMutex* pMutex = m_pBlockMutex.get();
    if (pMutex == nullptr)
        pMutex = (pOwnMutex = std::make_unique<CVH_CM_BlockMutex>(m_hBlock)).get();
    // Lock tells whether the last holder died with the mutex; that holder's use is then taken off.
    const DWORD dwDead = pMutex->Lock() ? 1 : 0;
    {
        CVH_UT_MemLock<CM_CONFIG_BLOCK_HEAD> head(m_hBlock);
        CM_CONFIG_BLOCK_HEAD* pHead = head.Get();
        // A count of 3 with one dead reader becomes 3 - 1 + 1 = 3. The comparison keeps an already
        // empty count from going below 0.
        pHead->dwUsageCount = (pHead->dwUsageCount > dwDead ? pHead->dwUsageCount - dwDead : 0) + 1;
    }
    pMutex->Unlock();
}

// Returns only when the count is 0. Uses that do not come back are written off one at a time, each
// after dwReclaimMs without a change: with 5000 and two lost readers that takes a little over 10
// seconds.
void CVH_CM_LocConfig::FreeNSM(DWORD dwReclaimMs) {
    CVH_UT_TraceScope trace(CVH_CM_LOCCONFIG, "CVH_CM_LocConfig::FreeNSM");
    if (m_hBlock == NULLHANDLE)
        return;
    // No limit: a live reader copying holds the mutex until it is done, a dead one leaves it abandoned.
    CVH_CM_BlockMutex mutex(m_hBlock, 0);
    {
        // Takes over the handle so that leaving this scope frees the block. It is declared before
        // the lock, so the lock is undone first, and the mutex, declared outside, is still held
        // while the memory goes.
        CVH_UT_NotesMemory block(m_hBlock);
        CVH_UT_MemLock<CM_CONFIG_BLOCK_HEAD> head(m_hBlock);
        CM_CONFIG_BLOCK_HEAD* pHead = head.Get();
        BOOL bDead = mutex.Lock();
        DWORD dwNoted = GetTickCount();
        DWORD dwLastCount = pHead->dwUsageCount;
        while (TRUE) {
            // An abandoned mutex means a reader died while holding it, so its use will never be
            // given back by itself.
            if (bDead && pHead->dwUsageCount > 0)
                --pHead->dwUsageCount;
            if (pHead->dwUsageCount == 0)
                break;
            // Readers need the mutex to lower the count, so it must be free during the pause.
            mutex.Unlock();
            Sleep(10);
            bDead = mutex.Lock();
            if (pHead->dwUsageCount != dwLastCount) {
                // Readers are still coming back: the wait for the others starts again.
                dwLastCount = pHead->dwUsageCount;
                // The unsigned difference stays right when the tick counter wraps: 0x10 -
                // 0xFFFFFFF0 gives 32 ms.
                dwNoted = GetTickCount();
            } else if (GetTickCount() - dwNoted > dwReclaimMs) {
                // Handed the block and never came to copy it; one that comes later finds the block gone.
                if (pHead->dwUsageCount > 0)
                    --pHead->dwUsageCount;
                dwLastCount = pHead->dwUsageCount;
                vhTrace(CVH_CM_LOCCONFIG, DBG_WARNING,
                        "CVH_CM_LocConfig::FreeNSM: block %u: a reader did not come back", m_hBlock);
                dwNoted = GetTickCount();
            }
        }
    }
    // Cleared while the mutex is still held, after the memory is gone; later calls then see that
    // there is no block.
    m_hBlock = NULLHANDLE;
    mutex.Unlock();
    m_pBlockMutex.reset();
}
