// Helper of the store tests: writes notes of its own into a database and adds to a shared counter
// note, retrying on conflicts, while another process does the same.
//   notesrt_child_db_writer =<notes.ini> <db path> <tag> <count> <counter note id>
#include "notesrt/notesrt.h"
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool AddToCounter(DBHANDLE db, NOTEID counter) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, counter, 0, &note) != NOERROR) {
            return false;
        }
        double value = 0;
        NSFItemGetNumber(note, "Count", &value);
        value += 1;
        NSFItemSetNumber(note, "Count", &value);
        STATUS status = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        if (status == NOERROR) {
            return true;
        }
        if (status != ERR_CONFLICT) {
            std::fprintf(stderr, "counter update: %#x\n", status);
            return false;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 || NotesInitExtended(2, argv) != NOERROR) {
        return 2;
    }
    const std::string tag = argv[3];
    const int count = std::atoi(argv[4]);
    const NOTEID counter = static_cast<NOTEID>(std::strtoul(argv[5], nullptr, 0));
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(argv[2], &db) != NOERROR) {
        return 3;
    }
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        const std::string seq = std::to_string(i);
        if (NSFNoteCreate(db, &note) != NOERROR ||
            NSFItemSetText(note, "Writer", tag.c_str(), MAXWORD) != NOERROR ||
            NSFItemSetText(note, "Seq", seq.c_str(), MAXWORD) != NOERROR ||
            NSFNoteUpdate(note, 0) != NOERROR) {
            ++failures;
        }
        NSFNoteClose(note);
        if (!AddToCounter(db, counter)) {
            ++failures;
        }
    }
    NSFDbClose(db);
    NotesTerm();
    return failures == 0 ? 0 : 1;
}
