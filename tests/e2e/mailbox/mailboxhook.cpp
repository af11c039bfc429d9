// A hook double for the mailbox tests, built on the mailbox class as the suite's hook is: a message
// saved into a router mailbox for the first time is held; after a save, a held message that carries
// this installation's current stamp and own-stamp marker is released at once.
#include "notesrt/addin.h"
#include "notesrt/extmgr.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "mail/CVH_UT_MailBox.h"

namespace {

// Slot 0 holds the registration for the call before a save, slot 1 the one for the call after it.
// A slot is NULLHANDLE while nothing is registered in it, and TerminateUsage relies on that.
HEMREGISTRATION registrations[2] = {};

// Decides by the path of the database that the note belongs to. A note without a database handle,
// or whose path cannot be read, counts as not being in a mailbox, so the hook leaves it alone.
bool InMailBox(NOTEHANDLE note) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    char path[MAXPATH] = {};
    if (db == NULLHANDLE || NSFDbPathGet(db, path, nullptr) != NOERROR)
        return false;
    return CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(path));
}

std::string Unid(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Four groups of eight hex digits make 32 characters, and the last byte is for the terminator.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
}

// Second half of the hook, run once the note is safely stored. Only a note whose RoutingState is
// DEAD, in any letter case, is looked at; the rest are left as they are.
void AfterUpdate(NOTEHANDLE note) {
    char state[16] = {};
    NSFItemGetText(note, "RoutingState", state, sizeof state);
    if (strcasecmp(state, "DEAD") != 0)
        return;
    CVH_UT_AUCommunication comms;
    comms.Create();
    CVH_UT_MailBox mailbox(&comms, nullptr);
    BOOL marker = FALSE;
    WORD result = mailbox.CheckStamp(note, &marker);
    // Both conditions must hold: a current stamp without the marker still leaves the message held,
    // and so does the marker with any other stamp result.
    if (result != VH_STAMP_CURRENT || !marker) {
        AddInLogMessageText("MailBoxHook: message %s waits for its scan (stamp result %u)", 0,
                            Unid(note).c_str(), static_cast<unsigned>(result));
        return;
    }
    // ReleaseMail works on the open note, so a second save is needed to store the change. It is
    // skipped if the release fails, and the log line then carries the release's status.
    STATUS status = mailbox.ReleaseMail(note);
    if (status == NOERROR)
        status = NSFNoteUpdate(note, 0);
    AddInLogMessageText("MailBoxHook: message %s released without a scan", status, Unid(note).c_str());
}

// Both registrations lead here, and NotificationType tells them apart. Before the save,
// ERR_EM_CONTINUE lets the save go ahead; after it, the save's own status is handed back
// unchanged, so the hook never alters what the caller sees.
STATUS OnUpdate(EMRECORD* record) {
    NOTEHANDLE note = EM_ARGS(record, EMARGS_NSFNOTEUPDATE)->hNote;
    if (note == NULLHANDLE || !InMailBox(note))
        return record->NotificationType == EM_BEFORE ? ERR_EM_CONTINUE : record->Status;
    // The caller is the C runtime, which cannot take a C++ exception, so none may leave this
    // function.
    try {
        if (record->NotificationType == EM_BEFORE) {
            NOTEID id = 0;
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            // A note has no ID until its first save, so zero marks a new message. Holding it
            // before the write means that it is already held when it first appears in the mailbox;
            // later saves of the same note are not held again.
            if (id == 0) {
                CVH_UT_MailBox mailbox(nullptr, nullptr);
                mailbox.HoldMail(note);
            }
            return ERR_EM_CONTINUE;
        }
        if (record->Status == NOERROR)
            AfterUpdate(note);
    } catch (...) {
        AddInLogMessageText("MailBoxHook: exception caught", 0);
    }
    return record->NotificationType == EM_BEFORE ? ERR_EM_CONTINUE : record->Status;
}

} // namespace

extern "C" STATUS MainEntryPoint(void) {
    RECURSION_ID id = 0;
    if (STATUS status = EMCreateRecursionID(&id); status != NOERROR)
        return status;
    // Both registrations share one recursion ID, which keeps the extension manager from calling
    // OnUpdate again for the save that AfterUpdate itself makes.
    if (STATUS status = EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, OnUpdate, id, &registrations[0]);
        status != NOERROR)
        return status;
    return EMRegister(EM_NSFNOTEUPDATE, EM_REG_AFTER, OnUpdate, id, &registrations[1]);
}

extern "C" STATUS TerminateUsage(void) {
    for (HEMREGISTRATION& registration : registrations) {
        // Clearing each handle makes a repeated call harmless, and slots that were never filled
        // are passed over.
        if (registration != NULLHANDLE) {
            EMDeregister(registration);
            registration = NULLHANDLE;
        }
    }
    return NOERROR;
}
