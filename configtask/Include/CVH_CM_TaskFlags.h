// Who holds a task's running flag in the slot-file header, as the manager's stop judges it.
#pragma once
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_SlotMark.h"

enum class CM_FlagHolder {
    Gone,     // no live process holds the task's running mark: the flag is a dead run's
    Starting, // the mark's holder has not logged on to its entry: it judges the flag itself
    Serving,  // the holder is logged on: a live task the stop waits for
};

// The holder of a set running flag.  A task takes its running mark before it waits for the
// manager to be ready, so a manager that finishes a dead one's stop must not take a starting
// task, which waits for that very manager, for the dead run it replaces.  The probe must not run
// on a thread that holds the mark; pEntryMarks is any mark object of this process not holding wEntry.
CM_FlagHolder CM_RunningFlagHolder(const char* pszMark, WORD wEntry, CVH_CM_SlotMark* pEntryMarks);
