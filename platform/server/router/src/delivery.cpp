// Delivery of one message: recipients, their mail files, the copies, and the removal or dead mark.
#include "delivery.h"

#include "notesrt/mail.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"

#include <cstdio>
#include <map>
#include <strings.h>
#include <vector>

namespace nrouter {
namespace {

// An open note, closed on every way out.
class OpenNote {
  public:
    OpenNote() = default;
    ~OpenNote() {
        if (handle_ != NULLHANDLE) {
            NSFNoteClose(handle_);
        }
    }
    // Not copyable, since two owners would close the same handle twice. Open is meant for one call
    // per object: a second would overwrite the first handle without closing it.
    OpenNote(const OpenNote&) = delete;
    OpenNote& operator=(const OpenNote&) = delete;
    STATUS Open(DBHANDLE db, NOTEID id) { return NSFNoteOpen(db, id, 0, &handle_); }
    NOTEHANDLE get() const { return handle_; }

  private:
    NOTEHANDLE handle_ = NULLHANDLE;
};

class OpenDatabase {
  public:
    OpenDatabase() = default;
    ~OpenDatabase() {
        if (handle_ != NULLHANDLE) {
            NSFDbClose(handle_);
        }
    }
    OpenDatabase(const OpenDatabase&) = delete;
    OpenDatabase& operator=(const OpenDatabase&) = delete;
    STATUS Open(const std::string& path) { return NSFDbOpen(path.c_str(), &handle_); }
    DBHANDLE get() const { return handle_; }

