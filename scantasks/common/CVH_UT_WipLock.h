// The work table's lock: a robust, process-shared pthread mutex kept in the "WP" block itself, so that
// an operation pays two uncontended atomic steps and no handle lookup.  A holder that died leaves it
// to the next locker, as the named mutex did.
#pragma once
#include <pthread.h>
#include "notesrt/global.h"

struct WipIndexArea;

#pragma pack(push, 8)
// Behind the header in the "WP" block; made ready once, under the named mutex "WP".
struct WipLockArea {
    DWORD dwMagic;
    // Raised whenever an entry block is freed: every table then lets go of the blocks it keeps mapped.
    DWORD dwBlockEpoch;
    pthread_mutex_t Mutex;
};
#pragma pack(pop)

inline constexpr DWORD WIP_LOCK_AREA_OFFSET = 128;
inline constexpr DWORD WIP_LOCK_MAGIC = 0x4B434C57; // "WLCK"

class CVH_UT_WipLock {
  public:
    // Both areas lie in the "WP" block; dwWaitLimit 0 waits without limit.
    CVH_UT_WipLock(WipLockArea* pArea, WipIndexArea* pIndex, DWORD dwWaitLimit)
        : m_pArea(pArea), m_pIndex(pIndex), m_dwWaitLimit(dwWaitLimit) {}
    CVH_UT_WipLock(const CVH_UT_WipLock&) = delete;
    CVH_UT_WipLock& operator=(const CVH_UT_WipLock&) = delete;

    // Once per block, by whoever finds it not yet made ready (the caller serialises that).
    static BOOL Prepare(WipLockArea* pArea);

    // TRUE once owned, FALSE when the last owner ended holding it (what it guards may be half
    // changed).  Throws, as a bare DWORD, VHERR_MUTEX_TIMEOUT when the wait runs out and
    // VHERR_MUTEX_WAIT for any other failure.
    BOOL Lock();
    // Throws VHERR_MUTEX_RELEASE as a bare DWORD when the caller does not own it.
    STATUS Unlock();

    DWORD BlockEpoch() const { return __atomic_load_n(&m_pArea->dwBlockEpoch, __ATOMIC_ACQUIRE); }
    // Under the lock.
    void RaiseBlockEpoch() { __atomic_add_fetch(&m_pArea->dwBlockEpoch, 1, __ATOMIC_RELEASE); }
    WipIndexArea* Index() const { return m_pIndex; }

  private:
    WipLockArea* m_pArea;
    WipIndexArea* m_pIndex;
    DWORD m_dwWaitLimit;
};
