// One ping cycle of the diagnostics.  A reply of another length or code, which any process of the
// server may put on the queue, is traced and left aside; a task that cannot be pinged is traced and
// not waited for.
#include "configtask/Include/CVH_CM_DiagPing.h"

#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/vhDebug.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// A wait on the reply queue is cut into slices so that a stop is seen soon.
constexpr DWORD kWaitSliceMs = 200;

TIMEDATE Now() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return now;
}

} // namespace

BOOL CM_DiagIsPinged(WORD wTaskStatus) {
    return wTaskStatus != TASK_STATUS_STOPPED && wTaskStatus != TASK_STATUS_LOGGED_ON &&
           wTaskStatus != TASK_STATUS_PAUSED;
}

CVH_CM_DiagPing::CVH_CM_DiagPing(CVH_UT_MessageQ* pReplies, DWORD dwReplyTimeoutMs, BOOL bAlertsOn)
    : m_pReplies(pReplies), m_dwReplyTimeoutMs(dwReplyTimeoutMs), m_bAlertsOn(bAlertsOn) {
    const TIMEDATE now = Now();
    for (TIMEDATE& last : m_LastAlert) {
        last = now;
        TimeDateAdjust(&last, -24 * 60 * 60);
    }
}

BOOL CVH_CM_DiagPing::Ping(const CM_DiagTask& task) {
    MQHANDLE hQueue = NULLHANDLE;
    STATUS status = MQOpen(task.pszQueue, 0, &hQueue);
    if (status == NOERROR) {
        const CM_DiagPingMessage ping{MSG_DIAG_PING, 0};
        status = MQPut(hQueue, CM_DIAG_PING_PRIORITY, reinterpret_cast<const char*>(&ping), sizeof ping, 0);
        MQClose(hQueue, 0);
    }
    if (status != NOERROR) {
        vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR, "The ping of %s could not be sent", task.pszName);
        vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
        return FALSE;
    }
    return TRUE;
}

void CVH_CM_DiagPing::Drain() {
    const MQHANDLE hQueue = m_pReplies->GetHandle();
    char buffer[MQ_MAX_MSGSIZE];
    WORD wLength = 0;
    while (MQGet(hQueue, buffer, sizeof buffer, 0, 0, &wLength) == NOERROR) {
    }
}

size_t CM_DiagReplyTask(const void* pMessage, size_t nLength) {
    if (pMessage == nullptr || nLength != sizeof(CM_DiagPingMessage))
        return CM_DIAG_TASKS;
    CM_DiagPingMessage reply;
    std::memcpy(&reply, pMessage, sizeof reply);
    if (reply.wId != MSG_DIAG_REPLY)
        return CM_DIAG_TASKS;
    for (size_t i = 0; i < CM_DIAG_TASKS; ++i)
        if (kDiagTasks[i].wReplyCode == reply.wCode)
            return i;
    return CM_DIAG_TASKS;
}

void CVH_CM_DiagPing::Take(const void* pMessage, WORD wLength) {
    const size_t i = CM_DiagReplyTask(pMessage, wLength);
    if (i == CM_DIAG_TASKS) {
        vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR,
                "A message of %u bytes on the reply queue is no reply: ignored", unsigned(wLength));
        return;
    }
    // A late reply of an earlier cycle, or a second one, answers for no one else.
    if (m_bPinged[i] && !m_bAnswered[i]) {
        m_bAnswered[i] = TRUE;
        ++m_wAnswered;
    }
}

BOOL CVH_CM_DiagPing::CollectReplies(const StopTest& shouldStop) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_dwReplyTimeoutMs) * m_wPinged;
    while (m_wAnswered < m_wPinged) {
        if (Clock::now() > deadline)
            return TRUE;
        // One message, for at most the reply time-out.
        STATUS status = ERR_MQ_TIMEOUT;
        char buffer[MQ_MAX_MSGSIZE];
        WORD wLength = 0;
        for (DWORD dwWaited = 0; dwWaited < m_dwReplyTimeoutMs && status == ERR_MQ_TIMEOUT;) {
            if (shouldStop())
                return FALSE;
            const DWORD dwSlice = std::min(kWaitSliceMs, m_dwReplyTimeoutMs - dwWaited);
            status =
                MQGet(m_pReplies->GetHandle(), buffer, sizeof buffer, MQ_WAIT_FOR_MSG, dwSlice, &wLength);
            dwWaited += dwSlice;
        }
        if (status == ERR_MQ_TIMEOUT)
            continue;
        if (status != NOERROR) {
            // The queue is being closed, or cannot be read: no one is judged on this cycle.
            vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
            return FALSE;
        }
        Take(buffer, wLength);
    }
    return TRUE;
}

std::vector<size_t> CVH_CM_DiagPing::RunCycle(const StatusReader& readStatus, const StopTest& shouldStop) {
    std::vector<size_t> due;
    Drain();
    m_wPinged = m_wAnswered = 0;
    for (size_t i = 0; i < CM_DIAG_TASKS; ++i) {
        m_bPinged[i] = m_bAnswered[i] = FALSE;
        if (!CM_DiagIsPinged(readStatus(kDiagTasks[i].wEntry)))
            continue;
        if (Ping(kDiagTasks[i])) {
            m_bPinged[i] = TRUE;
            ++m_wPinged;
        }
    }
    if (m_wPinged == 0 || !CollectReplies(shouldStop) || m_wAnswered == m_wPinged || !m_bAlertsOn)
        return due;
    // Each silent task is judged on its own quiet period.
    const TIMEDATE now = Now();
    for (size_t i = 0; i < CM_DIAG_TASKS; ++i) {
        if (!m_bPinged[i] || m_bAnswered[i] ||
            TimeDateDifference(&now, &m_LastAlert[i]) < CM_DIAG_QUIET_SECONDS)
            continue;
        m_LastAlert[i] = now;
        due.push_back(i);
    }
    return due;
}
