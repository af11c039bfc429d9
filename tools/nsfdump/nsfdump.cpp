// nsfdump: prints chosen items of a database's documents, one line each.
//   nsfdump =<notes.ini> <database> [item ...]
#include <cstdio>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/nsfdb.h"
#include "nsfdump_core.h"

int main(int argc, char** argv) {
    if (argc < 3 || argv[1][0] != '=') {
        std::fprintf(stderr, "usage: nsfdump =<notes.ini> <database> [item ...]\n");
        return 2;
    }
    if (NotesInitExtended(2, argv) != NOERROR) {
        std::fprintf(stderr, "nsfdump: cannot open the instance %s\n", argv[1] + 1);
        return 1;
    }
    int rc = 0;
    DBHANDLE hDb = NULLHANDLE;
    if (STATUS status = NSFDbOpen(argv[2], &hDb); status != NOERROR) {
        std::fprintf(stderr, "nsfdump: cannot open %s (0x%04X)\n", argv[2], static_cast<unsigned>(status));
        rc = 1;
    } else {
        std::vector<std::string> lines;
        const STATUS failure =
            nsfdump::DumpDocuments(hDb, std::vector<std::string>(argv + 3, argv + argc), &lines);
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        if (failure != NOERROR) {
            std::fprintf(stderr, "nsfdump: the search failed (0x%04X)\n", static_cast<unsigned>(failure));
            rc = 1;
        }
        NSFDbClose(hDb);
    }
    NotesTerm();
    return rc;
}
