// nTalvexOAScan: the on-access scanner task.
#include "notesrt/init.h"
#include "CVH_OA_Task.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"

namespace {

// Installed before the task starts, as in every task of the suite.
CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt 5.3 / Zembla 2.1", "On-Access Scanner", "5.3.1329.0",
                                      "nTalvexOAScan", "5.3.1329.0");

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR)
        return 1;
    {
        CVH_OA_Task task;
        task.Run();
    }
    NotesTerm();
    return 0;
}
