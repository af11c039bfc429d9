// The manager's handle on a thread's queue.
#include "CVH_UT_TaskQueue.h"

#include "notesrt/nstatus.h"
#include "base/text/CVH_UT_String.h"
#include "CVH_UT_ThreadMgrDefs.h"
#include "codes/VH_Codes.h"

CVH_UT_TaskQueue::~CVH_UT_TaskQueue() {
    if (m_hQueue != NULLHANDLE)
        MQClose(m_hQueue, 0);
}

STATUS CVH_UT_TaskQueue::Open(const CVH_UT_String& strName) {
    // An open handle is kept and the new name is not looked at, so one object stays with one
    // queue.
    if (m_hQueue != NULLHANDLE)
        return NOERROR;
    CVH_UT_String strCopy(strName);
    const char* pszName = strCopy.GetLMBCS();
    if (pszName == nullptr || *pszName == 0)
        return VHERR_TM_INVALID_ARGUMENT;
    // ERR_MQ_EXISTS goes on to the open below, so it does not matter who made the queue first; any
    // other failure ends here.
    STATUS status = MQCreate(pszName, 0, 0);
    if (status != NOERROR && ERR(status) != ERR_MQ_EXISTS)
        return status;
    status = MQOpen(pszName, 0, &m_hQueue);
    // Back to null, so that the destructor closes nothing, Send answers ERR_MQ_NOSUCH and a later
    // Open tries again.
    if (status != NOERROR)
        m_hQueue = NULLHANDLE;
    return status;
}

STATUS CVH_UT_TaskQueue::Send(const void* pRecord, WORD wLength, WORD wPriority) {
    if (m_hQueue == NULLHANDLE)
        return ERR_MQ_NOSUCH;
    return MQPut(m_hQueue, wPriority, static_cast<const char*>(pRecord), wLength, 0);
}

WORD CVH_UT_TaskQueue::GetCount() const {
    return m_hQueue == NULLHANDLE ? 0 : MQGetCount(m_hQueue);
}

BOOL CVH_UT_TaskQueue::IsQuitPending() const {
    return m_hQueue == NULLHANDLE || MQIsQuitPending(m_hQueue);
}
