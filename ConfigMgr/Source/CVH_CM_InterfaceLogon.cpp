// Logon of a task to the configuration manager, and its entry in the task status table.
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

#include "winrt/kernel.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

STATUS CVH_CM_Interface::Logon(WORD wProgID) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::Logon");
    if (m_lpSMF == nullptr || m_lpHeader == nullptr || !m_lpCritSect || m_wProgID != 0 || m_lpSlot != nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    if (wProgID < 1 || wProgID > PROGID_DYNAMIC)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);

    if (!WaitUntilReady()) {
        vhTrace(CVH_CM_INTERFACE, DBG_ERROR, "CVH_CM_Interface::Logon: the manager is not ready (0x%X)",
                VHERR_CM_NOT_READY);
        return VHERR_CM_NOT_READY;
    }

    m_lpCritSect->Lock();
    WORD wSlot = 0;
    STATUS status = NOERROR;
    if (wProgID == PROGID_DYNAMIC) {
        status = TakeFreeDynamicEntry(&wSlot);
        // Entries of processes that died logged on are free again once their marks are.
        if (status == NOERROR && wSlot == 0 && ReclaimDeadEntries() > 0)
            status = TakeFreeDynamicEntry(&wSlot);
        if (status == NOERROR && wSlot == 0)
            status = VHERR_CM_NO_FREE_SLOT;
    } else if (m_lpHeader->slots[wProgID - 1].wTaskStatus != TASK_STATUS_STOPPED) {
        status = VHERR_CM_SLOT_TAKEN;
    } else {
        status = m_Mark.Take(wProgID);
        if (status == VHERR_CM_MARK_HELD)
            status = VHERR_CM_SLOT_TAKEN; // its owner is still logging off
        wSlot = wProgID;
    }
    if (status != NOERROR) {
        m_lpCritSect->Unlock();
        return status;
    }
    m_wProgID = wSlot;
    m_lpSlot = &m_lpHeader->slots[wSlot - 1];
    SettleLeftRequest();
    m_lpSlot->wTaskStatus = TASK_STATUS_LOGGED_ON;
    m_lpCritSect->Unlock();
    return NOERROR;
}

BOOL CVH_CM_Interface::WaitUntilReady() const {
    WORD wChecks =
        static_cast<WORD>(CVH_UT_Session::GetEnvironmentInt(CVH_UT_String(TALVEX_CMLOGON_TIMEOUT)));
    if (wChecks == 0)
        wChecks = CM_DEFAULT_LOGON_CHECKS;
    for (WORD i = 0; i < wChecks; ++i) {
        if (IsReady())
            return TRUE;
        if (i + 1 < wChecks)
            Sleep(CM_LOGON_CHECK_MS);
    }
    return FALSE;
}

// With "SL" held: the first free entry from 7 on whose mark this client could take, 0 when none.
STATUS CVH_CM_Interface::TakeFreeDynamicEntry(WORD* pwSlot) {
    *pwSlot = 0;
    for (WORD i = CM_FIRST_DYNAMIC_SLOT; i <= MAX_NUM_SLOTS; ++i) {
        if (m_lpHeader->slots[i - 1].wTaskStatus != TASK_STATUS_STOPPED)
            continue;
        // A mark still held on a free entry is an owner between its logoff and giving the mark back.
        const STATUS status = m_Mark.Take(i);
        if (status == NOERROR) {
            *pwSlot = i;
            return NOERROR;
        }
        if (status != VHERR_CM_MARK_HELD)
            return status;
    }
    return NOERROR;
}

// With "SL" held: every taken entry from 7 on whose owner is gone (its mark is free) is settled and
// freed.  The number freed.  A live owner took its mark before its entry, under "SL", and frees the
// entry before the mark, so a free mark on a taken entry means a dead owner.
WORD CVH_CM_Interface::ReclaimDeadEntries() {
    WORD wFreed = 0;
    ConfigRequestSlot* const lpOwn = m_lpSlot;
    for (WORD i = CM_FIRST_DYNAMIC_SLOT; i <= MAX_NUM_SLOTS; ++i) {
        ConfigRequestSlot& slot = m_lpHeader->slots[i - 1];
        if (slot.wTaskStatus == TASK_STATUS_STOPPED || !m_Mark.IsFree(i))
            continue;
        m_lpSlot = &slot;
        SettleLeftRequest();
        slot.wTaskStatus = TASK_STATUS_STOPPED;
        ++wFreed;
        vhTrace(CVH_CM_INTERFACE, DBG_INFO, "CVH_CM_Interface::Logon: entry %u of a gone process freed", i);
    }
    m_lpSlot = lpOwn;
    return wFreed;
}

// With "SL" held, on the entry being taken: what a former owner left in it.  A reply is taken (its
// block share goes back), a request still waiting for its reply is given up so that the manager
// serves nothing, and an entry still linked in the queue (a request or notice not yet taken, or one
// given up) stays linked: the next request waits for the manager to clear it.
void CVH_CM_Interface::SettleLeftRequest() {
    DropStaleReply();
    const WORD wCode = m_lpSlot->wCode;
    if (wCode >= CMREQ_CONFIG_BY_NOTEID && wCode <= CMREQ_SPAM_SERVER_CONFIG)
        AbandonRequest();
    if (m_lpSlot->wCode == 0)
        m_lpSlot->wNextIndex = 0;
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
