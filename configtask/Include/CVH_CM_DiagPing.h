// The ping cycle of the diagnostics: the on-access scanner, the on-demand scanner and the auto-update
// task are pinged on their queues while they run, their replies are read from KVG$MQ_CM_DIAG, and a
// task that did not answer is due for an alert memo once its own quiet period has passed.
#pragma once
#include <functional>
#include <vector>
#include "notesrt/global.h"

class CVH_UT_MessageQ;

inline constexpr const char CM_DIAG_QUEUE[] = "KVG$MQ_CM_DIAG";
inline constexpr WORD MSG_DIAG_PING = 0x0104;
inline constexpr WORD MSG_DIAG_REPLY = 0x0105;
inline constexpr WORD DIAG_TASK_ONACCESS = 0x0106;
inline constexpr WORD DIAG_TASK_ONDEMAND = 0x0107;
inline constexpr WORD DIAG_TASK_UPDATE = 0x0108;
inline constexpr WORD CM_DIAG_PING_PRIORITY = 1;
inline constexpr LONG CM_DIAG_QUIET_SECONDS = 1800; // between two memos about one task

struct CM_DiagTask {
    WORD wEntry; // of the task status table
    const char* pszQueue;
    WORD wReplyCode;
    const char* pszName; // in the memos
};
inline constexpr CM_DiagTask kDiagTasks[] = {
    {1, "KVG$MQ_OA", DIAG_TASK_ONACCESS, "ntalvexoascan"},
    {2, "KVG$MQ_OD_HP", DIAG_TASK_ONDEMAND, "ntalvexodscan"},
    {5, "KVG$MQ_AU", DIAG_TASK_UPDATE, "ntalvexupdate"},
};
inline constexpr size_t CM_DIAG_TASKS = sizeof kDiagTasks / sizeof kDiagTasks[0];

struct CM_DiagPingMessage {
    WORD wId;
    WORD wCode; // the reply's task code; 0 in a ping
};
static_assert(sizeof(CM_DiagPingMessage) == 4);

// Whether a task with this status entry is pinged: not free, not only logged on, not paused.
BOOL CM_DiagIsPinged(WORD wTaskStatus);
// The task (index into kDiagTasks) that a message read from the reply queue answers for, or
// CM_DIAG_TASKS when it is no reply: another length, id or task code.
size_t CM_DiagReplyTask(const void* pMessage, size_t nLength);

class CVH_CM_DiagPing {
  public:
    using StatusReader = std::function<WORD(WORD wEntry)>;
    using StopTest = std::function<bool()>;

    // The reply queue stays the caller's; the replies are waited for the time-out per pinged task (a
    // real wait, whatever the clock does).  Each task's last alert is a day before now.
    CVH_CM_DiagPing(CVH_UT_MessageQ* pReplies, DWORD dwReplyTimeoutMs, BOOL bAlertsOn);

    // One cycle: indexes into kDiagTasks of the tasks whose memo is due now, in table order; their
    // alert times are taken as now.  The stop test ends the waiting early (no memos then).
    std::vector<size_t> RunCycle(const StatusReader& readStatus, const StopTest& shouldStop);

    // What the last cycle did, for traces and tests.
    WORD GetPinged() const { return m_wPinged; }
    WORD GetAnswered() const { return m_wAnswered; }

  private:
    // FALSE when the task's queue cannot be opened or the send fails.
    static BOOL Ping(const CM_DiagTask& task);
    void Drain();
    // Reads replies until every pinged task answered, the deadline passed or a stop is asked.
    BOOL CollectReplies(const StopTest& shouldStop);
    void Take(const void* pMessage, WORD wLength);

    CVH_UT_MessageQ* m_pReplies;
    DWORD m_dwReplyTimeoutMs;
    BOOL m_bAlertsOn;
    TIMEDATE m_LastAlert[CM_DIAG_TASKS];
    BOOL m_bPinged[CM_DIAG_TASKS] = {};
    BOOL m_bAnswered[CM_DIAG_TASKS] = {};
    WORD m_wPinged = 0;
    WORD m_wAnswered = 0;
};
