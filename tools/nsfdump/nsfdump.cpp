// nsfdump: prints chosen items of a database's documents, one line each; or writes the attachments
// of one document into a directory and prints their names and sizes.
//   nsfdump =<notes.ini> <database> [item ...]
//   nsfdump =<notes.ini> <database> --extract <UNID> <directory>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/nsfdb.h"
#include "nsfdump_core.h"

namespace {

int Dump(DBHANDLE hDb, const std::vector<std::string>& items) {
    std::vector<std::string> lines;
    const STATUS failure = nsfdump::DumpDocuments(hDb, items, &lines);
    // The lines are printed before the status is looked at, so a search that fails midway still
    // shows the documents it had reached.
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    if (failure != NOERROR) {
        std::fprintf(stderr, "nsfdump: the search failed (0x%04X)\n", static_cast<unsigned>(failure));
        return 1;
    }
    return 0;
}

int Extract(DBHANDLE hDb, const std::string& unid, const std::string& directory) {
    std::vector<std::string> names;
    std::string error;
    const STATUS failure = nsfdump::ExtractAttachments(hDb, unid, directory, &names, &error);
    // Names are added as the files are written, so after a failure this lists the attachments that
    // did come out.
    for (const std::string& name : names) {
        // With an error code passed in, file_size does not throw when the size cannot be read.
        std::error_code ec;
        std::printf("%s %ju\n", name.c_str(),
                    static_cast<uintmax_t>(std::filesystem::file_size(directory + "/" + name, ec)));
    }
    if (failure != NOERROR) {
        std::fprintf(stderr, "nsfdump: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argv[1][0] != '=') {
        std::fprintf(stderr, "usage: nsfdump =<notes.ini> <database> [item ...]\n");
        return 2;
    }
    // The library is given just the program name and the =<notes.ini> argument; the database and
    // the items stay with this program.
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
        if (argc >= 4 && std::string(argv[3]) == "--extract") {
            // A wrong count of arguments sets the exit code 2 instead of returning, so that the
            // database is still closed and the library ended below.
            rc = argc == 6 ? Extract(hDb, argv[4], argv[5]) : 2;
            if (argc != 6)
                std::fprintf(stderr, "usage: nsfdump =<notes.ini> <database> --extract <UNID> <directory>\n");
        } else {
            // Without items the range is empty, and each line has just the note id and the UNID.
            rc = Dump(hDb, std::vector<std::string>(argv + 3, argv + argc));
        }
        // The database is closed before NotesTerm, which also runs when the database could not be
        // opened.
        NSFDbClose(hDb);
    }
    NotesTerm();
    return rc;
}
