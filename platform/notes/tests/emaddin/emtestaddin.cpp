// A hook library for the Extension Manager tests: marks every note saved in the process, and tells
// through notes.ini that it was started and ended.
#include "notesrt/extmgr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osenv.h"

namespace {

STATUS MarkNote(EMRECORD* record) {
    NSFItemSetText(EM_ARGS(record, EMARGS_NSFNOTEUPDATE)->hNote, "EmTestAddin", "seen", MAXWORD);
    return ERR_EM_CONTINUE;
}

} // namespace

extern "C" STATUS MainEntryPoint(void) {
    RECURSION_ID id = 0;
    HEMREGISTRATION registration = NULLHANDLE;
    EMCreateRecursionID(&id);
    // Left registered on purpose: the runtime must drop it when it unloads the library.
    STATUS status = EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, MarkNote, id, &registration);
    OSSetEnvironmentInt("EMTESTADDIN_STARTED", OSGetEnvironmentInt("EMTESTADDIN_STARTED") + 1);
    return status;
}

extern "C" STATUS TerminateUsage(void) {
    OSSetEnvironmentInt("EMTESTADDIN_ENDED", OSGetEnvironmentInt("EMTESTADDIN_ENDED") + 1);
    return NOERROR;
}
