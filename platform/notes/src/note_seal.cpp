// Signing and sealing of notes: this store keeps notes in clear and unsigned, so the answers only
// check the handle.
#include "note_object.h"
#include "notesrt/attach.h"
#include "notesrt/nsferr.h"

using namespace notesrt::store;

BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE handle, BOOL* retSigned, BOOL* retSealed) {
    if (retSigned != nullptr) {
        *retSigned = FALSE;
    }
    if (retSealed != nullptr) {
        *retSealed = FALSE;
    }
    std::shared_ptr<Note> note;
    return LookupNote(handle, &note) == NOERROR ? TRUE : FALSE;
}

STATUS NSFNoteDecrypt(NOTEHANDLE handle, WORD /*decryptFlags*/, ENCRYPTION_KEY* /*retKey*/) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    return ERR_NOTE_NOT_SEALED;
}
