// The configuration manager's scheduler: the schedule entries of the on-demand, auto-update and
// anti-spam server documents, and a thread that sends each entry's request when it comes due.
#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include "CVH_CM_SchedConfig.h"
#include "configtask/Index/Include/CVH_CM_Scheduler.h"
#include "CVH_CM_ServiceThread.h"
#include "base/store/CVH_UT_Db.h"

class CVH_UT_MsgString;

// The scheduler's state word.
inline constexpr int CM_SCHED_CREATED = -2;  // the thread does not run yet
inline constexpr int CM_SCHED_STOPPING = -1; // asked to end
inline constexpr int CM_SCHED_ENDED = 0;
inline constexpr int CM_SCHED_IDLE = 1;    // running, no walks
inline constexpr int CM_SCHED_WALKING = 2; // running and walking
inline constexpr LONG CM_SCHED_WALK_SECONDS = 6;
inline constexpr int CM_SCHED_SWITCH_WAIT_SECONDS = 60;

class CVH_CM_TaskScheduler : public CVH_CM_Scheduler, public CVH_CM_SchedConsole {
  public:
    // The messages (not owned, may be NULL) give the console texts.
    explicit CVH_CM_TaskScheduler(CVH_UT_MsgString* pMessages = nullptr);
    ~CVH_CM_TaskScheduler() override;
    CVH_CM_TaskScheduler(const CVH_CM_TaskScheduler&) = delete;
    CVH_CM_TaskScheduler& operator=(const CVH_CM_TaskScheduler&) = delete;

    // Starts the thread, which starts idle.
    STATUS Initialise(const CVH_UT_Db& AVDb, const CVH_UT_Db& ASDb);
    // Walking on (ending the start-up schedules) or off.  FALSE when the thread did not start within
    // a minute or has ended.
    BOOL Start();
    BOOL Stop();
    // Ends the thread and drops every entry.
    STATUS Terminate();
    int GetState() const { return m_nState.load(); }

    STATUS BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE Now) override;
    void DeleteSchedConfig(NOTEID NoteID) override;

    // One walk: each due entry's request, until its next event lies ahead.  The thread's work; tests
    // call it directly.  Returns the last current time taken.
    TIMEDATE WalkEntries();
    BOOL IsScheduled(NOTEID NoteID) const;
    // The next event of the first entry of the note; FALSE when it has none.
    BOOL GetNextEvent(NOTEID NoteID, TIMEDATE* pNext) const;
    size_t GetEntryCount() const;

    void ConversionFailed() override;
    void NoMarkedDay() override;

  private:
    static void* Main(void* pThis);
    void Run();
    // Waits while the thread has not yet started; FALSE when it does not or has ended.
    BOOL WaitForThread();
    // The request of one entry on its queue.
    STATUS Send(const CVH_CM_SchedConfig& entry);
    void Console(const CVH_UT_String& strLine);
    CVH_UT_String Message(WORD wMessage) const;

    struct Entry {
        std::unique_ptr<CVH_CM_SchedConfig> pConfig;
        BOOL bFailing = FALSE; // its last send failed: said once on the console
    };

    std::atomic<int> m_nState{CM_SCHED_CREATED};
    mutable std::mutex m_Lock; // the entry list: built on the document manager's thread, walked here
    std::list<Entry> m_Entries;
    std::atomic<DWORD> m_dwStartup{1};
    BOOL m_bThread = FALSE;
    CVH_UT_MsgString* m_pMessages;
};
