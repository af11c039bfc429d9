// Running the jobs whose interval has passed.
#include "CVH_RP_JobTurn.h"

#include <map>
#include "notesrt/addin.h"

void CVH_RP_JobTurn::Add(const WORD* pwInterval, std::function<void()> job) {
    m_Jobs.push_back({pwInterval, std::move(job)});
}

size_t CVH_RP_JobTurn::Run() {
    // All timer answers are collected before a job runs: intervals 60, 60 and 300 ask twice. If a
    // job changes an interval to a value not asked, the lookup yields false and that job waits.
    std::map<WORD, bool> passed;
    for (const Job& job : m_Jobs)
        if (!passed.count(*job.pwInterval))
            passed[*job.pwInterval] = AddInSecondsHaveElapsed(*job.pwInterval) != FALSE;
    size_t uRan = 0;
    for (const Job& job : m_Jobs) {
        if (passed[*job.pwInterval]) {
            job.run();
            ++uRan;
        }
    }
    return uRan;
}
