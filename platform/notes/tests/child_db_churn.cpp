// Helper of the store tests: rewrites every item of one note with a new generation number, over and
// over, until it is killed.
//   notesrt_child_db_churn =<notes.ini> <db path> <note id> <items>
#include "notesrt/notesrt.h"
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 || NotesInitExtended(2, argv) != NOERROR) {
        return 2;
    }
    const NOTEID id = static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 0));
    const int items = std::atoi(argv[4]);
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(argv[2], &db) != NOERROR) {
        return 3;
    }
    for (long generation = 1;; ++generation) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
            return 4;
        }
        const std::string value = std::to_string(generation);
        for (int i = 0; i < items; ++i) {
            const std::string name = "Item" + std::to_string(i);
            NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
        }
        NSFItemSetText(note, "Gen", value.c_str(), MAXWORD);
        if (NSFNoteUpdate(note, UPDATE_FORCE) != NOERROR) {
            return 5;
        }
        NSFNoteClose(note);
    }
}
