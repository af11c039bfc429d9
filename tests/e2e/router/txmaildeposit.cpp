// Test driver: deposits one message into mail.box through the mail calls, as a task's memo does.
// Usage: txmaildeposit =<notes.ini> <subject> <recipient> [hold|dead]; prints "pid <pid> unid <UNID>".
#include "notesrt/init.h"
#include "notesrt/mail.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Prints the code through ERR, which masks off the flag bits, but returns the full status, so a
// caller can report and return in one statement.
STATUS Fail(const char* what, STATUS status) {
    std::fprintf(stderr, "txmaildeposit: %s failed: status 0x%04X\n", what, ERR(status));
    return status;
}

// A one-entry text list with the type word, as the header and recipients items take it.
STATUS NameList(const char* name, MEMHANDLE* retList, WORD* retSize) {
    // The list starts empty with no text space reserved. The TRUE here and the one for
    // ListAddEntry must agree, since both say that the list begins with its type word.
    if (STATUS status = ListAllocate(0, 0, TRUE, retList, nullptr, retSize); status != NOERROR)
        return status;
    // Grows the list and updates the size through retSize. If it fails, retList already holds a
    // live handle, which the caller has to free.
    return ListAddEntry(*retList, TRUE, retSize, 0, name, static_cast<WORD>(std::strlen(name)));
}

STATUS Deposit(const char* subject, const char* recipient, const std::string& mode) {
    DBHANDLE mailbox = NULLHANDLE;
    if (STATUS status = NSFDbOpen("mail.box", &mailbox); status != NOERROR)
        return Fail("opening mail.box", status);
    NOTEHANDLE message = NULLHANDLE;
    STATUS status = MailCreateMessage(mailbox, &message);
    if (status != NOERROR) {
        NSFDbClose(mailbox);
        return Fail("creating the message", status);
    }
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // From here on each step runs only while status is still NOERROR, so the first failure skips
    // the rest and reaches the shared close calls at the end.
    status = MailAddHeaderItem(message, MAIL_FORM_ITEM_NUM, "Memo", 4);
    if (status == NOERROR)
        status = MailAddHeaderItem(message, MAIL_FROM_ITEM_NUM, "CN=Srv1/O=Org1", 14);
    if (status == NOERROR)
        status = MailAddHeaderItem(message, MAIL_SUBJECT_ITEM_NUM, subject,
                                   static_cast<WORD>(std::strlen(subject)));
    if (status == NOERROR)
        status = MailAddHeaderItem(message, MAIL_POSTEDDATE_ITEM_NUM, &now, sizeof now);
    // The first pass writes SendTo and the second the recipients item. Each pass builds a list of
    // its own, because a list handed to a mail call is not touched here again.
    for (bool recipients : {false, true}) {
        MEMHANDLE list = NULLHANDLE;
        WORD size = 0;
        if (status == NOERROR)
            status = NameList(recipient, &list, &size);
        // The free belongs to the case where no mail call got the list. After an earlier failure
        // the handle is still NULLHANDLE and nothing is freed.
        if (status == NOERROR)
            status = recipients ? MailAddRecipientsItem(message, list, size)
                                : MailAddHeaderItemByHandle(message, MAIL_SENDTO_ITEM_NUM, list, size, 0);
        else if (list != NULLHANDLE)
            OSMemFree(list);
    }
    if (status == NOERROR && mode == "hold")
        status = NSFItemSetText(message, "TestHookHold", "1", MAXWORD);
    if (status == NOERROR && mode == "dead") {
        status = NSFItemSetText(message, "RoutingState", "DEAD", MAXWORD);
        if (status == NOERROR)
            status = NSFItemSetText(message, "DeadFailureReason", "Deposited dead", MAXWORD);
    }
    // Nothing is stored until every item is set, so a message that failed halfway does not appear
    // in mail.box.
    if (status == NOERROR)
        status = NSFNoteUpdate(message, 0);
    if (status == NOERROR) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(message, _NOTE_OID, &oid);
        // Prints the higher half of each pair first, the file part before the note part, which
        // gives the usual 32 hex digits of a UNID.
        std::printf("pid %d unid %08X%08X%08X%08X\n", static_cast<int>(getpid()), oid.File.Innards[1],
                    oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
    } else {
        Fail("writing the message", status);
    }
    NSFNoteClose(message);
    NSFDbClose(mailbox);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The argument count is tested first, so argv[1] is read only when it exists.
    if (argc < 4 || argv[1][0] != '=') {
        std::fprintf(stderr, "usage: txmaildeposit =<notes.ini> <subject> <recipient> [hold|dead]\n");
        return 2;
    }
    if (STATUS status = NotesInitExtended(argc, argv); status != NOERROR)
        return Fail("starting the runtime", status) != NOERROR ? 1 : 0;
    STATUS status = Deposit(argv[2], argv[3], argc > 4 ? argv[4] : "");
    NotesTerm();
    return status == NOERROR ? 0 : 1;
}
