// Helper of the store tests: keeps one database open and saves a note on each command, answering
// once the note is saved, so that the test reads beside a writer that never closes.
//   notesrt_child_db_stepper =<notes.ini> <db path> <items per note>
// Commands: "save <seq>" (answer "saved <note id>"), "reopen" (opens and closes another handle on
// the database, as another part of a process may; answer "reopened"), "quit".
#include "notesrt/notesrt.h"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// A note whose items all carry its sequence number, so that a reader can tell a torn one.
STATUS Save(DBHANDLE db, const std::string& seq, int items, NOTEID* id) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status == NOERROR) {
        status = NSFItemSetText(note, "Form", "Step", MAXWORD);
    }
    if (status == NOERROR) {
        status = NSFItemSetText(note, "Seq", seq.c_str(), MAXWORD);
    }
    for (int i = 0; status == NOERROR && i < items; ++i) {
        status = NSFItemSetText(note, ("Item" + std::to_string(i)).c_str(), seq.c_str(), MAXWORD);
    }
    if (status == NOERROR) {
        status = NSFNoteUpdate(note, 0);
    }
    if (status == NOERROR) {
        NSFNoteGetInfo(note, _NOTE_ID, id);
    }
    if (note != NULLHANDLE) {
        NSFNoteClose(note);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || NotesInitExtended(2, argv) != NOERROR) {
        return 2;
    }
    const int items = std::atoi(argv[3]);
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(argv[2], &db) != NOERROR) {
        return 3;
    }
    std::cout << "open" << std::endl;
    for (std::string command; std::getline(std::cin, command) && command != "quit";) {
        if (command == "reopen") {
            DBHANDLE other = NULLHANDLE;
            const STATUS status = NSFDbOpen(argv[2], &other);
            NSFDbClose(other);
            std::cout << (status == NOERROR ? "reopened" : "failed") << std::endl;
            continue;
        }
        if (command.rfind("save ", 0) != 0) {
            std::cout << "unknown" << std::endl;
            continue;
        }
        NOTEID id = 0;
        const STATUS status = Save(db, command.substr(5), items, &id);
        if (status == NOERROR) {
            std::cout << "saved " << id << std::endl;
        } else {
            std::cout << "failed " << status << std::endl;
        }
    }
    NSFDbClose(db);
    NotesTerm();
    return 0;
}
