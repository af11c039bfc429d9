// nTalvexOAScan, the on-access scanner task: its start (with the takeover from a run that died), its
// main loop with the status line and the monitors, its queue handlers and its stop.
#pragma once
#include <chrono>
#include <memory>
#include "notesrt/global.h"
#include "notesrt/mq.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "CVH_OA_Monitors.h"
#include "CVH_OA_StatusText.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "base/text/CVH_UT_String.h"
#include "taskservices/CVH_UT_AddInTask.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "scantasks/common/worker/CVH_UT_WorkerOutbreakLink.h"

class CVH_CM_ConfigCache;
class CVH_CM_OAInterface;
class CVH_CM_SlotFile;
class CVH_OA_HeldMailRescan;
class CVH_OA_ProcessNote;
class CVH_OA_SpamEngine;
class CVH_UT_AUCommunication;
class CVH_UT_Corvane;
class CVH_UT_MailBox;
class CVH_UT_DbCache;
class CVH_UT_MsgQueues;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
class CVH_UT_ProfileDoc;
class CVH_UT_SpamStats;
class CVH_UT_ThreadMgr;
class CVH_UT_WipShared;
class CVH_UT_WipTable;

// notes.ini settings as the task reads them.
WORD OA_QueueWorkload(LONG lValue);  // 1 to 9, else 4
WORD OA_MonitorSetting(LONG lValue); // 1 to 65535, else 0 (off)

class CVH_OA_Task : public CVH_UT_AddInHandlers {
  public:
    CVH_OA_Task();
    ~CVH_OA_Task() override;
    CVH_OA_Task(const CVH_OA_Task&) = delete;
    CVH_OA_Task& operator=(const CVH_OA_Task&) = delete;

    // The task's whole life.
    STATUS Run();

    // The skeleton's handlers.
    STATUS StartTask() override;
    void StopTask() override { TerminateTask(); }
    void BeforeStartedLine() override;
    void AfterStartedLine() override;
    BOOL BeforeTurn() override;
    BOOL MoreWaiting() override;
    void OnLoopEnded() override;
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords) override;
    STATUS OnRequest(WORD wQueueID, const BYTE* pMessage) override;

  private:
    // Start (CVH_OA_TaskStart.cpp).
    STATUS ClaimInstance();
    void TakeOver();
    void ReadSettings();
    STATUS LoadEngine();
    STATUS StartWorkers();
    // The walk of the held mail; its status (VHERR_OA_NO_EMAIL_CONFIG when the manager did not
    // answer).
    STATUS StartHeldMailRescan();
    // A manager that starts while this run serves took over from one that was killed: the mail
    // held while none answered was never handed on, so the walk runs again, and again each second
    // while the manager does not answer it.
    void RescanForNewManager();
    // The products this run found installed (VH_PRODUCT_...).
    WORD InstalledProducts() const;
    // What the start's rescan could not hand on (a full work table) is tried again each second.
    void RetrySkippedMail();
    void ReportSkippedMail(size_t count);
    void MarkRunning();
    void MarkStopped();
    void TerminateTask();

    // Main loop and handlers (CVH_OA_TaskLoop.cpp).
    void RunMonitors();
    OA_StatusState StatusState();
    void RefreshStatusLine();
    void StatusLines();
    void Ping();
    void ActionProfile(const BYTE* pMessage);
    // With incremental scanning on: has the manager ask the on-demand scanner to rescan what
    // changed up to now.
    void RequestRescan();

    // Console lines.
    void Line(const CVH_UT_String& strText) { m_Task.Line(strText); }
    void Console(WORD wMessage, STATUS status = NOERROR) { m_Task.Console(wMessage, status); }
    CVH_UT_String Message(WORD wMessage) { return m_Task.Message(wMessage); }

    CVH_UT_AddInTask m_Task;
    std::unique_ptr<CVH_UT_WipShared> m_pShared;
    std::unique_ptr<CVH_CM_SlotFile> m_pSlotFile;
    std::unique_ptr<CVH_CM_OAInterface> m_pClient;
    std::unique_ptr<CVH_UT_ProfileDoc> m_pProfiles;
    std::unique_ptr<CVH_UT_Mutex> m_pDbLock;
    std::unique_ptr<CVH_UT_DbCache> m_pDbCache;
    std::unique_ptr<CVH_UT_Mutex> m_pConfigLock;
    std::unique_ptr<CVH_CM_ConfigCache> m_pConfigCache;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_Corvane> m_pEngine;
    std::unique_ptr<CVH_UT_AUCommunication> m_pAUComms;
    std::unique_ptr<CVH_UT_Mutex> m_pThreadLock;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pThreadMgr;
    std::unique_ptr<CVH_OA_ProcessNote> m_pProcess;
    CVH_UT_WorkerOutbreakLink m_OutbreakLink; // the sessions' binding, for the task's life
    std::unique_ptr<CVH_UT_SpamStats> m_pSpamStats;
    std::unique_ptr<CVH_OA_SpamEngine> m_pSpamEngine; // the control thread's services
    std::unique_ptr<CVH_UT_MailBox> m_pRescanMailBox; // kept while messages wait for a retry
    std::unique_ptr<CVH_OA_HeldMailRescan> m_pRescan;
    std::chrono::steady_clock::time_point m_LastRetry;
    TIMEDATE m_tdManagerStart{}; // the manager's start as the last walk saw it
    BOOL m_bRescanDue = FALSE;
    std::chrono::steady_clock::time_point m_LastRescan;
    CVH_UT_DocSieveSessions m_Sessions;
    SCANWORKER_CONTEXT m_WorkerContext;
    THREADMGR_CONTROL_VALUES m_ControlValues;
    CVH_CM_RunningMark m_Mark{CM_MARK_ONACCESS};
    CVH_UT_String m_strWorkerQueueBase;
    CVH_OA_OutstandingMonitor m_Outstanding;

    MQHANDLE m_hRequests = NULLHANDLE; // for the count of requests waiting
    BOOL m_bAntiVirus = FALSE;
    BOOL m_bAntiSpam = FALSE;
    BOOL m_bInstanceOwned = FALSE;
    BOOL m_bTakeOver = FALSE;
    BOOL m_bDeadRunRegistered = FALSE;
    BOOL m_bRegistered = FALSE;
    BOOL m_bIncremental = FALSE;
    WORD m_wMinWorkers = 1;
    WORD m_wMaxWorkers = 1;
    WORD m_wWorkload = 4;
    WORD m_wThroughputMinutes = 0;
    WORD m_wOutstandingTurns = 0;
    DWORD m_dwTurn = 0;
    CVH_UT_String m_strLastStatus{"\x01"};
};
