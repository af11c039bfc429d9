// Signing and sealing of notes with the keys of ID files and the public keys of the Directory.
#include "key_directory.h"
#include "key_id.h"
#include "note_object.h"
#include "notesrt/attach.h"
#include "notesrt/kfm.h"
#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include "instance.h"
#include "item_value.h"
#include "seal_format.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace notesrt::store;
namespace keys = notesrt::keys;
using notesrt::seal::Writer;

namespace {

// Signs notes and verifies signatures, seals notes for recipients and opens them again, and serves
// the calls that create, read and publish ID files. Signer and verifier build their bytes through
// SignedMessage, so a change to its order or content breaks the signatures notes already carry.
// Sealing moves the items outside the envelope into one encrypted $SealData item under a random
// note key, and wraps that key for each recipient. Decrypting derives the same wrapping key
// through WrapKey from the recipient's side and adds the items back to the note.
constexpr char kSignatureItem[] = "$Signature";
constexpr char kSealItem[] = "$SealData";
constexpr std::string_view kSignContext = "TalvexSignature1";
// Part of the hash that makes a wrapping key, so notes sealed under another value of it could not
// be opened.
constexpr std::string_view kWrapContext = "TalvexSealWrap1";
// The flag bits a signature covers; others can change on an item without breaking it.
constexpr WORD kSignedFlags =
    ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY | ITEM_READWRITERS | ITEM_NAMES | ITEM_PROTECTED | ITEM_READERS;
// What a router and a reader of the envelope need stays in clear.
constexpr const char* kEnvelope[] = {"From",        "Principal",     "SendTo",      "CopyTo",
                                     "BlindCopyTo", "Recipients",    "Subject",     "Form",
                                     "PostedDate",  "DeliveredDate", kSignatureItem};

bool IsSealed(const Note& note) {
    // Either item is enough. Decrypting leaves $SealData in place, so a decrypted note still
    // counts as sealed.
    return note.FindName("$Seal") >= 0 || note.FindName(kSealItem) >= 0;
}

bool IsEnvelope(std::string_view name) {
    for (const char* envelope : kEnvelope) {
        if (NameEquals(name, envelope)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Canonical(const char* name) {
    char out[MAXUSERNAME + 1] = {};
    if (name == nullptr || name[0] == '\0' ||
        DNCanonicalize(0, nullptr, name, out, sizeof out, nullptr) != NOERROR) {
        // Null, empty and malformed names all end as nullopt, which the callers turn into
        // ERR_BAD_PARAM.
        return std::nullopt;
    }
    return std::string(out);
}

std::string_view Payload(const Item& item) {
    // Skips the type word. The view points into the item's own bytes and ends with them, and the
    // value must hold at least the two bytes of that word.
    return std::string_view(item.Value()).substr(sizeof(WORD));
}

std::string TypedValue(WORD type, std::string_view payload) {
    std::string value;
    // Low byte first: the type 0x0501 is written as 01 05.
    value += static_cast<char>(type & 0xFF);
    value += static_cast<char>(type >> 8);
    value.append(payload);
    return value;
}

// What a signature covers: the note's UNID, the time, the signer, and for each signed name every item
// of that name as the note carries it (an attachment with the digest of its stored bytes).
STATUS SignedMessage(NOTEHANDLE handle, const Note& note, std::string_view signer, const TIMEDATE& when,
                     const std::vector<std::string>& names, std::string* message) {
    Writer w;
    w.Bytes(kSignContext);
    // Only the UNID at the start of the OID is signed, not the sequence after it, so saving the
    // note, which moves the sequence, does not spoil the signature.
    w.Bytes(&note.row.oid, sizeof(UNID));
    w.Bytes(&when, sizeof when);
    w.Text(signer);
    w.Word(static_cast<WORD>(names.size()));
    for (const std::string& name : names) {
        w.Text(name);
        std::vector<const Item*> items;
        for (const Item& item : note.items) {
            if (NameEquals(item.Name(), name)) {
                items.push_back(&item);
            }
        }
        // The count is signed as well. If an item of a signed name is later removed or a second
        // one added, the verifier's message differs, even when the count drops to zero.
        w.Word(static_cast<WORD>(items.size()));
        for (const Item* item : items) {
            w.Word(item->Flags() & kSignedFlags);
            // The value goes in with its type word, so a change of type shows as well.
            w.Long(item->Value());
            FILEOBJECT file{};
            // The value of an attachment only refers to the object that holds its bytes, so a
            // digest of these is added to the message.
            if (FileObjectOf(item->Value(), &file) == NOERROR) {
                // Read in chunks: a large attachment is never held whole for its digest.
                ObjectRef bytes;
                if (STATUS status = RawAttachmentSource(handle, note.ItemBlock(*item), &bytes, &file);
                    status != NOERROR) {
                    return status;
                }
                keys::Sha256Digest sha;
                if (STATUS status = bytes->Read([&](std::string_view chunk) -> STATUS {
                        return sha.Add(chunk) ? NOERROR : ERR_MEMORY;
                    });
                    status != NOERROR) {
                    return status;
                }
                keys::Key32 digest{};
                if (!sha.Finish(&digest)) {
                    return ERR_MEMORY;
                }
                w.Bytes(digest.data(), digest.size());
            }
        }
    }
    *message = std::move(w.Out());
    return NOERROR;
}

bool ParseSignature(const Item& item, notesrt::seal::SignatureFields* signature) {
    // The type is tested first, so the payload of an item of another type is never parsed as a
    // signature.
    return item.Type() == TYPE_SIGNATURE && notesrt::seal::ParseSignature(Payload(item), signature);
}

STATUS ReadIdentity(const char* idFile, keys::Identity* identity) {
    if (!notesrt::IsInitialised()) {
        return ERR_NOINIT;
    }
    return keys::ReadIdFile(keys::IdFilePath(idFile), identity);
}

// Hashes the label, the shared secret and both public keys, in this order. NSFNoteSeal passes the
// recipient's key from the Directory, NSFNoteDecrypt the one from the ID file; if the two differ,
// the wrapped note key does not open.
keys::Key32 WrapKey(const keys::Key32& shared, const keys::Key32& ephemeral, const keys::Key32& recipient) {
    std::string context(kWrapContext);
    context.append(reinterpret_cast<const char*>(shared.data()), shared.size());
    context.append(reinterpret_cast<const char*>(ephemeral.data()), ephemeral.size());
    context.append(reinterpret_cast<const char*>(recipient.data()), recipient.size());
    keys::Key32 key = keys::Sha256(context);
    // The string holds the shared secret, so it is cleared before its memory is released.
    keys::Wipe(context.data(), context.size());
    return key;
}

// Clears a key held on the stack when the scope ends.
template <typename Key> class WipeOnExit {
  public:
    // Keeps a reference, so it must be declared after its key: it is then destroyed first, on
    // early returns too.
    explicit WipeOnExit(Key& key) : key_(key) {}
    ~WipeOnExit() { keys::Wipe(&key_, sizeof key_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    Key& key_;
};

} // namespace

// FALSE as the result means that the handle names no open note; the answers are in the two
// outputs, each of which may be null. Only the presence of the items is looked at, so a note with
// a signature that does not verify still counts as signed.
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
        *retSigned = note->FindName(kSignatureItem) >= 0 ? TRUE : FALSE;
    }
    if (retSealed != nullptr) {
        *retSealed = IsSealed(*note) ? TRUE : FALSE;
    }
    return TRUE;
}

STATUS NSFNoteSign(NOTEHANDLE handle) {
    return NSFNoteSignExt(handle, nullptr);
}

STATUS NSFNoteSignExt(NOTEHANDLE handle, const char* idFile) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    keys::Identity identity;
    if (STATUS status = ReadIdentity(idFile, &identity); status != NOERROR) {
        return status;
    }
    UNID none{};
    if (std::memcmp(&note->row.oid, &none, sizeof none) == 0) {
        // The UNID is signed, so the note gets the one it will be saved under now.
        if (STATUS status = NSFDbGenerateOID(note->db, &note->row.oid); status != NOERROR) {
            return status;
        }
    }
    // The old signature goes before the names are collected, so the new one covers neither it nor
    // itself.
    note->RemoveName(kSignatureItem);
    std::vector<std::string> names;
    for (const Item& item : note->items) {
        // Each name is listed once, whatever its case, because SignedMessage gathers all items of
        // a name itself. Two items named Body give one name with a count of 2.
        bool seen = false;
        for (const std::string& name : names) {
            seen = seen || NameEquals(name, item.Name());
        }
        if (!seen) {
            names.push_back(item.Name());
        }
    }
    // The number of names is written as a WORD, which a larger one would not fit.
    if (names.size() > MAXWORD) {
        return ERR_BAD_PARAM;
    }
    TIMEDATE when{};
    OSCurrentTIMEDATE(&when);
    std::string message, signature;
    if (STATUS status = SignedMessage(handle, *note, identity.name, when, names, &message);
        status != NOERROR) {
        return status;
    }
    if (!keys::Sign(identity.signingPrivate, message, &signature)) {
        return ERR_MEMORY;
    }
    // Carries the same signer, time and names as the message, from which the verifier builds it
    // again.
    notesrt::seal::SignatureFields fields{identity.name, when, names, signature};
    if (!note->Add(
            Item(kSignatureItem, 0, TypedValue(TYPE_SIGNATURE, notesrt::seal::FormatSignature(fields))))) {
        return ERR_NOTE_ITEMS_FULL;
    }
    return NOERROR;
}

STATUS NSFNoteVerifySignature(NOTEHANDLE handle, void* /*reserved*/, TIMEDATE* retWhenSigned, char* retSigner,
                              char* retCertifier) {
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
    // Looked up after the outputs were emptied, so on each error path the signer and certifier are
    // empty strings.
    long index = note->FindName(kSignatureItem);
    if (index < 0) {
        return ERR_NOTE_NOT_SIGNED;
    }
    notesrt::seal::SignatureFields signature;
    if (!ParseSignature(note->items[static_cast<size_t>(index)], &signature)) {
        return ERR_SIG_UNVERIFIED;
    }
    keys::Key32 publicKey{};
    std::string message;
    // The key comes from the Directory under the name the signature gives. An unknown signer, an
    // attachment that cannot be read and a mismatch all end in the same ERR_SIG_UNVERIFIED.
    if (keys::LookupPublicKey(signature.signer, keys::kSigningKeyItem, &publicKey) != NOERROR ||
        SignedMessage(handle, *note, signature.signer, signature.when, signature.names, &message) !=
            NOERROR ||
        !keys::Verify(publicKey, message, signature.signature)) {
        return ERR_SIG_UNVERIFIED;
    }
    if (retWhenSigned != nullptr) {
        *retWhenSigned = signature.when;
    }
    if (retSigner != nullptr) {
        std::memcpy(retSigner, signature.signer.c_str(), signature.signer.size() + 1);
    }
    // The certifier is what follows the first slash: "CN=Test User/OU=Unit/O=Org" gives
    // "OU=Unit/O=Org". For a name without a slash it stays empty.
    size_t slash = signature.signer.find('/');
    if (retCertifier != nullptr && slash != std::string::npos) {
        std::string certifier = signature.signer.substr(slash + 1);
        std::memcpy(retCertifier, certifier.c_str(), certifier.size() + 1);
    }
    return NOERROR;
}

STATUS NSFNoteSeal(NOTEHANDLE handle, WORD recipientCount, const char* const* recipients) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    if (recipientCount == 0 || recipients == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (IsSealed(*note)) {
        return ERR_NOTE_ALREADY_SEALED;
    }
    struct Recipient {
        std::string name;
        keys::Key32 key;
    };
    std::vector<Recipient> wrapped;
    // All keys are fetched before anything is encrypted; a single recipient without one fails the
    // whole call with the note untouched.
    for (WORD i = 0; i < recipientCount; ++i) {
        std::optional<std::string> name = Canonical(recipients[i]);
        if (!name) {
            return ERR_BAD_PARAM;
        }
        keys::Key32 key{};
        if (STATUS status = keys::LookupPublicKey(*name, keys::kEncryptionKeyItem, &key); status != NOERROR) {
            return status;
        }
        wrapped.push_back(Recipient{*name, key});
    }
    ENCRYPTION_KEY noteKey{};
    keys::Key32 ephemeralPrivate{}, ephemeralPublic{};
    // Declared right after the keys they clear, so that each later return, early or not, wipes
    // them.
    WipeOnExit wipeNoteKey(noteKey);
    WipeOnExit wipeEphemeral(ephemeralPrivate);
    if (!keys::RandomBytes(noteKey.Key, sizeof noteKey.Key) ||
        !keys::NewAgreementKey(&ephemeralPrivate, &ephemeralPublic)) {
        return ERR_MEMORY;
    }

    // Everything is prepared first, so that a failure leaves the note as it was.
    std::vector<bool> moves(note->items.size(), false);
    // Keyed by position in the present items, so these values must be put in before any item is
    // taken out.
    std::map<size_t, std::string> fileValues;
    std::map<DWORD, ValueBytes> objects;
    std::vector<notesrt::seal::SealedItem> plain;
    for (size_t i = 0; i < note->items.size(); ++i) {
        const Item& item = note->items[i];
        FILEOBJECT file{};
        // An attachment keeps its item in the note; its stored bytes are encrypted under the note
        // key and its flags then say so.
        if (FileObjectOf(item.Value(), &file) == NOERROR) {
            std::shared_ptr<const std::string> bytes;
            if (STATUS status = RawAttachmentBytes(handle, note->ItemBlock(item), &bytes, &file);
                status != NOERROR) {
                return status;
            }
            auto sealedBytes = std::make_shared<std::string>();
            if (!keys::SealBytes(noteKey.Key, sizeof noteKey.Key, *bytes, sealedBytes.get())) {
                return ERR_MEMORY;
            }
            const DWORD objectId = file.Header.RRV; // a copy: the packed field is not aligned
            objects[objectId] = std::move(sealedBytes);
            file.Flags |= FILEFLAG_SEALED;
            // The rest of the value after the type word and the FILEOBJECT is carried over as it
            // was.
            fileValues[i] =
                FileObjectItemValue(file, std::string_view(item.Value()).substr(sizeof(WORD) + sizeof file));
            continue;
        }
        if (IsEnvelope(item.Name())) {
            continue;
        }
        moves[i] = true;
        plain.push_back(notesrt::seal::SealedItem{item.Name(), item.Flags(), item.Value()});
    }
    // As in signing, the item count must fit a WORD.
    if (plain.size() > MAXWORD) {
        return ERR_BAD_PARAM;
    }
    notesrt::seal::SealFields sealed;
    std::string body = notesrt::seal::FormatSealedItems(plain);
    // The open values now exist once more inside body, so these copies are cleared as soon as it
    // is built.
    for (notesrt::seal::SealedItem& item : plain) {
        keys::Wipe(item.value.data(), item.value.size());
    }
    // The result is kept in a variable so that body is wiped on failure too.
    bool ok = keys::SealBytes(noteKey.Key, sizeof noteKey.Key, body, &sealed.cipher);
    keys::Wipe(body.data(), body.size());
    if (!ok) {
        return ERR_MEMORY;
    }
    sealed.ephemeral = ephemeralPublic;
    // All recipients share one cipher text and one ephemeral public key; only the wrapped note key
    // differs. A further recipient therefore adds a name and a small wrapped key, not a second
    // copy of the items.
    for (const Recipient& recipient : wrapped) {
        keys::Key32 shared{};
        WipeOnExit wipeShared(shared);
        if (!keys::Agree(ephemeralPrivate, recipient.key, &shared)) {
            return ERR_NO_PUBLIC_KEY;
        }
        keys::Key32 wrap = WrapKey(shared, ephemeralPublic, recipient.key);
        WipeOnExit wipeWrap(wrap);
        std::string wrappedKey;
        if (!keys::SealBytes(wrap.data(), wrap.size(),
                             std::string_view(reinterpret_cast<const char*>(noteKey.Key), sizeof noteKey.Key),
                             &wrappedKey)) {
            return ERR_MEMORY;
        }
        sealed.recipients.push_back(notesrt::seal::SealRecipient{recipient.name, std::move(wrappedKey)});
    }

    // The sealed items leave and the seal item comes: the note must have room for it after.
    if (static_cast<size_t>(std::count(moves.begin(), moves.end(), false)) + 1 > Note::kMaxItems) {
        return ERR_NOTE_ITEMS_FULL;
    }
    // From here on nothing returns an error, which is why each check and each encryption comes
    // before this line.
    for (auto& [index, value] : fileValues) {
        note->items[index].SetValue(std::move(value));
    }
    for (auto& [id, bytes] : objects) {
        // Sealed in place: the id stays where it was given, pending or stored with the note.
        auto pending = note->pendingObjects.find(id);
        ObjectHome home = pending != note->pendingObjects.end()
                              ? pending->second.home
                              : ObjectHome{note->objectsDb, note->objectsNote};
        // The encrypted bytes wait as pending under the same id and are written with the note's
        // next update, so the item's reference to the object still holds.
        note->pendingObjects[id] = PendingBytes{MemoryObject(std::move(bytes)), std::move(home)};
    }
    std::vector<Item> kept;
    kept.reserve(note->items.size());
    for (size_t i = 0; i < note->items.size(); ++i) {
        if (!moves[i]) {
            // Moving an item keeps its serial and pool, so BLOCKIDs of the remaining items stay
            // valid.
            kept.push_back(std::move(note->items[i]));
        }
    }
    // Drops the old vector and with it the open items that went into the seal; their value blocks
    // are withdrawn.
    note->items = std::move(kept);
    // Add cannot find the note full here, as the room was checked above.
    note->Add(Item(kSealItem, 0, TypedValue(TYPE_SEALDATA, notesrt::seal::FormatSeal(sealed))));
    return NOERROR;
}

STATUS NSFNoteDecrypt(NOTEHANDLE handle, WORD /*decryptFlags*/, ENCRYPTION_KEY* retKey) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    if (!IsSealed(*note)) {
        return ERR_NOTE_NOT_SEALED;
    }
    // A second call only hands out the key again; opening the seal once more would add every item
    // twice.
    if (note->decrypted) {
        if (retKey != nullptr) {
            *retKey = note->sealKey;
        }
        return NOERROR;
    }
    long index = note->FindName(kSealItem);
    // Sealed by $Seal alone: there is no $SealData item here to take a key from.
    if (index < 0) {
        return ERR_NOTE_NO_KEY;
    }
    keys::Identity identity;
    if (STATUS status = ReadIdentity(nullptr, &identity); status != NOERROR) {
        // An ID file that cannot be used means that this user has no key to the note; other errors
        // pass through unchanged.
        return status == ERR_ID_FILE ? ERR_NOTE_NO_KEY : status;
    }
    // Refers into note->items, which Add below may reallocate, so it is not read after the payload
    // has been parsed into fields.
    const Item& seal = note->items[static_cast<size_t>(index)];
    if (seal.Type() != TYPE_SEALDATA) {
        return ERR_SEAL_DAMAGED;
    }
    notesrt::seal::SealFields fields;
    if (!notesrt::seal::ParseSeal(Payload(seal), &fields)) {
        return ERR_SEAL_DAMAGED;
    }
    const notesrt::seal::SealRecipient* recipient = nullptr;
    for (const notesrt::seal::SealRecipient& r : fields.recipients) {
        // The first entry with the user's name counts, and case does not matter.
        if (recipient == nullptr && NameEquals(r.name, identity.name)) {
            recipient = &r;
        }
    }
    if (recipient == nullptr) {
        return ERR_NOTE_NO_KEY;
    }
    const keys::Key32& ephemeral = fields.ephemeral;
    const std::string& wrappedKey = recipient->wrappedKey;
    const std::string& cipher = fields.cipher;
    keys::Key32 shared{};
    WipeOnExit wipeShared(shared);
    // Agreement works from both sides: the own private key with the ephemeral public one gives the
    // secret the sealer got from the ephemeral private key and the recipient's public one.
    if (!keys::Agree(identity.sealingPrivate, ephemeral, &shared)) {
        return ERR_SEAL_DAMAGED;
    }
    keys::Key32 wrap = WrapKey(shared, ephemeral, identity.sealingPublic);
    WipeOnExit wipeWrap(wrap);
    std::string noteKey, body;
    // The unwrapped key must have exactly the size of an ENCRYPTION_KEY before it is used, since
    // it is copied into one further down.
    if (!keys::OpenBytes(wrap.data(), wrap.size(), wrappedKey, &noteKey) ||
        noteKey.size() != sizeof(ENCRYPTION_KEY) ||
        !keys::OpenBytes(reinterpret_cast<const unsigned char*>(noteKey.data()), noteKey.size(), cipher,
                         &body)) {
        keys::Wipe(noteKey.data(), noteKey.size());
        return ERR_SEAL_DAMAGED;
    }
    std::vector<notesrt::seal::SealedItem> opened;
    bool whole = notesrt::seal::ParseSealedItems(body, &opened);
    keys::Wipe(body.data(), body.size());
    if (!whole) {
        // A failed parse may have filled some entries already, and these hold open text.
        for (notesrt::seal::SealedItem& item : opened) {
            keys::Wipe(item.value.data(), item.value.size());
        }
        keys::Wipe(noteKey.data(), noteKey.size());
        return ERR_SEAL_DAMAGED;
    }
    // Checked for all items at once, so the note gets either all of them or none. The seal item
    // stays, so its place is not counted as free.
    if (!note->HasRoomFor(opened.size())) {
        for (notesrt::seal::SealedItem& item : opened) {
            keys::Wipe(item.value.data(), item.value.size());
        }
        keys::Wipe(noteKey.data(), noteKey.size());
        return ERR_NOTE_ITEMS_FULL;
    }
    for (notesrt::seal::SealedItem& item : opened) {
        // Items are appended, so they follow the envelope and the seal, not their former places.
        // Attachment bytes are not opened here; they stay encrypted under the note key.
        note->Add(Item(std::move(item.name), item.flags, std::move(item.value)));
    }
    // The key stays with the note for later calls, and the local copy is wiped right after.
    std::memcpy(note->sealKey.Key, noteKey.data(), sizeof note->sealKey.Key);
    keys::Wipe(noteKey.data(), noteKey.size());
    note->decrypted = true;
    if (retKey != nullptr) {
        *retKey = note->sealKey;
    }
    return NOERROR;
}

// The name is stored in canonical form, the form in which NSFNoteSeal looks recipients up and
// seals for them.
STATUS SECKFMCreateIDFile(const char* idFile, const char* userName) {
    if (!notesrt::IsInitialised()) {
        return ERR_NOINIT;
    }
    std::optional<std::string> name = Canonical(userName);
    if (!name) {
        return ERR_BAD_PARAM;
    }
    return keys::CreateIdFile(keys::IdFilePath(idFile), *name);
}

STATUS SECKFMGetIDFileName(const char* idFile, char* retUserName) {
    if (retUserName == nullptr) {
        return ERR_BAD_PARAM;
    }
    // Emptied first, so an error leaves the caller an empty string instead of old content.
    retUserName[0] = '\0';
    keys::Identity identity;
    if (STATUS status = ReadIdentity(idFile, &identity); status != NOERROR) {
        return status;
    }
    // The caller's buffer needs MAXUSERNAME + 1 bytes; a longer name is refused, so the copy with
    // its closing zero fits.
    if (identity.name.size() > MAXUSERNAME) {
        return ERR_ID_FILE;
    }
    std::memcpy(retUserName, identity.name.c_str(), identity.name.size() + 1);
    return NOERROR;
}

// Until the public keys are in the Directory, others can neither seal notes for this user nor
// verify the user's signatures, as both look the keys up there.
STATUS SECKFMPublishPublicKeys(const char* idFile) {
    keys::Identity identity;
    if (STATUS status = ReadIdentity(idFile, &identity); status != NOERROR) {
        return status;
    }
    return keys::PublishPublicKeys(identity);
}
