// nTalvexODScan, the on-demand scanner task: its start (with the takeover from a run that died), the
// main loop over its queues and console, the scan thread that runs one request at a time through
// the scan job, and its stop.
#pragma once
#include "taskservices/CVH_UT_AddInTask.h"
#include <memory>
#include <mutex>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "CVH_OD_Request.h"
#include "CVH_OD_RescanClient.h"
#include "CVH_OD_Scan.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "base/text/CVH_UT_String.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "scantasks/common/worker/CVH_UT_WorkerOutbreakLink.h"

// Splits the on-demand scanner between a main thread, which takes requests, profiles and console
// commands through the handlers that m_Task calls, and one scan thread, which runs ScanThread. The
// handlers only hand work over: they set flags in m_Flags or send a start message, and the scan
// thread does the scanning through m_pJob. StartTask builds the objects in an order where later
// ones hold raw pointers to earlier ones, so TerminateTask has to take them down with that in
// mind.
class CVH_CM_ConfigCache;
class CVH_CM_ODInterface;
class CVH_CM_SlotFile;
class CVH_UT_AUCommunication;
class CVH_UT_Corvane;
class CVH_UT_DbCache;
class CVH_UT_MsgQueues;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
class CVH_UT_ProfileDoc;
class CVH_UT_ThreadMgr;
class CVH_UT_WipShared;

// The action profile that asked for the running scan.
struct OD_PENDING_PROFILE {
    // While this is FALSE the other fields mean nothing. A quarantine rescan is recorded with
    // noteId 0, because it belongs to no configuration note.
    BOOL bSet = FALSE;
    WORD wTask = 0;
    WORD wAction = 0;
    NOTEID noteId = 0;
    UNID unid{};
};

// The manager's side of the job over the task's configuration client.
class CVH_OD_ClientLink : public CVH_OD_ManagerLink {
  public:
    explicit CVH_OD_ClientLink(CVH_CM_ODInterface* pClient) : m_pClient(pClient) {}
    STATUS GetLastScanValues(std::vector<std::string>* pValues) override;
    STATUS SetScanStart(NOTEID noteId, const TIMEDATE& tdStart) override;

  private:
    // Borrowed from the task, which resets the link before the client.
    CVH_CM_ODInterface* m_pClient;
};

class CVH_OD_Task : public CVH_UT_AddInHandlers {
  public:
    CVH_OD_Task();
    ~CVH_OD_Task() override;
    CVH_OD_Task(const CVH_OD_Task&) = delete;
    CVH_OD_Task& operator=(const CVH_OD_Task&) = delete;

    STATUS Run();

    // The skeleton's handlers (main thread).
    STATUS StartTask() override;
    void StopTask() override { TerminateTask(); }
    void OnStartFailed(STATUS) override;
    void AfterStartedLine() override;
    BOOL BeforeTurn() override;
    BOOL OnQueueFailure(STATUS status) override;
    BOOL AfterTurn() override;
    void OnLoopEnded() override;
    void OnStopping() override;
    STATUS OnRequest(WORD wQueueID, const BYTE* pMessage) override;
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords) override;
    STATUS OnHighPriority(const BYTE* pMessage);
    // Takes a whole OD_REQUEST_BUFFER array, not just the bytes sent, so the parser can read every
    // field of a short message.
    STATUS OnScanRequest(const BYTE (&message)[OD_REQUEST_BUFFER]);
    // The scan thread's body.
    void ScanThread();

  private:
    // Start and stop (CVH_OD_TaskStart.cpp).
    STATUS ClaimInstance();
    // Needs m_pTable, so StartTask calls it some steps after ClaimInstance has found the dead run.
    void TakeOver();
    STATUS LoadEngine();
    STATUS StartThreadManager();
    void TerminateTask();

    // Requests, commands and the scan thread (CVH_OD_TaskLoop.cpp).
    STATUS StartScanRequest(const SCAN_INFORMATION& rInfo);
    STATUS ProcessActionProfile(const BYTE* pMessage);
    // Applies the change without asking about a running update; console commands and profiles go
    // through PauseScanning, which does ask.
    void SetScanPaused(BOOL bPaused);
    void StopScanning();
    void PauseScanning(BOOL bPause);
    void Help();
    void About();
    STATUS RunScan(const SCAN_INFORMATION& rInfo);
    void DropPendingProfile(BOOL bOnlyIfScanType);
    void Ping();

    void Line(const CVH_UT_String& strText) { m_Task.Line(strText); }
    void Console(WORD wMessage, STATUS status = NOERROR) { m_Task.Console(wMessage, status); }
    CVH_UT_String Message(WORD wMessage) { return m_Task.Message(wMessage); }
    void SetStatusText(WORD wMessage) { m_Task.SetStatusText(wMessage); }
    void SetTaskStatus(WORD wStatus);

    CVH_UT_AddInTask m_Task;
    std::unique_ptr<CVH_UT_WipShared> m_pShared;
    std::unique_ptr<CVH_CM_SlotFile> m_pSlotFile;
    std::unique_ptr<CVH_CM_ODInterface> m_pClient;
    std::unique_ptr<CVH_OD_ClientLink> m_pLink;
    std::unique_ptr<CVH_OD_RescanClient> m_pRescanClient;
    std::unique_ptr<CVH_UT_Corvane> m_pEngine;
    std::unique_ptr<CVH_UT_Mutex> m_pConfigLock;
    std::unique_ptr<CVH_CM_ConfigCache> m_pConfigCache;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_Mutex> m_pThreadLock;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pThreadMgr;
    std::unique_ptr<CVH_UT_AUCommunication> m_pAUComms;
    // Null until StartTask has set up the thread manager, which is why OnStopping tests it.
    std::unique_ptr<CVH_OD_Scan> m_pJob;
    std::unique_ptr<CVH_UT_ProfileDoc> m_pProfiles;
    CVH_UT_DocSieveSessions m_Sessions;
    // The thread manager's settings and the outbreak link keep using this by address, so it has to
    // stay a member and outlive the workers.
    SCANWORKER_CONTEXT m_WorkerContext;
    CVH_UT_WorkerOutbreakLink m_OutbreakLink;
    THREADMGR_CONTROL_VALUES m_ControlValues;
    CVH_CM_RunningMark m_Mark{CM_MARK_ONDEMAND};
    CVH_UT_String m_strWorkerQueueBase;
    // Shared by the main thread, the scan thread and the job, which gets its address.
    // StartScanRequest sets dwScanRequested and the scan thread clears it when the scan is over.
    OD_TASK_FLAGS m_Flags;
    // Guards m_Pending, which the main thread fills and the scan thread empties after a scan.
    std::mutex m_ProfileLock;
    OD_PENDING_PROFILE m_Pending;
    // Set by RunScan, and read by SetScanPaused to put the right status text back on resume.
    DWORD m_dwRunningType = 0;

    // TRUE only after ClaimInstance has succeeded. Without it, a start that was refused could
    // clear the claim of the instance that is really running.
    BOOL m_bInstanceOwned = FALSE;
    BOOL m_bTakeOver = FALSE;
    BOOL m_bDeadRunRegistered = FALSE;
    // Makes TerminateTask unregister from the update side only what StartTask has registered.
    BOOL m_bRegistered = FALSE;
    WORD m_wMinWorkers = 1;
    WORD m_wMaxWorkers = 1;
};
