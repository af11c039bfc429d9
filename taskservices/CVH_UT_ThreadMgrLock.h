// The task's lock held for one operation of the worker-thread manager: released on every way out,
// also when the operation throws, and let go only around the operation's sleeps.
#pragma once
#include "notesrt/global.h"

class CVH_UT_Mutex;

class CVH_UT_ThreadMgrLock {
  public:
    // Throws VHERR_TM_NO_LOCK (bare DWORD) without a lock; a failed wait throws the mutex's status.
    explicit CVH_UT_ThreadMgrLock(CVH_UT_Mutex* pLock);
    ~CVH_UT_ThreadMgrLock();
    CVH_UT_ThreadMgrLock(const CVH_UT_ThreadMgrLock&) = delete;
    CVH_UT_ThreadMgrLock& operator=(const CVH_UT_ThreadMgrLock&) = delete;

    void Release();
    void Take();
    // Sleeps with the lock let go.
    void SleepUnlocked(DWORD dwMilliseconds);

  private:
    CVH_UT_Mutex* m_pLock;
    BOOL m_bHeld = FALSE;
};
