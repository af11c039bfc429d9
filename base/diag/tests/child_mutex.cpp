// Helper of the mutex tests: takes a named mutex in a process of its own, then either holds it until
// it is killed or ends without releasing it.
//   diag_child_mutex =<notes.ini> <windows root> <logical name> hold|abandon
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include "base/diag/CVH_UT_Mutex.h"
#include "notesrt/init.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s =<notes.ini> <windows root> <logical name> hold|abandon\n", argv[0]);
        return 2;
    }
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        std::printf("error runtime\n");
        return 1;
    }
    WinRtSetRoot(argv[2]);
    try {
        CVH_UT_Mutex mutex(CVH_UT_String(argv[3]), 0);
        mutex.Lock();
        std::printf("locked\n");
        std::fflush(stdout);
        if (std::strcmp(argv[4], "hold") == 0) {
            // Until the test kills it; a test that died leaves no process behind for long.
            pid_t parent = getppid();
            for (int i = 0; i < 600 && getppid() == parent; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (DWORD dwStatus) {
        std::printf("error 0x%04X\n", static_cast<unsigned>(dwStatus));
        return 1;
    }
    NotesTerm();
    return 0;
}
