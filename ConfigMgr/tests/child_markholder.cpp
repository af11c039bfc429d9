// Holds a running mark for the mark's tests: configmgr_child_markholder =<notes.ini> <windows root>
// Lines: "held" once taken; on a line of input it gives the mark back ("released") and waits.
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
    CVH_CM_RunningMark mark(CM_MARK_ONDEMAND);
    if (mark.Take() != NOERROR)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char line[8];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 2;
    mark.Release();
    std::printf("released\n");
    std::fflush(stdout);
    pause();
    return 0;
}
