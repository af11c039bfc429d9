// The reader of a configuration block: copies the block into the document under the block's mutex
// and gives back its share, so the manager cannot free the block while it is being copied.
#include <cstring>
#include <new>
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

// Rebuilds a document from a flat memory block: a head, the name without a terminator, a tail with
// IDs and item count, then the item records one after another. LoadFromNSM empties the document,
// takes the mutex and locks the memory, and ReadBlock then parses with a bounds check before each
// part. ReadBlock relies on that Erase, since it fills m_ppItems from slot 0. Whatever the parse
// returns, the usage count in the block's head is lowered before the mutex is released.
STATUS CVH_CM_Config::ReadBlock(const BYTE* pBlock, DWORD dwSize) {
    const BYTE* pEnd = pBlock + dwSize;
    CM_CONFIG_BLOCK_HEAD head;
    if (dwSize < sizeof head)
        return VHERR_ITEM_NOT_FOUND;
    std::memcpy(&head, pBlock, sizeof head);
    const BYTE* p = pBlock + sizeof head;
    // The sum is made in 64 bits: a damaged length of 0x80000000 two-byte characters would come to
    // 0 in 32 bits and pass the test.
    if (static_cast<uint64_t>(pEnd - p) <
        uint64_t(head.dwNameLength) * sizeof(WCHAR) + sizeof(CM_CONFIG_BLOCK_TAIL))
        return VHERR_ITEM_NOT_FOUND;
    m_strName.Empty();
    if (head.dwNameLength > 0) {
        WCHAR* pwsz = m_strName.GetBuffer(head.dwNameLength);
        std::memcpy(pwsz, p, size_t(head.dwNameLength) * sizeof(WCHAR));
        pwsz[head.dwNameLength] = 0;
        m_strName.ReleaseBuffer();
    }
    p += size_t(head.dwNameLength) * sizeof(WCHAR);
    CM_CONFIG_BLOCK_TAIL tail;
    // Copied out rather than read in place, because the name's length decides where the tail
    // starts and it may not be aligned.
    std::memcpy(&tail, p, sizeof tail);
    p += sizeof tail;
    m_NoteID = tail.NoteID;
    m_UNID = tail.Unid;
    if (tail.wItemCount == 0)
        return VHERR_ITEM_NOT_FOUND;

    // The array has room for all announced items, but m_wItemCount grows only as each one is read,
    // so after a failure Erase deletes just those that exist.
    m_ppItems = new (std::nothrow) CVH_CM_Item*[tail.wItemCount];
    if (m_ppItems == nullptr)
        return ERR_MEMORY;
    for (WORD i = 0; i < tail.wItemCount; ++i) {
        auto* pItem = new (std::nothrow) CVH_CM_Item;
        if (pItem == nullptr)
            return ERR_MEMORY;
        // Each record returns where the next one starts, so the records must be read in order.
        p = pItem->LoadFromNSM(p, pEnd);
        if (p == nullptr) { // a record that runs past the block
            delete pItem;
            vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::LoadFromNSM: item %u is damaged", i);
            return VHERR_ITEM_NOT_FOUND;
        }
        m_ppItems[m_wItemCount++] = pItem;
    }
    return NOERROR;
}

STATUS CVH_CM_Config::LoadFromNSM(MEMHANDLE hBlock) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::LoadFromNSM");
    Erase();
    CVH_CM_BlockMutex mutex(hBlock);
    DWORD dwShares = 1;
    if (mutex.Lock())
        ++dwShares; // a reader died copying: its share goes back too

    DWORD dwSize = 0;
    STATUS status = NOERROR;
    {
        CVH_UT_MemLock<BYTE> lock(hBlock);
        BYTE* pBlock = lock.Get();
        if (pBlock == nullptr || OSMemGetSize(hBlock, &dwSize) != NOERROR) {
            vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::LoadFromNSM: block %u is gone (0x%X)", hBlock,
                    ERR_BAD_HANDLE);
            return ERR_BAD_HANDLE;
        }
        status = ReadBlock(pBlock, dwSize);
        if (status != NOERROR)
            vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::LoadFromNSM: 0x%X", status);
        // This points into the block itself, unlike the copy ReadBlock made, so other users of the
        // block see the new count.
        auto* pHead = reinterpret_cast<CM_CONFIG_BLOCK_HEAD*>(pBlock);
        // Stops at 0 instead of wrapping: a count of 3 less 2 shares leaves 1, but 1 less 2 gives
        // 0.
        if (dwSize >= sizeof *pHead)
            pHead->dwUsageCount = pHead->dwUsageCount > dwShares ? pHead->dwUsageCount - dwShares : 0;
    }
    // The memory lock ended with the scope above, so the block is no longer locked here when
    // another holder of the mutex gets in.
    mutex.Unlock();
    return status;
}
