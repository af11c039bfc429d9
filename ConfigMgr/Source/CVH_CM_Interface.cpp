// The configuration request client: construction, logoff and the protocol steps on its entry.
#include "ConfigMgr/Include/CVH_CM_Interface.h"

#include <cstring>
#include <new>
#include "winrt/kernel.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

CVH_CM_Interface::CVH_CM_Interface(CVH_CM_SlotFile* lpSMF) {
    CVH_UT_TraceScope trace(CVH_CM_INTERFACE, "CVH_CM_Interface::CVH_CM_Interface");
    if (lpSMF == nullptr || lpSMF->GetView() == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    m_lpSMF = lpSMF;
    m_lpHeader = lpSMF->GetView();
    LONG lTimeout = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(TALVEX_CMCONFIG_TIMEOUT));
    m_dwTimeout = lTimeout <= 0 ? CM_DEFAULT_TIMEOUT : static_cast<DWORD>(lTimeout);
    const DWORD dwWait =
        m_dwTimeout * 1000 / 3 > CM_MIN_MUTEX_WAIT ? m_dwTimeout * 1000 / 3 : CM_MIN_MUTEX_WAIT;
    m_lpCritSect.reset(new (std::nothrow) CVH_UT_Mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), dwWait));
    if (!m_lpCritSect)
        throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
}

CVH_CM_Interface::~CVH_CM_Interface() {
    Logoff();
}

void CVH_CM_Interface::Logoff() {
    if (m_lpSlot != nullptr)
        __atomic_store_n(&m_lpSlot->wTaskStatus, TASK_STATUS_STOPPED, __ATOMIC_SEQ_CST);
    // Only after the entry is free: a taken entry with a free mark would read as a dead owner's.
    m_Mark.Release();
    m_lpCritSect.reset();
    m_lpSMF = nullptr;
    m_wProgID = 0;
    m_lpHeader = nullptr;
    m_lpSlot = nullptr;
}

