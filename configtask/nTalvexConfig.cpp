// nTalvexConfig: the configuration manager task.
#include "notesrt/init.h"
#include "configtask/Include/CVH_CM_ManagerTask.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"

namespace {

// Installed before the task starts, as in every task of the suite.
CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt 5.3 / Zembla 2.1", "Configuration Manager", "5.3.1329.0",
                                      "nTalvexConfig", "5.3.1329.0");

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR)
        return 1;
    {
        CVH_CM_ManagerTask task;
        task.Run(argc, argv);
    }
    NotesTerm();
    return 0;
}
