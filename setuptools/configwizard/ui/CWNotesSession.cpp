/*
 * Supplies the two ready-made session pairs: one really starts and ends Notes, the other does
 * nothing and reports success.
 */
#include "CWNotesSession.h"
#include "notesrt/init.h"

namespace configwizard {

NotesSession NotesSession::Process() {
    return {[] { return NotesInitExtended(0, nullptr); }, [] { NotesTerm(); }};
}

NotesSession NotesSession::Running() {
    return {[] { return STATUS(NOERROR); }, [] {}};
}

} // namespace configwizard
