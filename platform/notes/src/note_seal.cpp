// Signing and sealing of notes.  This store keeps no key pairs, so it never signs, seals or decrypts a
// note itself; a note that carries the items of a seal or a signature (written by another server) is
// reported as sealed or signed, cannot be decrypted here, and its signature never verifies.
#include "note_object.h"
#include "notesrt/attach.h"
#include "notesrt/nsferr.h"

using namespace notesrt::store;

namespace {

bool Has(const Note& note, std::string_view name) {
    return note.FindName(name) >= 0;
}

bool IsSealed(const Note& note) {
    return Has(note, "$Seal") || Has(note, "$SealData");
}

} // namespace

BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE handle, BOOL* retSigned, BOOL* retSealed) {
    if (retSigned != nullptr) {
        *retSigned = FALSE;
    }
    if (retSealed != nullptr) {
        *retSealed = FALSE;
    }
    std::shared_ptr<Note> note;
    if (LookupNote(handle, &note) != NOERROR) {
        return FALSE;
    }
    if (retSigned != nullptr) {
        *retSigned = Has(*note, "$Signature") ? TRUE : FALSE;
    }
    if (retSealed != nullptr) {
        *retSealed = IsSealed(*note) ? TRUE : FALSE;
    }
    return TRUE;
}

STATUS NSFNoteDecrypt(NOTEHANDLE handle, WORD /*decryptFlags*/, ENCRYPTION_KEY* /*retKey*/) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    return IsSealed(*note) ? ERR_NOTE_NO_KEY : ERR_NOTE_NOT_SEALED;
}

STATUS NSFNoteVerifySignature(NOTEHANDLE handle, void* /*reserved*/, TIMEDATE* /*retWhenSigned*/,
                              char* retSigner, char* retCertifier) {
    if (retSigner != nullptr) {
        *retSigner = '\0';
    }
    if (retCertifier != nullptr) {
        *retCertifier = '\0';
    }
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    return Has(*note, "$Signature") ? ERR_SIG_UNVERIFIED : ERR_NOTE_NOT_SIGNED;
}
