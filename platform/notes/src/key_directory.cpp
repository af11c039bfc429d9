// The Directory documents of a name and the public keys they hold.
#include "key_directory.h"

#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "view_collection.h"

#include <optional>
#include <vector>

namespace notesrt::keys {

namespace {

using notesrt::store::Collection;
using notesrt::store::CollectionHandles;

// Opens names.nsf for the length of one call, gathers the note IDs filed under a name, then reads
// or writes the key items of those notes. Both public calls run the same course: a Directory on
// the stack, its Status checked, FindDocuments, then a loop that opens and closes one note at a
// time. No state is kept between calls. A lookup demands that the documents agree on the key,
// while publishing writes the same two keys to each of them.
constexpr const char* kViews[] = {"($Users)", "($Servers)"};

// Owns the database handle for one call. A constructor cannot return a status, so a failed open is
// kept in status_, and callers must check Status() before they use Db().
class Directory {
  public:
    Directory() { status_ = NSFDbOpen("names.nsf", &db_); }
    ~Directory() {
        if (db_ != NULLHANDLE)
            NSFDbClose(db_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    STATUS Status() const { return status_; }
    DBHANDLE Db() const { return db_; }

  private:
    DBHANDLE db_ = NULLHANDLE;
    STATUS status_ = NOERROR;
};

// The documents of the name in the Directory's person and server views (a view it lacks holds none).
STATUS FindDocuments(DBHANDLE db, const std::string& name, std::vector<NOTEID>* ids) {
    for (const char* viewName : kViews) {
        NOTEID viewId = 0;
        if (NIFFindDesignNote(db, viewName, NOTE_CLASS_VIEW, &viewId) != NOERROR) {
            continue;
        }
        HCOLLECTION handle = 0;
        if (STATUS status =
                NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &handle, nullptr, nullptr, nullptr, nullptr);
            status != NOERROR) {
            return status;
        }
        std::shared_ptr<Collection> view = CollectionHandles().Get(handle);
        size_t first = 0, count = 0;
        if (view != nullptr && view->Find({name}, true, &first, &count)) {
            // With first = 4 and count = 2 this adds entries 4 and 5. A document found through
            // both views is added twice, which neither caller minds: the second read gives an
            // equal key, the second write the same text.
            for (size_t i = 0; i < count; ++i) {
                ids->push_back(view->Entries()[first + i].id);
            }
        }
        NIFCloseCollection(handle);
    }
    return NOERROR;
}

} // namespace

STATUS LookupPublicKey(const std::string& canonicalName, const char* item, Key32* key) {
    Directory directory;
    if (directory.Status() != NOERROR) {
        return directory.Status();
    }
    std::vector<NOTEID> ids;
    if (STATUS status = FindDocuments(directory.Db(), canonicalName, &ids); status != NOERROR) {
        return status;
    }
    std::optional<Key32> found;
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        if (STATUS status = NSFNoteOpen(directory.Db(), id, 0, &note); status != NOERROR) {
            return status;
        }
        // Two hex digits per key byte, a terminator and one surplus character, so that an overlong
        // value need not be cut to exactly a key's digits.
        char text[2 * sizeof(Key32) + 2] = {};
        WORD length = NSFItemGetText(note, item, text, sizeof text);
        NSFNoteClose(note);
        Key32 value{};
        if (length == 0) {
            continue;
        }
        // Documents without the item were skipped above, so K, none, K yields K. K followed by a
        // different key, or one text that is not a key, ends the whole lookup, and *key stays
        // untouched.
        if (!FromHex(std::string_view(text, length), value.data(), value.size()) ||
            (found && *found != value)) {
            return ERR_NO_PUBLIC_KEY;
        }
        found = value;
    }
    if (!found) {
        return ERR_NO_PUBLIC_KEY;
    }
    *key = *found;
    return NOERROR;
}

STATUS PublishPublicKeys(const Identity& identity) {
    Directory directory;
    if (directory.Status() != NOERROR) {
        return directory.Status();
    }
    std::vector<NOTEID> ids;
    if (STATUS status = FindDocuments(directory.Db(), identity.name, &ids); status != NOERROR) {
        return status;
    }
    // Without this check the loop would run zero times and report success.
    if (ids.empty()) {
        return ERR_NOT_FOUND;
    }
    const std::string signing = ToHex(identity.signingPublic.data(), identity.signingPublic.size());
    const std::string sealing = ToHex(identity.sealingPublic.data(), identity.sealingPublic.size());
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        STATUS status = NSFNoteOpen(directory.Db(), id, 0, &note);
        if (status == NOERROR)
            status = NSFItemSetText(note, kSigningKeyItem, signing.c_str(), MAXWORD);
        // Each step runs only if the one before succeeded, so a note is never saved with just one
        // of the two keys replaced. Documents updated before a failure keep their new keys.
        if (status == NOERROR)
            status = NSFItemSetText(note, kEncryptionKeyItem, sealing.c_str(), MAXWORD);
        if (status == NOERROR)
            status = NSFNoteUpdate(note, 0);
        if (note != NULLHANDLE)
            NSFNoteClose(note);
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

} // namespace notesrt::keys
