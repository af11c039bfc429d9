/*
 * Takes and gives back one mutex that several processes share, with a short spin before sleeping
 * and an optional deadline. Prepare must have succeeded on the area before Lock and Unlock touch
 * it, and Lock leaves the caller owning the mutex whether it returns TRUE or FALSE.
 */
#include "CVH_UT_WipLock.h"
#include <cerrno>
#include <ctime>
#include "codes/VH_Codes.h"

namespace {
constexpr int kSpins = 200;
}

BOOL CVH_UT_WipLock::Prepare(WipLockArea* pArea) {
    if (pArea->dwMagic == WIP_LOCK_MAGIC)
        return TRUE;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return FALSE;
    // Recursive like the named mutex it stands for: a caller may hold it around table calls.
    const bool bMade = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                       pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                       pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                       pthread_mutex_init(&pArea->Mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!bMade)
        return FALSE;
    // Stored last: a mutex that could not be made leaves the magic unset, so a later Prepare tries
    // again.
    __atomic_store_n(&pArea->dwMagic, WIP_LOCK_MAGIC, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL CVH_UT_WipLock::Lock() {
    int rc = pthread_mutex_trylock(&m_pArea->Mutex);
    // Operations hold it for well under a microsecond: a short spin saves the sleep and the wake-up.
    for (int i = 0; rc == EBUSY && i < kSpins; ++i) {
        __builtin_ia32_pause();
        // Reads the lock word without writing it, so waiting cores do not pull the cache line from
        // each other.
        if (__atomic_load_n(&m_pArea->Mutex.__data.__lock, __ATOMIC_RELAXED) == 0)
            rc = pthread_mutex_trylock(&m_pArea->Mutex);
    }
    if (rc == EBUSY) {
        if (m_dwWaitLimit == 0) {
            rc = pthread_mutex_lock(&m_pArea->Mutex);
        } else {
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += m_dwWaitLimit / 1000;
            deadline.tv_nsec += static_cast<long>(m_dwWaitLimit % 1000) * 1000000L;
            // Keeps tv_nsec below a full second, as the timed wait demands: 2700 ms added at 0.5 s
            // gives 1200000000, which becomes 200000000 and one more second.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            rc = pthread_mutex_clocklock(&m_pArea->Mutex, CLOCK_MONOTONIC, &deadline);
        }
    }
    switch (rc) {
    case 0:
        return TRUE;
    case EOWNERDEAD: // the last owner ended while holding it: ours now
        // Must come before the unlock, or later lock attempts would fail with ENOTRECOVERABLE.
        pthread_mutex_consistent(&m_pArea->Mutex);
        return FALSE;
    case ETIMEDOUT:
        throw static_cast<DWORD>(VHERR_MUTEX_TIMEOUT);
    default:
        throw static_cast<DWORD>(VHERR_MUTEX_WAIT);
    }
}

STATUS CVH_UT_WipLock::Unlock() {
    if (pthread_mutex_unlock(&m_pArea->Mutex) != 0)
        throw static_cast<DWORD>(VHERR_MUTEX_RELEASE);
    return NOERROR;
}
