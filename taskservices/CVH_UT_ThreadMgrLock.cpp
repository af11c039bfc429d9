// The task's lock around one operation of the worker-thread manager.
#include "CVH_UT_ThreadMgrLock.h"

#include <chrono>
#include <thread>
#include "base/diag/CVH_UT_Mutex.h"
#include "CVH_UT_ThreadMgrDefs.h"
#include "codes/VH_Codes.h"

CVH_UT_ThreadMgrLock::CVH_UT_ThreadMgrLock(CVH_UT_Mutex* pLock) : m_pLock(pLock) {
    if (m_pLock == nullptr)
        throw static_cast<DWORD>(VHERR_TM_NO_LOCK);
    Take();
}

CVH_UT_ThreadMgrLock::~CVH_UT_ThreadMgrLock() {
    try {
        Release();
    } catch (...) {
        // Nothing more can be done about a release that fails on the way out.
    }
}

void CVH_UT_ThreadMgrLock::Release() {
    if (!m_bHeld)
        return;
    m_bHeld = FALSE;
    m_pLock->Unlock();
}

void CVH_UT_ThreadMgrLock::Take() {
    if (m_bHeld)
        return;
    m_pLock->Lock();
    m_bHeld = TRUE;
}

void CVH_UT_ThreadMgrLock::SleepUnlocked(DWORD dwMilliseconds) {
    Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    Take();
}
