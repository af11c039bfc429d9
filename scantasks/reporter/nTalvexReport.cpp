// nTalvexReport: the reporter task.
#include "notesrt/init.h"
#include "CVH_RP_Task.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"

namespace {

// Installed before the task starts, as in every task of the suite.
CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt 5.3 / Zembla 2.1", "Reporter", "5.3.1329.0", "nTalvexReport",
                                      "5.3.1329.0");

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR)
        return 1;
    {
        CVH_RP_Task task;
        task.AddInMain();
    }
    NotesTerm();
    return 0;
}
