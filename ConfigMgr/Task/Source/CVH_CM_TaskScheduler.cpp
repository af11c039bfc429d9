/*
 * Tracks which note ids have a schedule in one mutex-guarded set that IsScheduled queries;
 * building an id twice keeps one entry, and dropping an unknown id changes nothing.
 */
#include "CVH_CM_TaskScheduler.h"

#include "CVH_UT_Note.h"

STATUS CVH_CM_TaskScheduler::BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scheduled.insert(pNote->GetNoteID());
    return NOERROR;
}

void CVH_CM_TaskScheduler::DeleteSchedConfig(NOTEID NoteID) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scheduled.erase(NoteID);
}

BOOL CVH_CM_TaskScheduler::IsScheduled(NOTEID NoteID) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Scheduled.count(NoteID) != 0;
}