void CVH_CM_Interface::CheckLoggedOn() const {
    if (m_lpSMF == nullptr || m_lpHeader == nullptr || !m_lpCritSect || m_wProgID == 0 || m_lpSlot == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
}

BOOL CVH_CM_Interface::IsReady() const {
    return __atomic_load_n(&m_lpHeader->header.bReady, __ATOMIC_ACQUIRE) != 0;
}

BOOL CVH_CM_Interface::IsServing() {
    return IsReady() && !m_ManagerMark.IsOwnerGone();
}

void CVH_CM_Interface::PollTurn() {
    m_lpCritSect->Unlock();
    Sleep(CM_POLL_MS);
    m_lpCritSect->Lock();
    m_dwPollRounds.fetch_add(1, std::memory_order_relaxed);
}

void CVH_CM_Interface::QueueRequest() {
    ConfigSlotFileHeader& header = m_lpHeader->header;
    m_lpSlot->wNextIndex = 0;
    if (header.wQueueHead == 0) {
        header.wQueueHead = m_wProgID;
        header.wQueueTail = m_wProgID;
    } else {
        m_lpHeader->slots[header.wQueueTail - 1].wNextIndex = m_wProgID;
        header.wQueueTail = m_wProgID;
    }
}

STATUS CVH_CM_Interface::WaitSlotFree() {
    if (!IsServing()) {
        m_lpCritSect->Unlock();
        return VHERR_CM_NOT_RUNNING;
    }
    const time_t start = time(nullptr);
    while (TRUE) {
        PollTurn();
        if (m_lpSlot->wCode == 0)
            return NOERROR;
        if (!IsServing()) {
            m_lpCritSect->Unlock();
            return VHERR_CM_NOT_RUNNING;
        }
        if (static_cast<DWORD>(time(nullptr) - start) > m_dwTimeout) {
            m_lpCritSect->Unlock();
            return VHERR_CM_TIMEOUT;
        }
    }
}

// The entry may still be linked in the manager's queue: it is marked, not emptied, so that the
// manager unlinks it and clears the mark before the entry is linked again.
void CVH_CM_Interface::AbandonRequest() {
    std::memcpy(m_lpSlot->params + CM_ABANDONED_CODE_OFFSET, &m_lpSlot->wCode, sizeof(WORD));
    m_lpSlot->wCode = CMREQ_ABANDONED;
}

// A reply in the entry before a request is made answers a request whose wait ended without taking
// it (a failed lock of "SL" is thrown out of the wait): it is taken now, or the entry would never
// be free again.
void CVH_CM_Interface::DropStaleReply() {
    if (m_lpSlot->wCode == CMREPLY_DONE) {
        MEMHANDLE hBlock = NULLHANDLE;
        std::memcpy(&hBlock, m_lpSlot->params, sizeof hBlock);
        m_lpSlot->wCode = 0;
        CM_ReleaseBlockShare(hBlock, 1);
    } else if (m_lpSlot->wCode == CMREPLY_FAILED) {
        m_lpSlot->wCode = 0;
    }
}

STATUS CVH_CM_Interface::WaitForReply(WORD wCode1, WORD wCode2) {
    const time_t start = time(nullptr);
    while (TRUE) {
        PollTurn();
        if (m_lpSlot->wCode == wCode1 || m_lpSlot->wCode == wCode2)
            return NOERROR;
        // A manager that took over from a dead one emptied the entry: nothing will answer it.
        if (m_lpSlot->wCode == 0) {
            m_lpCritSect->Unlock();
            return VHERR_CM_NOT_RUNNING;
        }
        if (!IsServing()) {
            AbandonRequest();
            m_lpCritSect->Unlock();
            return VHERR_CM_NOT_RUNNING;
        }
        if (static_cast<DWORD>(time(nullptr) - start) > m_dwTimeout) {
            AbandonRequest();
            m_lpCritSect->Unlock();
            return VHERR_CM_TIMEOUT;
        }
    }
}

STATUS CVH_CM_Interface::Request(WORD wCode, const void* pParams, DWORD dwParamSize, CVH_CM_Config* pConfig,
                                 BOOL* pbQueued) {
    if (pbQueued != nullptr)
        *pbQueued = FALSE;
    CheckLoggedOn();
    if (!IsServing())
        return VHERR_CM_NOT_RUNNING;
    m_lpCritSect->Lock();
    DropStaleReply();
    if (m_lpSlot->wCode != 0) {
        if (STATUS status = WaitSlotFree(); status != NOERROR)
            return status;
    }
    std::memset(m_lpSlot->params, 0, sizeof m_lpSlot->params);
    if (dwParamSize > 0)
        std::memcpy(m_lpSlot->params, pParams, dwParamSize);
    m_lpSlot->wCode = wCode;
    QueueRequest();
    if (pbQueued != nullptr)
        *pbQueued = TRUE;
    if (STATUS status = WaitForReply(CMREPLY_DONE, CMREPLY_FAILED); status != NOERROR)
        return status;

    if (m_lpSlot->wCode == CMREPLY_FAILED) {
        WORD wStatus = 0;
        std::memcpy(&wStatus, m_lpSlot->params, sizeof wStatus);
        m_lpSlot->wCode = 0;
        m_lpCritSect->Unlock();
        return wStatus;
    }
    MEMHANDLE hBlock = NULLHANDLE;
    std::memcpy(&hBlock, m_lpSlot->params, sizeof hBlock);
    m_lpSlot->wCode = 0;
    m_lpCritSect->Unlock();
    if (pConfig == nullptr) {
        // Nobody to fill: the share goes back at once.
        CM_ReleaseBlockShare(hBlock, 1);
        return NOERROR;
    }
    return pConfig->LoadFromNSM(hBlock);
}

STATUS CVH_CM_Interface::Post(WORD wCode, MEMHANDLE hBlock) {
    return PostParams(wCode, &hBlock, sizeof hBlock);
}

STATUS CVH_CM_Interface::PostParams(WORD wCode, const void* pParams, DWORD dwParamSize) {
    m_lpCritSect->Lock();
    DropStaleReply();
    if (m_lpSlot->wCode != 0) {
        if (STATUS status = WaitSlotFree(); status != NOERROR)
            return status;
    }
    std::memset(m_lpSlot->params, 0, sizeof m_lpSlot->params);
    std::memcpy(m_lpSlot->params, pParams,
                dwParamSize < sizeof m_lpSlot->params ? dwParamSize : sizeof m_lpSlot->params);
    m_lpSlot->wCode = wCode;
    QueueRequest();
    m_lpCritSect->Unlock();
    return NOERROR;
}
