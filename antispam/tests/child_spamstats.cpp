// Helper of the anti-spam statistics tests: counts scans into the server's shared counters from a
// process of its own, starting together with its siblings once the go file appears.
//   antispam_child_spamstats =<notes.ini> <windows root> <scans> <go file>
// Scan i has kind i % 4 and takes i % 7 + 1 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include "antispam/CVH_UT_SpamStats.h"
#include "notesrt/init.h"
#include "winrt/kernel.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s =<notes.ini> <windows root> <scans> <go file>\n", argv[0]);
        return 2;
    }
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        std::printf("error runtime\n");
        return 1;
    }
    WinRtSetRoot(argv[2]);
    const unsigned long scans = std::strtoul(argv[3], nullptr, 10);
    int result = 0;
    {
        CVH_UT_SpamStats stats;
        STATUS status = stats.Open();
        if (status != NOERROR) {
            std::printf("error 0x%04X\n", static_cast<unsigned>(status));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        // A test that died leaves no process behind for long.
        for (int i = 0; i < 600 && access(argv[4], F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            for (unsigned long i = 0; i < scans; ++i)
                stats.CountScan(static_cast<WORD>(i % 4), static_cast<DWORD>(i % 7 + 1));
            std::printf("done\n");
        } catch (DWORD dwStatus) {
            std::printf("error 0x%04X\n", static_cast<unsigned>(dwStatus));
            result = 1;
        }
        std::fflush(stdout);
    }
    NotesTerm();
    return result;
}
