/*
 * Opens the shared block, readies the mutex inside it and builds this process's lock object over
 * it. Header() and Mutex() are of use once Open has returned NOERROR, since both pointers are set
 * past the last failure exit.
 */
#include "CVH_UT_WipShared.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

// The header, lock and index areas lie at fixed offsets in one block; a struct that outgrows its
// place stops the build instead of overlapping the next.
static_assert(sizeof(WipHeader) <= WIP_LOCK_AREA_OFFSET);
static_assert(WIP_LOCK_AREA_OFFSET + sizeof(WipLockArea) <= WIP_INDEX_AREA_OFFSET);

STATUS CVH_UT_WipShared::Open(BOOL bHook) {
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(WIP_NAME), &strName);
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    const STATUS status =
        m_Block.Create(strName, WIP_INDEX_AREA_OFFSET + sizeof(WipIndexArea), &pData, &bFirst);
    if (status != NOERROR)
        return status;
    auto* pArea = reinterpret_cast<WipLockArea*>(static_cast<BYTE*>(pData) + WIP_LOCK_AREA_OFFSET);
    try {
        CVH_UT_Mutex named(CVH_UT_String(WIP_NAME), WIP_MUTEX_WAIT);
        named.Lock();
        const BOOL bReady = CVH_UT_WipLock::Prepare(pArea);
        named.Unlock();
        if (!bReady)
            throw static_cast<DWORD>(VHERR_MUTEX_CREATE);
    } catch (DWORD dwError) {
        m_Block.Close();
        return static_cast<STATUS>(dwError);
    }
    m_pHeader = static_cast<WipHeader*>(pData);
    m_pLock = std::make_unique<CVH_UT_WipLock>(
        pArea, reinterpret_cast<WipIndexArea*>(static_cast<BYTE*>(pData) + WIP_INDEX_AREA_OFFSET),
        WIP_MUTEX_WAIT);
    if (bFirst) {
        m_pHeader->wGeneration = 1;
        if (bHook)
            m_pHeader->dwOARunning = 0;
    }
    return NOERROR;
}
