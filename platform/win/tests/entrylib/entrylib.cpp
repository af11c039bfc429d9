// A library whose DllMain writes each call's reason to the file ENTRYLIB_LOG names and refuses the
// attach when ENTRYLIB_REFUSE is set.
#include <cstdio>
#include <cstdlib>
#include "winrt/dllentry.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (const char* log = std::getenv("ENTRYLIB_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%u\n", static_cast<unsigned>(reason));
            std::fclose(f);
        }
    }
    return !(reason == DLL_PROCESS_ATTACH && std::getenv("ENTRYLIB_REFUSE"));
}

extern "C" __attribute__((visibility("default"))) int EntryLibAnswer() {
    return 42;
}
