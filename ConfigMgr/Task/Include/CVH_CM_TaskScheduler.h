// The configuration manager's scheduler: a thread that looks once a second whether schedules are
// due.  The schedules themselves come later; until then the thread idles and the index's calls to
// build and drop a schedule are taken and kept by note id.
#pragma once
#include <mutex>
#include <set>
#include "CVH_CM_Scheduler.h"
#include "CVH_CM_ServiceThread.h"

class CVH_CM_TaskScheduler : public CVH_CM_Scheduler, public CVH_CM_ServiceThread {
  public:
    CVH_CM_TaskScheduler() : CVH_CM_ServiceThread(1000) {}
    STATUS BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE Now) override;
    void DeleteSchedConfig(NOTEID NoteID) override;
    BOOL IsScheduled(NOTEID NoteID) const;

  private:
    mutable std::mutex m_Lock;
    std::set<NOTEID> m_Scheduled;
};
