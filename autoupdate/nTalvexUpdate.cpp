// nTalvexUpdate: the auto-update task.
#include "notesrt/init.h"
#include "autoupdate/Include/CVH_AU_Task.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"

namespace {

// Installed before the task starts, as in every task of the suite.
CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt 5.3 / Zembla 2.1", "Autoupdate", "5.3.1339.0", "nTalvexUpdate",
                                      "5.3.1339.0");

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR)
        return 1;
    {
        CVH_AU_Task task;
        task.Run();
    }
    NotesTerm();
    return 0;
}
