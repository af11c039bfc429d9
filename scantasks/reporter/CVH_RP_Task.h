// nTalvexReport, the reporter task: its start in order (texts, shared memory and mark, logon, queue
// set), the loop over its console and its two timed jobs once the configuration manager is ready,
// the console commands, and its stop when the manager goes.
#pragma once
#include "taskservices/CVH_UT_AddInTask.h"
#include <ctime>
#include <memory>
#include "notesrt/global.h"
#include "CVH_RP_ReporterMark.h"
#include "CVH_RP_Settings.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;
class CVH_CM_Interface;
class CVH_CM_SlotFile;
class CVH_RP_LogBatch;
class CVH_RP_JobTurn;
class CVH_RP_Reporting;
class CVH_UT_AlertConfigSource;
class CVH_UT_AUCommunication;
class CVH_UT_MsgQueues;
class CVH_UT_MsgString;

// Console command ids.
enum CVH_RP_Command : WORD {
    RP_CMD_INFORMATION = 1,
    RP_CMD_HELP = 2,
    RP_CMD_ABOUT = 3,
    RP_CMD_PROBE_INTERVAL = 4,
    RP_CMD_BATCH_SIZE = 5,
    RP_CMD_CONSOLE_MESSAGES = 6,
};

class CVH_RP_Task : public CVH_UT_AddInHandlers {
  public:
    CVH_RP_Task();
    ~CVH_RP_Task() override;
    CVH_RP_Task(const CVH_RP_Task&) = delete;
    CVH_RP_Task& operator=(const CVH_RP_Task&) = delete;

    // Start, loop and stop; always 0.
    STATUS AddInMain();

    // The skeleton's handlers (main thread, between turns).  The start is the reporter's own.
    STATUS StartTask() override { return NOERROR; }
    void StopTask() override {}
    BOOL OnQueueFailure(STATUS status) override;
    BOOL AfterTurn() override;
    STATUS OnCommand(WORD wCommand, CVH_UT_String* pWords) override;
    STATUS OnInvalidCommand(CVH_UT_String* pWords) override;

  private:
    // Start and stop (CVH_RP_TaskStart.cpp).
    BOOL InitialiseMessages();
    BOOL InitialiseSharedMemory();
    BOOL InitialiseMessageQueues();
    STATUS Start();
    void WriteSettingLines();
    void CleanUpMessages();

    // The loop and the commands (CVH_RP_TaskLoop.cpp).
    // TRUE when the loop ended for the manager or a stop request (not for the server's quit).
    BOOL MainLoop();
    void ShowReporterInformation();
    void ShowAbout();

    CVH_UT_String Message(STATUS wNumber) const { return m_Task.Message(wNumber); }
    void NamedLine(STATUS wNumber) const { m_Task.Console(wNumber); }
    void PlainLine(STATUS wNumber) const { m_Task.Line(Message(wNumber)); }
    void SetStatusText(STATUS wNumber) { m_Task.SetStatusText(wNumber); }
    void SetStatusLine(const CVH_UT_String& strText) { m_Task.SetStatusText(strText); }
    BOOL IsManagerReady() const;

    CVH_RP_Settings m_Settings;
    CVH_RP_Statistics m_Statistics;
    WORD m_wProducts = 0;
    BOOL m_bStartupComplete = FALSE;
    BOOL m_bStopRequested = FALSE;
    time_t m_tStart = 0;
    CVH_UT_String m_strServer;
    CVH_UT_String m_strLogDbPath;
    // The loop's state.
    CVH_RP_JobTurn* m_pJobs = nullptr;
    BOOL m_bReadySeen = FALSE;
    BOOL m_bEndedByTask = FALSE;

    CVH_UT_AddInTask m_Task;
    std::unique_ptr<CVH_UT_AUCommunication> m_pAUComms;
    std::unique_ptr<CVH_CM_SlotFile> m_pSlotFile;
    std::unique_ptr<CVH_CM_Interface> m_pClient;
    std::unique_ptr<CVH_UT_AlertConfigSource> m_pAlertSource;
    std::unique_ptr<CVH_CM_Config> m_pConfig;
    std::unique_ptr<CVH_RP_Reporting> m_pReporting;
    std::unique_ptr<CVH_RP_LogBatch> m_pBatch;
    CVH_RP_ReporterMark m_Mark;
};
