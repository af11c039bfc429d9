// A thread of the configuration manager that reports to its starter through a state word it writes
// (1 starting, 2 running, 3 ended) and is stopped through a run flag the starter clears; start and
// stop wait by looking every 200 ms.
#pragma once
#include <atomic>
#include "notesrt/global.h"

inline constexpr int CM_THREAD_NEVER_STARTED = 0;
inline constexpr int CM_THREAD_STARTING = 1;
inline constexpr int CM_THREAD_RUNNING = 2;
inline constexpr int CM_THREAD_ENDED = 3;
inline constexpr DWORD CM_THREAD_POLL_MS = 200;

class CVH_CM_ServiceThread {
  public:
    virtual ~CVH_CM_ServiceThread();
    CVH_CM_ServiceThread(const CVH_CM_ServiceThread&) = delete;
    CVH_CM_ServiceThread& operator=(const CVH_CM_ServiceThread&) = delete;

    // Starts the thread unless it runs; TRUE once it runs (state 2).
    BOOL Start();
    // Clears the run flag and waits until the thread has ended; nothing when it never started.
    void Stop();
    int GetState() const { return m_nState.load(); }

  protected:
    // dwTurnMs: the sleep between two turns, in steps that leave at once when stopped.
    explicit CVH_CM_ServiceThread(DWORD dwTurnMs) : m_dwTurnMs(dwTurnMs) {}
    // On the thread before it reports running; FALSE ends it (the start fails).
    virtual BOOL SetUp() { return TRUE; }
    // One turn of work; the thread's Notes set-up is done.
    virtual void Turn() {}
    // On the thread after the last turn.
    virtual void TearDown() {}
    BOOL IsRunFlagSet() const { return m_bRun.load(); }

  private:
    static void* Main(void* pThis);
    void Run();

    DWORD m_dwTurnMs;
    std::atomic<int> m_nState{CM_THREAD_NEVER_STARTED};
    std::atomic<bool> m_bRun{false};
};

// Sleeps in 200 ms steps (a shorter last one) while the flag stays set.
void CM_SleepWhile(const std::atomic<bool>& bFlag, DWORD dwMs);
void CM_SleepMs(DWORD dwMs);
