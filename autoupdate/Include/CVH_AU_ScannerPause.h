// The update job's side of the scanners' pause and resume: a request on each running scanner's
// thread-control queue, their replies on KVG$MQ_AU_TM, then the wait on the coordination block
// until every registered worker has followed.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include "notesrt/global.h"

class CVH_UT_AULog;
class CVH_UT_AUCommunication;
class CVH_UT_MessageQ;
class CVH_UT_MsgString;

// Modes of the anti-virus resume.
inline constexpr DWORD AU_RESUME_AFTER_INSTALL = 0;
inline constexpr DWORD AU_RESUME_AFTER_FAILED_PAUSE = 1;

struct AU_PAUSE_TIMINGS {
    WORD wPauseTurns = 240;
    WORD wResumeTurns = 180;
    DWORD dwTurnMs = 1000;
};

class CVH_AU_ScannerPause {
  public:
    // The task status of an entry of the configuration manager's table (1 on-access, 2 on-demand).
    using TaskStatusReader = std::function<WORD(WORD wEntry)>;

    // Creates the reply queue; throws its status as a bare WORD when it cannot be had.
    CVH_AU_ScannerPause(CVH_UT_MsgString* pMessages, CVH_UT_AUCommunication* pCommunication,
                        CVH_UT_AULog* pLog, TaskStatusReader readStatus, const std::atomic<DWORD>* pdwStop,
                        const AU_PAUSE_TIMINGS& timings = AU_PAUSE_TIMINGS());
    ~CVH_AU_ScannerPause();
    CVH_AU_ScannerPause(const CVH_AU_ScannerPause&) = delete;
    CVH_AU_ScannerPause& operator=(const CVH_AU_ScannerPause&) = delete;

    // The control queues stay open on return, except after 0x3303.
    STATUS PauseForAntiVirus();
    STATUS PauseForAntiSpam();
    // Both close the control queues on every return; mode 1 publishes no engine versions.
    STATUS ResumeAfterAntiVirus(DWORD dwMode);
    STATUS ResumeAfterAntiSpam();
    // For a job that abandons the update between pause and resume.
    void CloseControlQueues();
    // When the last exchange asked for a pause that no resume has followed: the resume of that
    // kind (anti-virus in mode 0, so the scanners reload what is installed), for a job that ends
    // otherwise than by its pass's resume.  0 when nothing is paused.
    STATUS ResumeIfPaused();
    bool ControlQueuesOpen() const { return m_pQueueOA != nullptr || m_pQueueOD != nullptr; }

  private:
    // The ids and results of one of the four exchanges.
    struct Exchange;
    STATUS OpenControlQueues();
    STATUS Pause(const Exchange& rExchange);
    STATUS Resume(const Exchange& rExchange, bool bPublish);
    // Drains the replies, clears the block and the answers, asks each running scanner.
    void Ask(const Exchange& rExchange);
    void AskOne(CVH_UT_MessageQ* pQueue, WORD wRequest, WORD wEntry, WORD wLine, DWORD* pbAsked);
    // Takes replies until each request has one: 0, the time-out status or 0x3785.
    STATUS CollectReplies(const Exchange& rExchange, WORD wTurns);
    STATUS Refusal(const Exchange& rExchange) const;
    void DrainReplies();
    void PublishEngineInfo();
    bool Stopped() const;

    CVH_UT_MsgString* m_pMessages;
    CVH_UT_AUCommunication* m_pCommunication;
    CVH_UT_AULog* m_pLog;
    TaskStatusReader m_ReadStatus;
    const std::atomic<DWORD>* m_pdwStop;
    AU_PAUSE_TIMINGS m_Timings;
    std::unique_ptr<CVH_UT_MessageQ> m_pReplies;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOA;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueueOD;
    DWORD m_bAskedOA = FALSE;
    DWORD m_bAskedOD = FALSE;
    WORD m_wAnswerOA = 0;
    WORD m_wAnswerOD = 0;
    WORD m_wExpected = 2; // 2 minus requests sent plus replies taken
    WORD m_wPausedBy = 0; // the request of a pause not followed by a resume, else 0
};
