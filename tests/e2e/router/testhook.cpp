// A hook library for the router tests: reports the saves into router mailboxes that it sees, and holds
// a message that asks for it ("TestHookHold"), as a scanner's hook holds mail until it is scanned.
#include "notesrt/addin.h"
#include "notesrt/extmgr.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// MainEntryPoint fills slot 0 for the before callback and slot 1 for the after one; a slot still
// zero was never registered, which TerminateUsage relies on.
HEMREGISTRATION registrations[2] = {};

// The note's database when it is a router mailbox, else "".
bool MailboxOf(NOTEHANDLE note, char* path) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (db == NULLHANDLE || NSFDbPathGet(db, path, nullptr) != NOERROR) {
        return false;
    }
    size_t n = std::strlen(path);
    // Eight is the length of "mail" plus ".box", so the two can't overlap and path + n - 4 stays
    // inside the string. "mail.box" and "mail1.box" match; "mail/aable.nsf" fails on its ending,
    // so saves into a mail file go unreported.
    return n >= 8 && strncasecmp(path, "mail", 4) == 0 && strcasecmp(path + n - 4, ".box") == 0;
}

// Serves both registrations; NotificationType tells which side of the save it is on.
STATUS OnUpdate(EMRECORD* record) {
    NOTEHANDLE note = EM_ARGS(record, EMARGS_NSFNOTEUPDATE)->hNote;
    char path[MAXPATH] = {};
    if (!MailboxOf(note, path)) {
        return ERR_EM_CONTINUE;
    }
    char subject[128] = {};
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    if (record->NotificationType == EM_BEFORE) {
        AddInLogMessageText("TestHook: before update of \"%s\" in %s by process %d", 0, subject, path,
                            static_cast<int>(getpid()));
        char hold[8] = {};
        if (NSFItemGetText(note, "TestHookHold", hold, sizeof hold) > 0 && std::strcmp(hold, "1") == 0) {
            // The marker goes before the note is stored, so a later save, such as the one that
            // releases the message, doesn't hold it again. These edits need no update call here,
            // because the pending save writes them.
            NSFItemDelete(note, "TestHookHold", 0);
            NSFItemSetText(note, "RoutingState", "DEAD", MAXWORD);
            NSFItemSetText(note, "DeadFailureReason", "TestHook - held", MAXWORD);
        }
        return ERR_EM_CONTINUE;
    }
    AddInLogMessageText("TestHook: after update of \"%s\" in %s by process %d, status %u", 0, subject, path,
                        static_cast<int>(getpid()), static_cast<unsigned>(record->Status));
    // Hands the save's own result back unchanged.
    return record->Status;
}

} // namespace

extern "C" STATUS MainEntryPoint(void) {
    // Both registrations share this id, which keeps the callback from being re-entered through
    // calls it makes itself.
    RECURSION_ID id = 0;
    if (STATUS status = EMCreateRecursionID(&id); status != NOERROR) {
        return status;
    }
    if (STATUS status = EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, OnUpdate, id, &registrations[0]);
        status != NOERROR) {
        return status;
    }
    return EMRegister(EM_NSFNOTEUPDATE, EM_REG_AFTER, OnUpdate, id, &registrations[1]);
}

extern "C" STATUS TerminateUsage(void) {
    for (HEMREGISTRATION& registration : registrations) {
        if (registration != NULLHANDLE) {
            EMDeregister(registration);
            // Clearing the slot makes a repeated call skip it.
            registration = NULLHANDLE;
        }
    }
    return NOERROR;
}
