// Who holds a task's running flag.
#include "configtask/Include/CVH_CM_TaskFlags.h"

#include "ConfigMgr/Include/CVH_CM_RunningMark.h"

CM_FlagHolder CM_RunningFlagHolder(const char* pszMark, WORD wEntry, CVH_CM_SlotMark* pEntryMarks) {
    if (CVH_CM_RunningMark::IsOwnerGone(pszMark))
        return CM_FlagHolder::Gone;
    // A logged-on task holds its entry's mark from its logon to its logoff.
    return pEntryMarks->IsFree(wEntry) ? CM_FlagHolder::Starting : CM_FlagHolder::Serving;
}
