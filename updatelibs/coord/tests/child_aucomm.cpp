// Helper of the coordination block tests: a scanner task that registers and answers the update
// job's pause and resume requests, an update job that claims the block and waits, or one that
// claims it and holds it until its input ends (or it is killed): an anti-spam job's claim, or with
// av-holder an anti-virus job's.
//   aucoord_child_aucomm =<notes.ini> <windows root> scanner|failing-scanner|updater|holder|av-holder
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "notesrt/init.h"

namespace {

// Polls the shared state and answers changes only: bPaused remembers the last answer, so a request
// seen in several polls is reported once. A failing scanner counts as paused too and therefore
// still answers the resume.
int Scanner(CVH_UT_AUCommunication& block, bool bFailing) {
    block.RegisterScanner(TRUE);
    std::printf("ready\n");
    // Output to a pipe is held in a buffer, so without the flush a waiting parent would not see
    // the line.
    std::fflush(stdout);
    bool bPaused = false;
    pid_t parent = getppid();
    // The parent's process ID changes when the parent ends, which stops an orphaned scanner. The
    // count is the second limit: 6000 rounds of 20 ms are about two minutes.
    for (int i = 0; i < 6000 && getppid() == parent; ++i) {
        WORD wState = 0;
        block.GetState(&wState);
        bool bPause = wState == AUCOMM_STATE_AV_PAUSE || wState == AUCOMM_STATE_AS_PAUSE;
        bool bResume = wState == AUCOMM_STATE_AV_RESUME || wState == AUCOMM_STATE_AS_RESUME;
        if (bPause && !bPaused) {
            bPaused = true;
            if (bFailing)
                block.ReportFailed();
            else
                block.ReportDone(FALSE);
            std::printf("paused %u\n", static_cast<unsigned>(wState));
            std::fflush(stdout);
        } else if (bResume && bPaused) {
            bPaused = false;
            block.ReportDone(TRUE);
            std::printf("resumed %u\n", static_cast<unsigned>(wState));
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    block.RegisterScanner(FALSE);
    return 0;
}

int Updater(CVH_UT_AUCommunication& block) {
    // Printed before Claim, which may block, so the parent can tell that the job has got this far.
    std::printf("waiting\n");
    std::fflush(stdout);
    STATUS status = block.Claim(AUCOMM_KIND_ANTISPAM, TRUE, nullptr);
    std::printf("claimed 0x%04X\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    // A block that was not claimed must not be released.
    if (status == NOERROR)
        block.Release();
    return 0;
}

int Holder(CVH_UT_AUCommunication& block, DWORD dwKind) {
    STATUS status = block.Claim(dwKind, FALSE, nullptr);
    std::printf("holding 0x%04X\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    char szLine[16];
    // The text read is ignored; only the end of input ends the loop. This also holds after a
    // failed claim, whose status has already been printed.
    while (std::fgets(szLine, sizeof szLine, stdin) != nullptr) {
    }
    if (status == NOERROR)
        block.Release();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: %s =<notes.ini> <windows root> scanner|failing-scanner|updater|holder|av-holder\n",
            argv[0]);
        return 2;
    }
    // The count passed on is 2, as the closing null is not an argument.
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        std::printf("error runtime\n");
        return 1;
    }
    // Set before the block is created, so that Create already runs under the given root.
    WinRtSetRoot(argv[2]);
    // Stays 1 unless a role returns, so a failed Create or a thrown status ends with 1, and wrong
    // usage with 2.
    int rc = 1;
    {
        // The inner scope destroys the block before NotesTerm shuts the runtime down.
        CVH_UT_AUCommunication block;
        STATUS status = block.Create();
        if (status != NOERROR) {
            std::printf("error 0x%04X\n", static_cast<unsigned>(status));
        } else {
            try {
                // A name that matches none of the roles runs as the ordinary scanner.
                if (std::strcmp(argv[3], "updater") == 0)
                    rc = Updater(block);
                else if (std::strcmp(argv[3], "holder") == 0)
                    rc = Holder(block, AUCOMM_KIND_ANTISPAM);
                else if (std::strcmp(argv[3], "av-holder") == 0)
                    rc = Holder(block, AUCOMM_KIND_ANTIVIRUS);
                else
                    rc = Scanner(block, std::strcmp(argv[3], "failing-scanner") == 0);
            } catch (DWORD dwStatus) {
                std::printf("error 0x%04X\n", static_cast<unsigned>(dwStatus));
            }
        }
    }
    NotesTerm();
    return rc;
}
