// Holds the reporter's running mark for the mark tests: reporter_child_markholder =<notes.ini> <windows root>
// Writes "held" once taken and waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include "notesrt/init.h"
#include "winrt/kernel.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"

int main(int argc, char** argv) {
    char* runtimeArgs[] = {argv[0], argc > 1 ? argv[1] : nullptr, nullptr};
    if (argc < 3 || NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 2;
    WinRtSetRoot(argv[2]);
    CVH_CM_RunningMark mark(CM_MARK_REPORTER);
    if (mark.Take() != NOERROR)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    pause();
    return 0;
}