  private:
    DBHANDLE handle_ = NULLHANDLE;
};

// The buffer starts zeroed, so an item that yields nothing reads as an empty string.
std::string Text(NOTEHANDLE note, const char* item) {
    char text[256] = {};
    NSFItemGetText(note, item, text, sizeof text);
    return text;
}

// Every address of the message: its recipients item, else its address items.
std::vector<std::string> Recipients(NOTEHANDLE message) {
    std::vector<std::string> out;
    auto add = [&](const char* item) {
        WORD entries = NSFItemGetTextListEntries(message, item);
        for (WORD i = 0; i < entries; ++i) {
            char name[MAXUSERNAME + 1] = {};
            // Empty entries are skipped, so a recipients item holding only blanks still leads to
            // the address items below. Repeated names are kept here; DeliverMessage merges them by
            // mail file.
            if (NSFItemGetTextListEntry(message, item, i, name, sizeof name) > 0) {
                out.emplace_back(name);
            }
        }
    };
    add(MAIL_RECIPIENTS_ITEM);
    if (out.empty()) {
        for (const char* item : {"SendTo", "CopyTo", "BlindCopyTo"}) {
            add(item);
        }
    }
    return out;
}

// Orders mail file paths without regard to case, so two spellings of one path are a single key and
// get one copy.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// Failures that may pass by themselves. DeliverMessage leaves the message unmarked for these,
// where any other failure makes it dead. ERR_CONFLICT also comes from CopyInto itself, when the
// message changed.
bool IsTransient(STATUS status) {
    return ERR(status) == ERR_DB_BUSY || ERR(status) == ERR_CONFLICT;
}

// A copy of the message under its own UNID in the mail file, unless one is there already (a stub of
// a copy the owner deleted included).
STATUS CopyInto(DBHANDLE mailbox, NOTEID noteId, const ORIGINATORID& read, const std::string& mailFile) {
    const UNID unid{read.File, read.Note};
    // Declared before the note, so it is destroyed after it: the copy is still tied to this
    // database when it is closed.
    OpenDatabase target;
    if (STATUS status = target.Open(mailFile); status != NOERROR) {
        return status;
    }
    NOTEID existing = 0;
    STATUS found = NSFDbGetNoteInfoByUNID(target.get(), &unid, &existing, nullptr, nullptr, nullptr);
    // Counts as success, which makes delivery repeatable: after a run that stopped halfway, the
    // files already served are passed over and not given a second copy.
    if (found == NOERROR || ERR(found) == ERR_NOTE_DELETED) {
        return NOERROR;
    }
    OpenNote copy;
    if (STATUS status = copy.Open(mailbox, noteId); status != NOERROR) {
        return status;
    }
    ORIGINATORID current{};
    NSFNoteGetInfo(copy.get(), _NOTE_OID, &current);
    // The note is opened afresh for each mail file, so its sequence number is compared with the
    // one DeliverMessage read. A difference ends this attempt as transient.
    if (current.Sequence != read.Sequence) {
        return ERR_CONFLICT; // saved again since it was read, held perhaps
    }
    // Routing marks belong to the mailbox only.
    for (const char* item : {MAIL_ROUTINGSTATE_ITEM, MAIL_DEADFAILUREREASON_ITEM}) {
        // Changes only the open note in memory; the mailbox's own note keeps its items, because
        // the update below goes to the other database.
        if (NSFItemIsPresent(copy.get(), item, 0)) {
            NSFItemDelete(copy.get(), item, 0);
        }
    }
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetTime(copy.get(), "DeliveredDate", &now);
    DBHANDLE db = target.get();
    NOTEID none = 0;
    // Pointing the open note at the target database with note ID 0 makes the update add it there
    // as a new note. Its UNID is left alone, and that is what the lookup above finds on a later
    // run.
    NSFNoteSetInfo(copy.get(), _NOTE_DB, &db);
    NSFNoteSetInfo(copy.get(), _NOTE_ID, &none);
    return NSFNoteUpdate(copy.get(), 0);
}

// Leaves the message in the mailbox, held, with the reason for the administrator.
STATUS MarkDead(DBHANDLE mailbox, NOTEID noteId, const std::string& reason) {
    // Writes the state that DeliverMessage checks first, so later runs return the message as Held
    // until that state is changed.
    OpenNote message;
    if (STATUS status = message.Open(mailbox, noteId); status != NOERROR) {
        return status;
    }
    NSFItemSetText(message.get(), MAIL_ROUTINGSTATE_ITEM, "DEAD", MAXWORD);
    NSFItemSetText(message.get(), MAIL_DEADFAILUREREASON_ITEM, reason.c_str(), MAXWORD);
    return NSFNoteUpdate(message.get(), 0);
}

std::string StatusText(STATUS status) {
    char text[256] = {};
    OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
    return text;
}

} // namespace

std::string UnidText(const UNID& unid) {
    // Four groups of eight hex digits and the terminating zero make 33 characters. The higher half
    // of each pair is printed first.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                  unid.Note.Innards[1], unid.Note.Innards[0]);
    return text;
}

// Reads the message, copies it into each mail file, then deletes it, or marks it dead if anything
// failed for good. An early return that sets no outcome leaves the result's initial one, and the
// message stays in the mailbox. Deletion comes last, so an interruption can leave extra copies to
// recognise but no lost message.
DeliveryResult DeliverMessage(DBHANDLE mailbox, NOTEID noteId, const MailDirectory& directory) {
    DeliveryResult result;
    ORIGINATORID oid{};
    std::vector<std::string> recipients;
    {
        // This block closes the note before the copies are made and before the message is marked
        // or deleted.
        OpenNote message;
        if (STATUS status = message.Open(mailbox, noteId); status != NOERROR) {
            result.status = status;
            return result; // gone or changing meanwhile
        }
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        result.unid = UnidText(UNID{oid.File, oid.Note});
        result.subject = Text(message.get(), "Subject");
        if (strcasecmp(Text(message.get(), MAIL_ROUTINGSTATE_ITEM).c_str(), "DEAD") == 0) {
            result.outcome = Outcome::Held;
            return result;
        }
        recipients = Recipients(message.get());
    }

    // Collects lasting failures without stopping, so one bad address does not keep the other
    // recipients from their copies.
    std::vector<std::string> problems;
    if (recipients.empty()) {
        problems.push_back("the message has no recipients");
    }
    // One copy per mail file, however many of its names the message lists.
    std::map<std::string, std::string, NoCase> files;
    for (const std::string& name : recipients) {
        if (std::optional<std::string> file = directory.MailFileOf(name)) {
            // Keeps the first name that led to this file; that name appears in the result and in
            // the reason.
            files.try_emplace(*file, name);
        } else {
            problems.push_back("no person document for " + name);
        }
    }
    for (const auto& [file, name] : files) {
        STATUS status = CopyInto(mailbox, noteId, oid, file);
        // Returns without marking the message, even if problems were collected; the next run finds
        // them again. Copies already made stay and are recognised by their UNID.
        if (IsTransient(status)) {
            result.status = status;
            return result;
        }
        if (status != NOERROR) {
            problems.push_back("cannot deliver to " + name + " (" + file + "): " + StatusText(status));
            continue;
        }
        result.delivered.push_back(name + " (" + file + ")");
    }

    // One problem is enough to keep the message, though others may have received it. Two problems
    // read "Router: no person document for A; no person document for B".
    if (!problems.empty()) {
        result.reason = "Router: ";
        for (size_t i = 0; i < problems.size(); ++i) {
            result.reason += (i == 0 ? "" : "; ") + problems[i];
        }
        STATUS status = MarkDead(mailbox, noteId, result.reason);
        // If the mark could not be saved, the message is not yet held, so the outcome is Retry and
        // the status tells why.
        result.outcome = status == NOERROR ? Outcome::Dead : Outcome::Retry;
        result.status = status;
        return result;
    }

    // Someone saved the message since it was read (held it, perhaps): look again next time.
    ORIGINATORID now{};
    // If only the sequence differs, the status returned is NOERROR, so the outcome and not the
    // status shows that the message remains.
    if (STATUS status = NSFDbGetNoteInfo(mailbox, noteId, &now, nullptr, nullptr);
        status != NOERROR || now.Sequence != oid.Sequence) {
        result.status = status;
        return result;
    }
    // Reached only when there was at least one mail file and each one holds the copy or its stub.
    if (STATUS status = NSFNoteDelete(mailbox, noteId, 0); status != NOERROR) {
        result.status = status;
        return result;
    }
    result.outcome = Outcome::Delivered;
    return result;
}

} // namespace nrouter
