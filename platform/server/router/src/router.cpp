// One pass of the router over the router mailboxes.
#include "router.h"

#include "mailboxes.h"

#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osenv.h"

#include <vector>

namespace nrouter {
namespace {

// Carries out one delivery round and logs what came of it. Pass lists the mailboxes, PassMailbox
// gathers the message IDs of one of them and gives them to DeliverMessage, and Report turns the
// results into console lines. The directory is loaded at most once a pass, at the first mailbox
// that holds messages. The set of reported troubles outlives the pass, so a message that fails
// again on the next one is not logged again.
STATUS CollectId(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(parameter)->push_back(match->ID.NoteID);
    return NOERROR;
}

} // namespace

void Router::Pass() {
    char data[MAXPATH] = {};
    if (OSGetDataDirectory(data) == 0) {
        return;
    }
    directoryLoaded_ = false; // read again on each pass that has mail: people and mail files change
    for (const std::string& mailbox : FindMailboxes(data)) {
        PassMailbox(mailbox);
    }
}

void Router::PassMailbox(const std::string& fileName) {
    DBHANDLE mailbox = NULLHANDLE;
    if (NSFDbOpen(fileName.c_str(), &mailbox) != NOERROR) {
        return; // being created, or not a database: looked at again next pass
    }
    std::vector<NOTEID> messages;
    // No formula is given, so the search is not narrowed beyond documents. The IDs are complete
    // before the first delivery, because delivering removes notes from this same mailbox.
    NSFSearch(mailbox, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &messages, nullptr);
    if (!messages.empty() && !directoryLoaded_) {
        // The file name shares the set with the UNIDs and cannot clash with one, as those are 32
        // hexadecimal digits.
        if (STATUS status = directory_.Load();
            status != NOERROR && reportedRetries_.insert("names.nsf").second) {
            AddInLogMessageText("Router: cannot read the Domino Directory names.nsf", status);
        }
        directoryLoaded_ = true;
    }
    for (NOTEID id : messages) {
        Report(fileName, DeliverMessage(mailbox, id, directory_));
    }
    NSFDbClose(mailbox);
}

void Router::Report(const std::string& mailbox, const DeliveryResult& result) {
    switch (result.outcome) {
    case Outcome::Delivered:
        // Forgotten once settled, so the set does not keep UNIDs of delivered messages.
        reportedRetries_.erase(result.unid);
        for (const std::string& to : result.delivered) {
            AddInLogMessageText("Router: delivered message %s \"%s\" from %s to %s", 0, result.unid.c_str(),
                                result.subject.c_str(), mailbox.c_str(), to.c_str());
        }
        break;
    case Outcome::Dead:
        reportedRetries_.erase(result.unid);
        AddInLogMessageText("Router: message %s \"%s\" left dead in %s: %s", 0, result.unid.c_str(),
                            result.subject.c_str(), mailbox.c_str(), result.reason.c_str());
        break;
    case Outcome::Retry:
        // The insert stands last: a result without an error or a UNID is neither logged nor
        // remembered.
        if (result.status != NOERROR && !result.unid.empty() && reportedRetries_.insert(result.unid).second) {
            AddInLogMessageText("Router: message %s in %s not delivered yet", result.status,
                                result.unid.c_str(), mailbox.c_str());
        }
        break;
    case Outcome::Held:
        break;
    }
}

} // namespace nrouter
