// A hook library for the Extension Manager tests: marks every note saved in the process, tells
// through notes.ini that it was started and ended, and on request holds the next note open in its
// callback until the runtime ends its use of the library.
#include "notesrt/extmgr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osenv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

STATUS MarkNote(EMRECORD* record) {
    NSFItemSetText(EM_ARGS(record, EMARGS_NSFNOTEUPDATE)->hNote, "EmTestAddin", "seen", MAXWORD);
    return ERR_EM_CONTINUE;
}

// The held open: armed by the test, entered by the callback, ended by TerminateUsage.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int>* done = nullptr; // set to 1 as the callback's last act
    bool entered = false;
    bool terminated = false;
};
Hold hold;

STATUS HoldOpen(EMRECORD*) {
    std::atomic<int>* done = nullptr;
    {
        std::unique_lock lock(hold.mutex);
        if (hold.done == nullptr || hold.entered)
            return ERR_EM_CONTINUE;
        hold.entered = true;
        done = hold.done;
        hold.changed.notify_all();
        // Bounded only so that a broken runtime fails the test instead of hanging it.
        hold.changed.wait_for(lock, std::chrono::minutes(1), [] { return hold.terminated; });
    }
    // Still in use of the runtime and of this library's code after TerminateUsage.
    OSSetEnvironmentInt("EMTESTADDIN_HELD", OSGetEnvironmentInt("EMTESTADDIN_HELD") + 1);
    done->store(1);
    return ERR_EM_CONTINUE;
}

} // namespace

extern "C" STATUS MainEntryPoint(void) {
    RECURSION_ID id = 0;
    HEMREGISTRATION registration = NULLHANDLE;
    EMCreateRecursionID(&id);
    // Left registered on purpose: the runtime must drop them when it unloads the library.
    STATUS status = EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, MarkNote, id, &registration);
    if (status == NOERROR)
        status = EMRegister(EM_NSFNOTEOPEN, EM_REG_BEFORE, HoldOpen, id, &registration);
    OSSetEnvironmentInt("EMTESTADDIN_STARTED", OSGetEnvironmentInt("EMTESTADDIN_STARTED") + 1);
    return status;
}

extern "C" STATUS TerminateUsage(void) {
    OSSetEnvironmentInt("EMTESTADDIN_ENDED", OSGetEnvironmentInt("EMTESTADDIN_ENDED") + 1);
    std::lock_guard lock(hold.mutex);
    hold.terminated = true;
    hold.changed.notify_all();
    return NOERROR;
}

// The next note opened in the process is held in the callback until TerminateUsage; done is set
// to 1 when the callback has finished.
extern "C" void EmTestAddinHoldNextOpen(std::atomic<int>* done) {
    std::lock_guard lock(hold.mutex);
    hold.done = done;
}

// Whether the callback holds a note open (waits for it a minute at most).
extern "C" bool EmTestAddinWaitHeld(void) {
    std::unique_lock lock(hold.mutex);
    return hold.changed.wait_for(lock, std::chrono::minutes(1), [] { return hold.entered; });
}
