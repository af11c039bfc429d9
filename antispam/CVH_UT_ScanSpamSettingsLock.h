// Holds the anti-spam settings mutex "SC" for one access to the binding's settings record or its
// server document.
#pragma once
#include "base/diag/CVH_UT_Mutex.h"

class CVH_UT_ScanSpamSettingsLock {
  public:
    // Without a mutex (a binding not yet initialised, which no worker thread can reach) nothing is
    // locked.  Lock's bare status passes on to the caller.
    explicit CVH_UT_ScanSpamSettingsLock(CVH_UT_Mutex* pMutex) : m_pMutex(pMutex) {
        if (m_pMutex != nullptr)
            m_pMutex->Lock();
    }
    // A guard left by an exception unlocks quietly: nothing more can be done there.
    ~CVH_UT_ScanSpamSettingsLock() {
        if (m_pMutex == nullptr)
            return;
        try {
            m_pMutex->Unlock();
        } catch (DWORD) {
        }
    }
    CVH_UT_ScanSpamSettingsLock(const CVH_UT_ScanSpamSettingsLock&) = delete;
    CVH_UT_ScanSpamSettingsLock& operator=(const CVH_UT_ScanSpamSettingsLock&) = delete;

    // Unlocks now; a failing unlock throws its bare status.
    void Release() {
        CVH_UT_Mutex* pMutex = m_pMutex;
        m_pMutex = nullptr;
        if (pMutex != nullptr)
            pMutex->Unlock();
    }

  private:
    CVH_UT_Mutex* m_pMutex;
};
