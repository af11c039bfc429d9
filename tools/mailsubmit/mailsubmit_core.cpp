/*
 * Writes the notes of a parsed fixture into mailbox databases and gathers what each save returned.
 * Submit picks the target for each database, either its own path or the override, and hands it
 * with its notes to SubmitInto, which opens, fills and closes it. Each result is appended to the
 * caller's vector right after its save, so after a failure the vector still holds the messages
 * saved before it; nothing is rolled back. Line turns one result into text.
 */
#include "mailsubmit_core.h"
#include <cstdio>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/notesrt.h"
#include "mail/CVH_UT_MailBox.h"
#include "tools/nsffixture/fixture_writer.h"

namespace mailsubmit {
namespace {

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StatusText(STATUS status) {
    char text[256] = {};
    // The buffer starts zeroed, so the text is an empty string if nothing is loaded into it.
    OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
    char code[16];
    std::snprintf(code, sizeof code, " (0x%04X)", static_cast<unsigned>(status));
    return text + std::string(code);
}

std::string UnidText(const UNID& unid) {
    char text[33];
    // Within File and Note, Innards[1] comes before Innards[0]; code that reads the text back must
    // fill the fields in that order. Four groups of 8 digits and the terminator need the 33 bytes.
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                  unid.Note.Innards[1], unid.Note.Innards[0]);
    return text;
}

STATUS SubmitInto(const std::string& mailbox, const std::vector<nsffixture::NoteSpec>& notes,
                  std::vector<Submitted>* submitted, std::string* error) {
    // Only the last path component is judged, and before the open, so a database with another name
    // is never opened.
    if (!CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(FileName(mailbox).c_str()))) {
        *error = mailbox + ": not a router mailbox (mail.box, mail1.box, ...)";
        return ERR_BAD_PARAM;
    }
    DBHANDLE db = NULLHANDLE;
    if (STATUS status = NSFDbOpen(mailbox.c_str(), &db); status != NOERROR) {
        *error = mailbox + ": cannot be opened: " + StatusText(status);
        return status;
    }
    STATUS status = NOERROR;
    for (size_t i = 0; status == NOERROR && i < notes.size(); ++i) {
        nsffixture::SavedNote saved;
        std::string noteError;
        if (status = nsffixture::SaveNote(db, notes[i], &saved, &noteError); status != NOERROR) {
            *error = mailbox + ": message " + std::to_string(i) + ": " + noteError;
            break;
        }
        submitted->push_back(Submitted{mailbox, saved.noteId, UnidText(saved.unid), saved.routingState});
    }
    // Reached after a failed save too, since the loop leaves by break and not by return.
    NSFDbClose(db);
    return status;
}

} // namespace

STATUS Submit(const nsffixture::Fixture& fixture, const std::string& mailboxOverride,
              std::vector<Submitted>* submitted, std::string* error) {
    if (!fixture.ids.empty()) {
        *error = "a message file makes no ID files";
        return ERR_BAD_PARAM;
    }
    for (const nsffixture::DatabaseSpec& db : fixture.databases) {
        const std::string& mailbox = mailboxOverride.empty() ? db.path : mailboxOverride;
        if (STATUS status = SubmitInto(mailbox, db.notes, submitted, error); status != NOERROR)
            return status;
    }
    return NOERROR;
}

std::string Line(const Submitted& message) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(message.noteId));
    return std::string(id) + " " + message.unid + " " +
           (message.routingState.empty() ? std::string("-") : message.routingState);
}

} // namespace mailsubmit
