// Helper of the road tests: reads every message of a router mailbox over and over, about once a
// millisecond, as a second reader beside the router and the scanner; prints "ready" after its first
// round and ends when its standard input closes.
//   road_mailboxpoller =<notes.ini> <mailbox>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <vector>
#include "notesrt/notesrt.h"

namespace {

STATUS Collect(void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

bool InputClosed() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 1) <= 0)
        return false;
    char c = 0;
    return read(STDIN_FILENO, &c, 1) <= 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || NotesInitExtended(2, argv) != NOERROR)
        return 2;
    for (bool bFirst = true;; bFirst = false) {
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen(argv[2], &hDb) != NOERROR)
            return 3;
        std::vector<NOTEID> ids;
        NSFSearch(hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
                char szState[32] = {};
                NSFItemGetText(hNote, "RoutingState", szState, sizeof szState);
                NSFNoteClose(hNote);
            }
        }
        NSFDbClose(hDb);
        if (bFirst) {
            std::puts("ready");
            std::fflush(stdout);
        }
        if (InputClosed())
            break;
    }
    NotesTerm();
    return 0;
}
