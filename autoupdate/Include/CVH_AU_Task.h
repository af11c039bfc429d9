// The auto-update task nTalvexUpdate: start-up, the main loop over its queue set, the console
// commands and the stop.  Jobs run on the one worker of its thread manager, the job thread.
#pragma once
#include "taskservices/CVH_UT_AddInTask.h"
#include <atomic>
#include <memory>
#include "notesrt/global.h"
#include "CVH_AU_JobThread.h"
#include "CVH_AU_Timings.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_AUInterface;
class CVH_CM_SlotFile;
class CVH_UT_AUCommunication;
class CVH_UT_MsgQueues;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
class CVH_UT_ProfileDoc;
class CVH_UT_ThreadMgr;

class CVH_AU_Task : public CVH_UT_AddInHandlers {
  public:
    CVH_AU_Task();
    ~CVH_AU_Task() override;
    CVH_AU_Task(const CVH_AU_Task&) = delete;
    CVH_AU_Task& operator=(const CVH_AU_Task&) = delete;

    // The task's whole life; 0 in every case.
    STATUS Run();

    // The skeleton's handlers.
    STATUS StartTask() override;
    void StopTask() override { TerminateUpdateTask(); }
    void AfterStartedLine() override;
    BOOL BeforeTurn() override;
    void OnLoopEnded() override;
    STATUS OnRequest(WORD wQueueID, const BYTE* pMessage) override {
        return OnRequest(wQueueID, pMessage, MessageLength());
    }
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords) override;
    STATUS OnInvalidCommand(CVH_UT_String* pWords) override { return OnCommand(VH_TABLE_END, pWords); }
    // wLength: the message's length; the buffer holds at least VH_MAX_QUEUE_MSG bytes.
    STATUS OnRequest(WORD wQueueID, const BYTE* pMessage, WORD wLength);
    // The length of the message the queue set hands to OnRequest now.
    WORD MessageLength() const;

  private:
    void TerminateUpdateTask();
    STATUS ClaimUpdateFlag();
    void StopJobThread();

    void Console(WORD wMessage, STATUS status = NOERROR) { m_Task.Console(wMessage, status); }
    void Line(const CVH_UT_String& strText) { m_Task.Line(strText); }
    void SetStatusText(WORD wMessage) { m_Task.SetStatusText(wMessage); }
    void RefuseRequest(WORD wId, STATUS status);

    // Requests and commands (CVH_AU_TaskRequests.cpp, CVH_AU_TaskConsole.cpp).
    STATUS ReplyDiagnosticsPing();
    STATUS QueueUpdateJob(WORD wId, const BYTE* pMessage, WORD wLength);
    STATUS QueueProfileUpdateJob(const BYTE* pMessage);
    STATUS QueueSpamProfileJob(const BYTE* pMessage);
    STATUS QueueJob(WORD wKind, WORD wPlatform, NOTEID NoteID, const CVH_UT_String* pstrVersion,
                    const CVH_UT_String* pstrFile);
    STATUS StorePackageCommand(CVH_UT_String* pWords);
    void ShowUpdateHelp();
    void ShowUpdateCommandList();

    std::unique_ptr<CVH_AU_JobRunner> CreateRunner();

    AU_TIMINGS m_Timings;
    WORD m_wProducts = 0;
    CVH_UT_AddInTask m_Task;
    std::unique_ptr<CVH_CM_SlotFile> m_pSlotFile;
    // Held for the task's life: the update-task flag counts only while its holder lives.
    CVH_CM_RunningMark m_Mark{CM_MARK_UPDATE};
    BOOL m_bUpdateFlagOwned = FALSE;
    std::unique_ptr<CVH_CM_AUInterface> m_pClient;
    std::unique_ptr<CVH_UT_ProfileDoc> m_pProfiles;
    std::unique_ptr<CVH_UT_AUCommunication> m_pCommunication;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pThreadMgr;
    CVH_UT_String m_strWorkerQueueBase;
    AU_JOBTHREAD_CONTEXT m_JobContext;
    std::atomic<DWORD> m_dwStop{0};
    std::atomic<DWORD> m_dwJobThread{0};
};
