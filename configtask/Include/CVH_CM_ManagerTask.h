// The configuration manager task: its texts and status line, the loading of the other tasks, the
// document-manager thread, the statistics thread with the anti-spam product, and its console.
#pragma once
#include <atomic>
#include <memory>
#include "CVH_CM_ServiceThread.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_DocMan;

// Message numbers of the task.
#define VHMSG_CM_PROGRAM_NAME 0x3765
#define VHMSG_CM_STATUS_NAME 0x3766
#define VHMSG_CM_STARTING 0x3343
#define VHMSG_CM_STARTED 0x3344
#define VHMSG_CM_HELP_FIRST 0x3767
#define VHMSG_CM_HELP_AV 0x3769
#define VHMSG_CM_HELP_AS 0x376A
#define VHMSG_CM_HELP_LAST 0x376E
#define VHMSG_CM_SHORT_FIRST 0x376F
#define VHMSG_CM_SHORT_AV 0x3770
#define VHMSG_CM_SHORT_AS 0x3771
#define VHMSG_CM_SHORT_LAST 0x3772
#define VHMSG_CM_KEY_SCHEDULER 0x3773
#define VHMSG_CM_KEY_DIAGNOSTICS 0x3774
#define VHMSG_CM_STATUS_FORMAT 0x3777
#define VHMSG_CM_NO_DOCMAN 0x3779
#define VHMSG_CM_NO_STATISTICS 0x37A2
#define VHMSG_KEY_HELP 0x3313
#define VHMSG_KEY_SHORT_HELP 0x3314
#define VHMSG_KEY_VERSIONS 0x33B1
#define VHMSG_WORD_ON 0x330F
#define VHMSG_WORD_OFF 0x330E
#define VHMSG_UNKNOWN_COMMAND 0x333E
#define VHMSG_BAD_PARAMETER 0x3340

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
