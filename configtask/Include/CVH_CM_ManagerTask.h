// The configuration manager task: its texts and status line, the loading of the other tasks, the
// document-manager thread, the statistics thread with the anti-spam product, and its console.
#pragma once
#include "taskservices/CVH_UT_AddInTask.h"
#include <atomic>
#include <memory>
#include "CVH_CM_ServiceThread.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_DocMan;

inline constexpr int CM_STATE_TEXT_LOW = -2;
inline constexpr int CM_STATE_TEXT_HIGH = 3;

// The refresh interval of the statistics thread: 1 to 300 seconds as set, else 10.
DWORD CM_StatisticsRefreshMs(LONG lSeconds);

class CVH_CM_ManagerTask : public CVH_UT_AddInHandlers {
  public:
    CVH_CM_ManagerTask();
    ~CVH_CM_ManagerTask() override;
    // The task's whole life; 0 in every case.
    STATUS Run(int argc, char** argv);

    // The skeleton's handlers; the start is the manager's own.
    STATUS StartTask() override { return NOERROR; }
    void StopTask() override {}
    BOOL BeforeTurn() override;
    BOOL OnQueueFailure(STATUS status) override;
    BOOL AfterTurn() override;
    // The console commands (command ids of the table; 0xFFFF for a line it does not know).
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords) override;
    STATUS OnInvalidCommand(CVH_UT_String* pWords) override { return OnCommand(0xFFFF, pWords); }

  private:
    BOOL LoadTexts();
    void Console(const CVH_UT_String& strText);
    void ConsoleMessage(WORD wMessage);
    CVH_UT_String StateText(int nState);
    void SetStatus(int nMainState);
    STATUS StartDocManThread();
    void StopDocManThread();
    static void* DocManThread(void* pThis);
    void RunDocMan();
    // Any thread with Start and Stop: the scheduler, the diagnostics.
    template <class Thread> void Switch(Thread* pThread, WORD wKeyword, CVH_UT_String* pWords);
    void Help(WORD wFirst, WORD wLast, WORD wAntiVirusOnly, WORD wAntiSpamOnly);
    void Versions();
    void LogPatchLevels();

    CVH_UT_AddInTask m_Task;
    CVH_UT_MsgString* m_pMessages = nullptr; // the skeleton's, while it has them
    CVH_UT_String m_strProgram;
    CVH_UT_String m_StateTexts[CM_STATE_TEXT_HIGH - CM_STATE_TEXT_LOW + 1];
    CVH_UT_String m_strStatusFormat;
    BOOL m_bOnAccess = FALSE;
    CVH_CM_DocMan* m_pDocMan = nullptr; // owned by the document-manager thread
    std::atomic<int> m_nDocManState{CM_THREAD_NEVER_STARTED};
    std::atomic<bool> m_bDocManRun{true};
    std::unique_ptr<CVH_CM_ServiceThread> m_pStatistics;
};
