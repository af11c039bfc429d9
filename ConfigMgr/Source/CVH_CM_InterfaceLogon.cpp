// Logon of a task to the configuration manager, and its entry in the task status table.
#include "CVH_UT_CMLogon.h"

#include "winrt/kernel.h"
#include "CVH_UT_Session.h"
#include "CVH_UT_TraceScope.h"

STATUS CVH_CM_Interface::Logon(WORD wProgID) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::Logon");
    if (m_lpSMF == nullptr || m_lpHeader == nullptr || !m_lpCritSect || m_wProgID != 0 || m_lpSlot != nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    if (wProgID < 1 || wProgID > PROGID_DYNAMIC)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);

    WORD wChecks =
        static_cast<WORD>(CVH_UT_Session::GetEnvironmentInt(CVH_UT_String(TALVEX_CMLOGON_TIMEOUT)));
    if (wChecks == 0)
        wChecks = CM_DEFAULT_LOGON_CHECKS;
    BOOL bReady = FALSE;
    for (WORD i = 0; i < wChecks && !bReady; ++i) {
        bReady = IsReady();
        if (!bReady && i + 1 < wChecks)
            Sleep(CM_LOGON_CHECK_MS);
    }
    if (!bReady) {
        vhTrace(CVH_CM_INTERFACE, DBG_ERROR, "CVH_CM_Interface::Logon: the manager is not ready (0x%X)",
                VHERR_CM_NOT_READY);
        return VHERR_CM_NOT_READY;
    }

    m_lpCritSect->Lock();
    WORD wSlot = 0;
    if (wProgID == PROGID_DYNAMIC) {
        for (WORD i = CM_FIRST_DYNAMIC_SLOT; i <= MAX_NUM_SLOTS && wSlot == 0; ++i)
            if (m_lpHeader->slots[i - 1].wTaskStatus == TASK_STATUS_STOPPED)
                wSlot = i;
        if (wSlot == 0) {
            m_lpCritSect->Unlock();
            return VHERR_CM_NO_FREE_SLOT;
        }
    } else {
        if (m_lpHeader->slots[wProgID - 1].wTaskStatus != TASK_STATUS_STOPPED) {
            m_lpCritSect->Unlock();
            return VHERR_CM_SLOT_TAKEN;
        }
        wSlot = wProgID;
    }
    m_wProgID = wSlot;
    m_lpSlot = &m_lpHeader->slots[wSlot - 1];
    m_lpSlot->wTaskStatus = TASK_STATUS_LOGGED_ON;
    m_lpSlot->wNextIndex = 0;
    m_lpSlot->wCode = 0;
    m_lpCritSect->Unlock();
    return NOERROR;
}

void CVH_CM_Interface::SetTaskStatus(WORD wStatus) {
    CheckLoggedOn();
    m_lpCritSect->Lock();
    m_lpSlot->wTaskStatus = wStatus;
    m_lpCritSect->Unlock();
}

WORD CVH_CM_Interface::GetTaskStatus(WORD wSlot) {
    CheckLoggedOn();
    if (wSlot < 1 || wSlot > MAX_NUM_SLOTS)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    return __atomic_load_n(&m_lpHeader->slots[wSlot - 1].wTaskStatus, __ATOMIC_ACQUIRE);
}
