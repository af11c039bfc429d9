// alvsrvc: the alerting service.  "alvsrvc -install [--notes-ini <path>]" registers it (the instance
// defaults to NOTES_INI); -start and -stop drive it and wait for it; -remove removes it.  Without
// arguments it runs as the service.
#include "service.h"

#include "winrt/libloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-install") == 0) {
        std::string notesIni = std::getenv("NOTES_INI") ? std::getenv("NOTES_INI") : "";
        if (argc == 4 && std::strcmp(argv[2], "--notes-ini") == 0)
            notesIni = argv[3];
        else if (argc != 2) {
            std::fprintf(stderr, "usage: alvsrvc -install [--notes-ini <path>] | -start | -stop | -remove\n");
            return 2;
        }
        char self[4096];
        DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        unsigned long error = alvsrvc::Install(std::string(self, n < sizeof self ? n : 0), notesIni);
        std::printf("install %s (%lu)\n", error ? "failed" : "done", error);
        return error ? 1 : 0;
    }
    struct Command {
        const char* name;
        unsigned long (*run)();
    } commands[] = {{"remove", alvsrvc::Remove}, {"start", alvsrvc::Start}, {"stop", alvsrvc::Stop}};
    for (const Command& command : commands) {
        if (argc == 2 && argv[1][0] == '-' && std::strcmp(argv[1] + 1, command.name) == 0) {
            unsigned long error = command.run();
            std::printf("%s %s (%lu)\n", command.name, error ? "failed" : "done", error);
            return error ? 1 : 0;
        }
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: alvsrvc -install [--notes-ini <path>] | -start | -stop | -remove\n");
        return 2;
    }
    return alvsrvc::RunService() ? 0 : 1;
}
