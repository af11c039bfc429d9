// The named mutex of one configuration block, which reports a holder that died.
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <string>
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

// Serializes access to a block's usage count across processes through a mutex whose name derives
// from the block handle. Lock comes before the count is touched, and Unlock or the destructor ends
// the hold; CM_ReleaseBlockShare runs that whole sequence.
CVH_CM_BlockMutex::CVH_CM_BlockMutex(MEMHANDLE hBlock, DWORD dwWaitLimit)
    : m_dwWaitLimit(dwWaitLimit == 0 ? INFINITE : dwWaitLimit) {
    CVH_UT_String strName;
    CVH_UT_Mutex::BuildName(LogicalName(hBlock), &strName);
    m_hMutex = CreateMutexW(nullptr, FALSE, strName.GetWide());
    if (m_hMutex == nullptr)
        throw static_cast<DWORD>(VHERR_MUTEX_CREATE);
}

CVH_CM_BlockMutex::~CVH_CM_BlockMutex() {
    // Covers an exit by exception between Lock and Unlock; closing the handle alone would not give
    // up ownership.
    if (m_bLocked)
        ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
}

BOOL CVH_CM_BlockMutex::Lock() {
    switch (WaitForSingleObject(m_hMutex, m_dwWaitLimit)) {
    case WAIT_OBJECT_0:
        m_bLocked = TRUE;
        return FALSE;
    // An abandoned wait still grants ownership, so it must be released like a normal one.
    case WAIT_ABANDONED:
        m_bLocked = TRUE;
        return TRUE;
    case WAIT_TIMEOUT:
        throw static_cast<DWORD>(VHERR_MUTEX_TIMEOUT);
    default:
        throw static_cast<DWORD>(VHERR_MUTEX_WAIT);
    }
}

void CVH_CM_BlockMutex::Unlock() {
    if (!m_bLocked)
        return;
    // Cleared first, so the destructor does not release again after a throw here.
    m_bLocked = FALSE;
    if (!ReleaseMutex(m_hMutex))
        throw static_cast<DWORD>(VHERR_MUTEX_RELEASE);
}

CVH_UT_String CVH_CM_BlockMutex::LogicalName(MEMHANDLE hBlock) {
    return CVH_UT_String(("C" + std::to_string(hBlock)).c_str());
}

void CM_ReleaseBlockShare(MEMHANDLE hBlock, DWORD dwShares) {
    CVH_CM_BlockMutex mutex(hBlock);
    if (mutex.Lock())
        ++dwShares; // the share of the reader that died copying
    {
        // The inner scope unlocks the memory before the mutex is released.
        CVH_UT_MemLock<CM_CONFIG_BLOCK_HEAD> head(hBlock);
        // With dwShares raised from 1 to 2, a count of 3 becomes 1, and a count of 1 becomes 0
        // instead of wrapping.
        if (CM_CONFIG_BLOCK_HEAD* pHead = head.Get(); pHead != nullptr)
            pHead->dwUsageCount = pHead->dwUsageCount > dwShares ? pHead->dwUsageCount - dwShares : 0;
    }
    mutex.Unlock();
}
