// nsffixture: writes the databases that fixture files describe into an instance's data directory.
//   nsffixture [=<notes.ini>] <fixture.json>...
#include "fixture_writer.h"
#include "notesrt/init.h"
#include <cstdio>
#include <string>

// Takes the arguments that do not start with '=' as fixture files, starts the runtime with the
// whole argument list, then writes the files in order. The exit status is 2 when no file is named,
// 1 when the start or a write fails, else 0.
int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '=') {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: nsffixture [=<notes.ini>] <fixture.json>...\n");
        return 2;
    }
    if (STATUS status = NotesInitExtended(argc, argv); status != NOERROR) {
        std::fprintf(stderr, "nsffixture: the runtime does not start (status 0x%04X)\n", status);
        return 1;
    }
    int result = 0;
    for (const std::string& file : files) {
        std::string error;
        if (nsffixture::WriteFixtureFile(file, &error) != NOERROR) {
            std::fprintf(stderr, "nsffixture: %s\n", error.c_str());
            result = 1;
            // Later files are not tried; NotesTerm below still runs.
            break;
        }
    }
    NotesTerm();
    return result;
}
