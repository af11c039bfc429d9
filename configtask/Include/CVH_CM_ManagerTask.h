// The configuration manager task: its texts and status line, the loading of the other tasks, the
// document-manager thread, the statistics thread with the anti-spam product, and its console.
#pragma once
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

class CVH_CM_ManagerTask {
  public:
    CVH_CM_ManagerTask();
    ~CVH_CM_ManagerTask();
    // The task's whole life; 0 in every case.
    STATUS Run(int argc, char** argv);

    // The console commands (command ids of the table).
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords);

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
    template <class Thread>
    void Switch(Thread* pThread, WORD wKeyword, CVH_UT_String* pWords);
    void Help(WORD wFirst, WORD wLast, WORD wAntiVirusOnly, WORD wAntiSpamOnly);
    void Versions();
    void LogPatchLevels();

    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    CVH_UT_String m_strProgram;
    CVH_UT_String m_StateTexts[CM_STATE_TEXT_HIGH - CM_STATE_TEXT_LOW + 1];
    CVH_UT_String m_strStatusFormat;
    MEMHANDLE m_hStatusLine = NULLHANDLE;
    BOOL m_bOnAccess = FALSE;
    CVH_CM_DocMan* m_pDocMan = nullptr; // owned by the document-manager thread
    std::atomic<int> m_nDocManState{CM_THREAD_NEVER_STARTED};
    std::atomic<bool> m_bDocManRun{true};
    std::unique_ptr<CVH_CM_ServiceThread> m_pStatistics;
};
