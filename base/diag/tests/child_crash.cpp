// Helper of the crash handler tests: a program that carries the handler as every task does (a global
// object), turns it off as a task does when notes.ini says so, and then fails as it is told.
//   diag_child_crash =<notes.ini> segv|abort|fpe|overflow [chain|restore]
// The component name comes from CHILD_COMPONENT ("null" for none); the Windows-side root from
// TALVEX_WINROOT.  "chain" puts a handler of its own in front of the crash handler, which reports
// on standard output and ends with 42; "restore" also restores the error mode.
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/init.h"

namespace {

const char* ComponentFromEnvironment() {
    const char* pszComponent = std::getenv("CHILD_COMPONENT");
    if (pszComponent != nullptr && std::strcmp(pszComponent, "null") == 0)
        return nullptr;
    return pszComponent ? pszComponent : "Child Component";
}

CVH_UT_MiniDumpHandler g_CrashHandler("Talvex Test", ComponentFromEnvironment(), "1.2.3", "ChildCrash",
                                      "4.5.6");

void OwnHandler(int) {
    const char text[] = "own handler\n";
    ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(42);
}

volatile int g_iZero = 0;
volatile int g_iSeven = 7;

// The processor's trap, not the sanitizer's report of it, in the sanitizer builds too.
__attribute__((no_sanitize("undefined"))) int Divide(int iDividend, int iDivisor) {
    return iDividend / iDivisor;
}

// Far deeper than any stack: it ends by overflowing.
int Recurse(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth > 1000000000)
        return pad[0];
    return Recurse(depth + 1) + pad[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s =<notes.ini> segv|abort|fpe|overflow [chain|restore]\n", argv[0]);
        return 2;
    }
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR) {
        std::printf("error runtime\n");
        return 1;
    }
    CVH_UT_String strDisabled;
    if (CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_DISABLE_ERROR_REPORTING"), &strDisabled) &&
        strDisabled == "1") {
        CVH_UT_MiniDumpHandler::RemoveFilter();
        CVH_UT_MiniDumpHandler::RestoreErrorMode();
    }
    const char* pszMode = argc > 3 ? argv[3] : "";
    if (std::strcmp(pszMode, "chain") == 0 || std::strcmp(pszMode, "restore") == 0) {
        // The handler goes back in over ours: ours is then the one it hands on to.
        CVH_UT_MiniDumpHandler::RemoveFilter();
        signal(SIGSEGV, OwnHandler);
        CVH_UT_MiniDumpHandler::InstallFilter();
        if (std::strcmp(pszMode, "restore") == 0)
            CVH_UT_MiniDumpHandler::RestoreErrorMode();
    }
    std::printf("installed %d\n", CVH_UT_MiniDumpHandler::IsFilterInstalled());
    std::fflush(stdout);

    const char* pszHow = argv[2];
    if (std::strcmp(pszHow, "segv") == 0) {
        volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
        *p = 1;
    } else if (std::strcmp(pszHow, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(pszHow, "fpe") == 0) {
        std::printf("%d\n", Divide(g_iSeven, g_iZero));
    } else if (std::strcmp(pszHow, "overflow") == 0) {
        std::printf("%d\n", Recurse(0));
    }
    NotesTerm();
    return 0;
}
