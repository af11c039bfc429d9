// What the configuration index asks of the configuration manager's scheduler: the schedule of a
// configuration document is built when the document is indexed and dropped when it goes.
#pragma once
#include "notesrt/global.h"

class CVH_UT_Note;

class CVH_CM_Scheduler {
  public:
    virtual ~CVH_CM_Scheduler() = default;
    // The schedule entry of an on-demand, auto-update or anti-spam server document, from now on.
    virtual STATUS BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE Now) = 0;
    virtual void DeleteSchedConfig(NOTEID NoteID) = 0;
};
