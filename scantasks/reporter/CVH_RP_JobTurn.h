// One turn of the reporter's loop over its jobs: the add-in timer is asked once per distinct interval
// and every job of an interval that has passed runs, so equal intervals never starve one another.
#pragma once
#include <functional>
#include <vector>
#include "notesrt/global.h"

class CVH_RP_JobTurn {
  public:
    // Jobs run in the order added (the anti-spam job first).
    void Add(const WORD* pwInterval, std::function<void()> job);
    // Returns how many jobs ran.  Intervals are read at each turn, so a console change counts at once.
    size_t Run();

  private:
    struct Job {
        const WORD* pwInterval;
        std::function<void()> run;
    };
    std::vector<Job> m_Jobs;
};
