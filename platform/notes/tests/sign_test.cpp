// IDs, signatures and seals: ID files kept owner-only, signatures that hold only under the signer's
// key in the Directory, and sealed notes only a recipient's ID opens.
#include "notesrt/attach.h"
#include "notesrt/kfm.h"
#include "store_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using storetest::StoreTest;

// Exercises ID files, note signatures and note sealing through the runtime's own calls, with
// Google Test. Each test gets a fresh instance, a Directory listing one server and two people, a
// mail database and a small attachment. A typical test makes ID files, signs or seals a mail,
// saves and closes it, then reopens it by note ID so that the checks run on what was stored.
// Published keys must be in the Directory before a signature can verify or a note can be sealed to
// a name. NSFNoteSign and NSFNoteDecrypt follow the KeyFilename setting, so tests switch identity
// by changing it between calls.
constexpr const char* kServer = "CN=Srv1/O=Org1";
constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kBob = "CN=Bob Baker/O=Org1";

class SignTest : public StoreTest {
  protected:
    void SetUp() override {
        // Must run first: it creates the instance that DataDir() and CreateDb() depend on.
        StoreTest::SetUp();
        // Gives Alice and Bob Person documents without keys; MakeId later publishes keys into
        // them, so the Directory has to exist before any ID is published.
        names_ = CreateDirectory(kServer, {kAlice, kBob});
        mail_ = CreateDb("mail.nsf");
        attachment_ = DataDir() + "/report.bin";
        // The explicit length is needed because the content starts with a NUL, where a plain C
        // string would end. It counts 3 control bytes, 12 for "report bytes" and a final newline,
        // 16 in all. The temporary stream closes at the end of the statement, so the file is
        // complete before a note attaches it.
        std::ofstream(attachment_, std::ios::binary) << std::string("\0\r\nreport bytes\n", 16);
    }

    // Builds an unsaved memo in mail_ with text items and the attachment; the caller closes it.
    // Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    NOTEHANDLE NewMail() {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(mail_, &note), NOERROR);
        // MAXWORD as the length means the text is NUL-terminated.
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "From", kAlice, MAXWORD);
        NSFItemSetText(note, "Subject", "Quarterly figures", MAXWORD);
        NSFItemSetText(note, "Body", "the figures are attached", MAXWORD);
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, attachment_.c_str(), "report.bin", 0), NOERROR);
        return note;
    }

    // Reads the note ID only after the update, so that it names the stored note Reopen() will look
    // up.
    static NOTEID Save(NOTEHANDLE note) {
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }

    // Opens from mail_ only, so IDs from another database do not belong here. The caller closes
    // the note.
    NOTEHANDLE Reopen(NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(mail_, id, 0, &note), NOERROR);
        return note;
    }

    static STATUS Verify(NOTEHANDLE note, std::string* signer = nullptr, std::string* certifier = nullptr) {
        // Both buffers start as "x" so that an empty result proves the call cleared them, not that
        // it left them alone.
        char name[MAXUSERNAME + 1] = "x", org[MAXUSERNAME + 1] = "x";
        STATUS status = NSFNoteVerifySignature(note, nullptr, nullptr, name, org);
        // The names are handed back whatever the status, which lets callers check that a failed
        // verification reports no signer.
        if (signer != nullptr)
            *signer = name;
        if (certifier != nullptr)
            *certifier = org;
        return status;
    }

    // The attachment's bytes written out with the key (NULL: none), or the status.
    std::string Extract(NOTEHANDLE note, ENCRYPTION_KEY* key, STATUS* status) {
        BLOCKID item{};
        *status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
        // Without a $FILE item there is nothing to extract; the caller sees the lookup's status
        // and an empty string.
        if (*status != NOERROR)
            return {};
        std::string target = DataDir() + "/out.bin";
        // Removes the output of an earlier call; otherwise a failed extraction could return the
        // previous call's bytes and look like a success.
        std::remove(target.c_str());
        *status = NSFNoteExtractFile(note, item, target.c_str(), key);
        std::ostringstream bytes;
        // If no file was written, the stream has nothing to copy and the result is empty, so
        // callers check the status as well.
        bytes << std::ifstream(target, std::ios::binary).rdbuf();
        return bytes.str();
    }

    static std::string Body(NOTEHANDLE note) {
        // Zero-filled so that the result is an empty string if nothing is written to it.
        char text[256] = {};
        NSFItemGetText(note, "Body", text, sizeof text);
        return text;
    }

    // This handle and mail_ come from CreateDb(), so the base class closes them in TearDown().
    DBHANDLE names_ = NULLHANDLE;
    DBHANDLE mail_ = NULLHANDLE;
    std::string attachment_;
};

TEST_F(SignTest, AnIdFileIsItsOwnersAloneAndNeverReplaced) {
    // Created under the abbreviated name on purpose: the name read back below must be the
    // canonical CN=/O= form.
    MakeId("alice.id", "Alice Adams/Org1");
    std::string path = DataDir() + "/alice.id";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat() also returns, leaving the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    char name[MAXUSERNAME + 1] = {};
    EXPECT_EQ(SECKFMGetIDFileName("alice.id", name), NOERROR);
    EXPECT_STREQ(name, kAlice);
    // Uses Bob's name so that an overwritten file would show up as a changed name in the check
    // that follows.
    EXPECT_EQ(SECKFMCreateIDFile("alice.id", kBob), ERR_ID_EXISTS);
    EXPECT_EQ(SECKFMGetIDFileName(path.c_str(), name), NOERROR) << "an absolute path";
    EXPECT_STREQ(name, kAlice) << "the existing ID is kept";

    // Each mode adds a single permission to 0600: group read, read by others, group write. One
    // extra bit is enough for the ID to be refused, for reading its name as well as for signing.
    for (mode_t mode : {0640, 0604, 0620}) {
        chmod(path.c_str(), mode);
        EXPECT_EQ(SECKFMGetIDFileName("alice.id", name), ERR_ID_RIGHTS) << std::oct << mode;
        // The buffer still holds Alice's name on the first pass, so this shows that a refused call
        // clears it.
        EXPECT_STREQ(name, "");
        NOTEHANDLE note = NewMail();
        EXPECT_EQ(NSFNoteSignExt(note, "alice.id"), ERR_ID_RIGHTS) << "nothing signs with an exposed key";
        NSFNoteClose(note);
    }
    chmod(path.c_str(), 0600);
    std::ofstream(DataDir() + "/broken.id") << "TalvexID 1\nName: CN=X/O=Org1\nSigningKey: 00\n";
    // Owner-only rights make sure the refusal below comes from the file's content and not from its
    // permissions.
    chmod((DataDir() + "/broken.id").c_str(), 0600);
    EXPECT_EQ(SECKFMGetIDFileName("broken.id", name), ERR_ID_FILE);
    EXPECT_EQ(SECKFMGetIDFileName("missing.id", name), ERR_ID_FILE);
    EXPECT_EQ(SECKFMPublishPublicKeys("missing.id"), ERR_ID_FILE);
    // Not published by MakeId, because Carol has no Directory document and the helper expects
    // publishing to succeed.
    MakeId("carol.id", "CN=Carol Clark/O=Org1", false);
    EXPECT_EQ(SECKFMPublishPublicKeys("carol.id"), ERR_NOT_FOUND) << "no Directory document of that name";
}

TEST_F(SignTest, TheDirectoryGetsThePublicKeysOnly) {
    MakeId("alice.id", kAlice);
    std::ostringstream id;
    id << std::ifstream(DataDir() + "/alice.id").rdbuf();
    NOTEHANDLE person = NULLHANDLE;
    NOTEID personId = 0;
    {
        DHANDLE table = NULLHANDLE;
        ASSERT_EQ(NSFDbGetModifiedNoteTable(names_, NOTE_CLASS_DOCUMENT, TIMEDATE{}, nullptr, &table),
                  NOERROR);
        // The Directory also holds the server's and Bob's documents, so Alice's is picked out by
        // its FullName.
        for (DWORD noteId : Ids(table)) {
            if (Text(names_, noteId, "FullName") == kAlice)
                personId = noteId;
        }
        IDDestroyTable(table);
    }
    ASSERT_NE(personId, 0u);
    ASSERT_EQ(NSFNoteOpen(names_, personId, 0, &person), NOERROR);
    char signing[80] = {}, sealing[80] = {};
    // The call returns the text length, so this checks for exactly 64 characters; the 80-byte
    // buffers leave room for the terminator.
    EXPECT_EQ(NSFItemGetText(person, "PublicSigningKey", signing, sizeof signing), 64);
    EXPECT_EQ(NSFItemGetText(person, "PublicEncryptionKey", sealing, sizeof sealing), 64);
    NSFNoteClose(person);
    for (const char* label : {"SigningKey: ", "EncryptionKey: "}) {
        size_t at = id.str().find(label);
        ASSERT_NE(at, std::string::npos);
        // Takes the 64 characters after the label. "SigningKey: " is 12 characters long, so the
        // value starts at the label's position plus 12.
        std::string privateKey = id.str().substr(at + std::strlen(label), 64);
        // Each private key is compared with both published items, so one stored under the wrong
        // item would be caught too.
        EXPECT_NE(privateKey, signing);
        EXPECT_NE(privateKey, sealing);
    }
}

TEST_F(SignTest, ASignatureHoldsUnderTheSignersDirectoryKeyUntilASignedItemChanges) {
    MakeId("alice.id", kAlice);
    MakeId("bob.id", kBob);
    // Mallory can sign with a valid ID file but has no Directory document, so there is no key to
    // verify the signature against.
    MakeId("mallory.id", "CN=Mallory/O=Org1", false);
    struct Case {
        const char* what;
        const char* id;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // only on the note they are given.
        void (*change)(NOTEHANDLE);
        STATUS expected;
    };
    const Case cases[] = {
        {"as signed", "alice.id", [](NOTEHANDLE) {}, NOERROR},
        {"an item added afterwards", "alice.id",
         [](NOTEHANDLE n) { NSFItemSetText(n, "$VHX_Stamp", "1", 1); }, NOERROR},
        {"a signed item changed", "alice.id",
         [](NOTEHANDLE n) { NSFItemSetText(n, "Subject", "Quarterly figures!", MAXWORD); },
         ERR_SIG_UNVERIFIED},
        {"a signed item removed", "alice.id", [](NOTEHANDLE n) { NSFItemDelete(n, "Body", 4); },
         ERR_SIG_UNVERIFIED},
        {"a second item of a signed name", "alice.id",
         [](NOTEHANDLE n) { NSFItemAppend(n, 0, "Body", 4, TYPE_TEXT, "more", 4); }, ERR_SIG_UNVERIFIED},
        {"the attachment removed", "alice.id",
         [](NOTEHANDLE n) {
             BLOCKID item{};
             // Detaching takes the item's BLOCKID, which this lookup supplies.
             NSFItemInfo(n, "$FILE", 5, &item, nullptr, nullptr, nullptr);
             NSFNoteDetachFile(n, item);
         },
         ERR_SIG_UNVERIFIED},
        {"an unknown signer", "mallory.id", [](NOTEHANDLE) {}, ERR_SIG_UNVERIFIED},
        {"a signature of another signer's name", "bob.id",
         [](NOTEHANDLE n) {
             // Bob's signature relabelled as Alice's: Alice's key does not hold for it.
             BLOCKID item{}, value{};
             DWORD length = 0;
             // ASSERT inside the lambda leaves only the lambda; the loop still goes on to verify
             // the note.
             ASSERT_EQ(NSFItemInfo(n, "$Signature", 10, &item, nullptr, &value, &length), NOERROR);
             // The copied value starts with a two-byte item type. NSFItemAppend takes the type as
             // a separate argument, which is why the append below skips two bytes.
             std::string bytes(static_cast<const char*>(OSLockBlock(void, value)), length);
             OSUnlockBlock(value);
             std::string from(kBob), to("CN=Alice Adams/O=Org1");
             ASSERT_EQ(from.size(), std::string("CN=Bob Baker/O=Org1").size());
             size_t at = bytes.find(from);
             ASSERT_NE(at, std::string::npos);
             // Cuts off just before the two-byte length that precedes the name. The names differ
             // in length, 19 bytes for Bob and 21 for Alice, so the length is rewritten as 21 and
             // 0, low byte first. The value stays well formed and only the key fails to match.
             std::string forged = bytes.substr(0, at - 2);
             forged += static_cast<char>(to.size());
             forged += '\0';
             forged += to + bytes.substr(at + from.size());
             // Appending does not replace an item of the same name, so the old signature is
             // deleted first.
             NSFItemDelete(n, "$Signature", 10);
             NSFItemAppend(n, 0, "$Signature", 10, TYPE_SIGNATURE, forged.data() + 2,
                           static_cast<DWORD>(forged.size() - 2));
         },
         ERR_SIG_UNVERIFIED},
        {"a signature byte flipped", "alice.id",
         [](NOTEHANDLE n) {
             BLOCKID item{}, value{};
             DWORD length = 0;
             ASSERT_EQ(NSFItemInfo(n, "$Signature", 10, &item, nullptr, &value, &length), NOERROR);
             std::string bytes(static_cast<const char*>(OSLockBlock(void, value)), length);
             OSUnlockBlock(value);
             // Flips one bit of the last byte and keeps the length, so the signature is wrong
             // without being malformed in size.
             bytes.back() ^= 1;
             NSFItemDelete(n, "$Signature", 10);
             NSFItemAppend(n, 0, "$Signature", 10, TYPE_SIGNATURE, bytes.data() + 2,
                           static_cast<DWORD>(bytes.size() - 2));
         },
         ERR_SIG_UNVERIFIED},
        {"a truncated signature", "alice.id",
         [](NOTEHANDLE n) {
             NSFItemDelete(n, "$Signature", 10);
             NSFItemAppend(n, 0, "$Signature", 10, TYPE_SIGNATURE, "\1\5", 2);
         },
         ERR_SIG_UNVERIFIED},
    };
    // Each case gets its own note, signed, stored and reopened before the change. The change stays
    // in memory: Verify() judges the open note, and nothing is saved afterwards.
    for (const Case& c : cases) {
        NOTEHANDLE note = NewMail();
        ASSERT_EQ(NSFNoteSignExt(note, c.id), NOERROR) << c.what;
        NOTEID id = Save(note);
        NSFNoteClose(note);
        note = Reopen(id);
        c.change(note);
        std::string signer, certifier;
        EXPECT_EQ(Verify(note, &signer, &certifier), c.expected) << c.what;
        // A signer and certifier are named only when the signature holds; every failing case must
        // give empty strings.
        EXPECT_EQ(signer, c.expected == NOERROR ? kAlice : "") << c.what;
        EXPECT_EQ(certifier, c.expected == NOERROR ? "O=Org1" : "") << c.what;
        NSFNoteClose(note);
    }
    NOTEHANDLE plain = NewMail();
    EXPECT_EQ(Verify(plain), ERR_NOTE_NOT_SIGNED);
    NSFNoteClose(plain);
}

TEST_F(SignTest, ALargeAttachmentIsSignedFromItsFileAndVerifiedFromItsObject) {
    MakeId("alice.id", kAlice);
    // Above what an open note keeps in memory: digested a chunk at a time from where it lies.
    std::string large(3u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, so equal-sized chunks would look alike. Adding i /
        // 4093 shifts the pattern: byte 0 is 0 while byte 4096 is 1 (28672 + 1, modulo 256). A
        // chunk that is skipped, repeated or out of order therefore changes the content.
        large[i] = static_cast<char>(i * 7 + i / 4093);
    }
    // Has to replace the small file before NewMail() attaches it.
    std::ofstream(attachment_, std::ios::binary | std::ios::trunc) << large;
    NOTEHANDLE note = NewMail();
    ASSERT_EQ(NSFNoteSignExt(note, "alice.id"), NOERROR);
    EXPECT_EQ(Verify(note), NOERROR) << "before the save, from the file";
    NOTEID id = Save(note);
    NSFNoteClose(note);
    note = Reopen(id);
    EXPECT_EQ(Verify(note), NOERROR) << "after it, from the object";
    STATUS status = NOERROR;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 3 MiB strings.
    EXPECT_TRUE(Extract(note, nullptr, &status) == large);
    EXPECT_EQ(status, NOERROR);
    NSFNoteClose(note);
}

TEST_F(SignTest, TheIdInUseSignsAndItsKeyFileIsNamedByNotesIni) {
    NOTEHANDLE note = NewMail();
    EXPECT_EQ(NSFNoteSign(note), ERR_ID_FILE) << "no server.id yet";
    // Also publishes the server's key, without which the signature made next could not be
    // verified.
    MakeId("server.id", kServer);
    ASSERT_EQ(NSFNoteSign(note), NOERROR);
    std::string signer;
    EXPECT_EQ(Verify(note, &signer), NOERROR);
    EXPECT_EQ(signer, kServer);
    OSSetEnvironmentVariable("KeyFilename", "ids/alice.id");
    EXPECT_EQ(NSFNoteSign(note), ERR_ID_FILE) << "a directory that does not exist";
    MakeId("alice.id", kAlice);
    // The setting is read again at the next signing, so the same open note can be signed by
    // another ID straight away.
    OSSetEnvironmentVariable("KeyFilename", "alice.id");
    ASSERT_EQ(NSFNoteSign(note), NOERROR) << "signing again replaces the signature";
    EXPECT_EQ(Verify(note, &signer), NOERROR);
    EXPECT_EQ(signer, kAlice);
    NSFNoteClose(note);
}

TEST_F(SignTest, ASealedNoteOpensOnlyForARecipientAndNeverSavesInClear) {
    MakeId("server.id", kServer);
    // Alice has an ID and a published key, so her failure to decrypt further down can only come
    // from not being a recipient.
    MakeId("alice.id", kAlice);
    MakeId("bob.id", kBob);
    NOTEHANDLE note = NewMail();
    // One recipient is abbreviated and one canonical; both forms must find their Directory entry.
    const char* recipients[] = {"Srv1/Org1", kBob};
    ASSERT_EQ(NSFNoteSeal(note, 2, recipients), NOERROR);
    EXPECT_EQ(NSFNoteSeal(note, 2, recipients), ERR_NOTE_ALREADY_SEALED);
    NOTEID id = Save(note);
    NSFNoteClose(note);

    note = Reopen(id);
    BOOL isSealed = FALSE;
    NSFNoteIsSignedOrSealed(note, nullptr, &isSealed);
    EXPECT_TRUE(isSealed);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4)) << "sealed";
    char subject[64] = {};
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "Quarterly figures") << "the envelope stays in clear";
    STATUS status = NOERROR;
    Extract(note, nullptr, &status);
    EXPECT_EQ(status, ERR_NOTE_NO_KEY);
    ENCRYPTION_KEY wrong{};
    Extract(note, &wrong, &status);
    // A wrong key and a missing key are told apart: no key gives ERR_NOTE_NO_KEY, a key that does
    // not fit gives ERR_SEAL_DAMAGED.
    EXPECT_EQ(status, ERR_SEAL_DAMAGED);
    // The stored object itself holds no clear bytes.
    BLOCKID item{}, value{};
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, nullptr), NOERROR);
    FILEOBJECT file{};
    // Skips the two-byte item type, and copies the structure out because the value need not be
    // aligned for it.
    std::memcpy(&file, static_cast<const char*>(OSLockBlock(void, value)) + 2, sizeof file);
    OSUnlockBlock(value);
    EXPECT_NE(file.Flags & FILEFLAG_SEALED, 0);
    MEMHANDLE raw = NULLHANDLE;
    // Reads the object straight from the database, bypassing the note calls. MAXDWORD from offset
    // 0 asks for all of it.
    ASSERT_EQ(NSFDbReadObject(mail_, file.Header.RRV, 0, MAXDWORD, &raw), NOERROR);
    DWORD size = 0;
    OSMemGetSize(raw, &size);
    // Copied before the memory is unlocked and freed, since the search below needs the bytes.
    std::string stored(static_cast<const char*>(OSLockObject(raw)), size);
    OSUnlockObject(raw);
    OSMemFree(raw);
    EXPECT_EQ(stored.find("report bytes"), std::string::npos);

    ENCRYPTION_KEY key{};
    OSSetEnvironmentVariable("KeyFilename", "alice.id");
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), ERR_NOTE_NO_KEY) << "Alice is no recipient";
    OSSetEnvironmentVariable("KeyFilename", "nobody.id");
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), ERR_NOTE_NO_KEY) << "no ID file";
    OSSetEnvironmentVariable("KeyFilename", "");
    ASSERT_EQ(NSFNoteDecrypt(note, 0, &key), NOERROR) << "the server's ID";
    // Decrypting puts the body back into the open note, but the attachment still needs the
    // returned key to be extracted.
    EXPECT_EQ(Body(note), "the figures are attached");
    EXPECT_EQ(Extract(note, &key, &status), std::string("\0\r\nreport bytes\n", 16));
    EXPECT_EQ(status, NOERROR);
    // A decrypted note refuses to be saved, which keeps its clear items out of the database.
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_NOTE_DECRYPTED);
    NSFNoteClose(note);

    note = Reopen(id);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4)) << "nothing was stored in clear";
    OSSetEnvironmentVariable("KeyFilename", "bob.id");
    ENCRYPTION_KEY bobs{};
    ASSERT_EQ(NSFNoteDecrypt(note, 0, &bobs), NOERROR) << "the second recipient";
    // Every recipient recovers the same note key; key still holds the one obtained with the
    // server's ID.
    EXPECT_EQ(std::memcmp(bobs.Key, key.Key, sizeof key.Key), 0);
    NSFNoteClose(note);
}

TEST_F(SignTest, ACopyStaysSealedAndSealingFailsWholeForARecipientWithoutAKey) {
    MakeId("server.id", kServer);
    // Alice has a Directory document but no published key, so the name is found and only the key
    // is lacking.
    MakeId("alice.id", kAlice, false);
    NOTEHANDLE note = NewMail();
    // The recipient with a key comes first, so the failure arises after a usable one, and the note
    // must still be left untouched.
    const char* withoutKey[] = {kServer, kAlice};
    EXPECT_EQ(NSFNoteSeal(note, 2, withoutKey), ERR_NO_PUBLIC_KEY);
    EXPECT_EQ(Body(note), "the figures are attached") << "left as it was";
    const char* server[] = {kServer};
    // Succeeds on the same note, so the failed attempt did not mark it as sealed.
    ASSERT_EQ(NSFNoteSeal(note, 1, server), NOERROR);
    Save(note);

    DBHANDLE quarantine = CreateDb("quar.nsf");
    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGenerateOID(quarantine, &oid), NOERROR);
    // A note ID of 0, with the new database and an OID generated there, makes the update store the
    // copy as a new note in the quarantine database.
    NOTEID none = 0;
    NSFNoteSetInfo(copy, _NOTE_DB, &quarantine);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NSFNoteSetInfo(copy, _NOTE_ID, &none);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NOTEID copyId = 0;
    NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
    NSFNoteClose(copy);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(quarantine, copyId, 0, &copy), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(copy, "Body", 4));
    STATUS status = NOERROR;
    Extract(copy, nullptr, &status);
    EXPECT_EQ(status, ERR_NOTE_NO_KEY);
    ENCRYPTION_KEY key{};
    // KeyFilename is not set in this test, so server.id is the ID in use, and the server is the
    // sole recipient.
    ASSERT_EQ(NSFNoteDecrypt(copy, 0, &key), NOERROR);
    EXPECT_EQ(Extract(copy, &key, &status), std::string("\0\r\nreport bytes\n", 16));
    NSFNoteClose(copy);

    // A damaged seal decrypts to nothing.
    ASSERT_EQ(NSFNoteOpen(quarantine, copyId, 0, &copy), NOERROR);
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(copy, "$SealData", 9, &item, nullptr, &value, &length), NOERROR);
    std::string bytes(static_cast<const char*>(OSLockBlock(void, value)), length);
    OSUnlockBlock(value);
    NSFItemDelete(copy, "$SealData", 9);
    // The cuts count the two-byte type, so the payloads keep 38 bytes and 1 byte in the last two
    // cases. The first case keeps the full length and only has a bit changed.
    for (size_t cut : {bytes.size() - 1, size_t(40), size_t(3)}) {
        std::string damaged = bytes.substr(2, cut - 2);
        // The cut dropped the final byte. This flips a bit in the byte before it and puts the
        // final one back, so the damage is not a matter of length.
        if (cut == bytes.size() - 1)
            damaged.back() ^= 0x40, damaged += bytes.back();
        NSFItemAppend(copy, 0, "$SealData", 9, TYPE_SEALDATA, damaged.data(),
                      static_cast<DWORD>(damaged.size()));
        EXPECT_EQ(NSFNoteDecrypt(copy, 0, &key), ERR_SEAL_DAMAGED) << cut;
        EXPECT_FALSE(NSFItemIsPresent(copy, "Body", 4));
        // Removed again so that the next round has only its own damaged seal to read.
        NSFItemDelete(copy, "$SealData", 9);
    }
    NSFNoteClose(copy);
}

TEST_F(SignTest, ASealedNoteSignedAfterSealingVerifiesWithoutItsKey) {
    MakeId("server.id", kServer);
    MakeId("alice.id", kAlice);
    NOTEHANDLE note = NewMail();
    const char* server[] = {kServer};
    ASSERT_EQ(NSFNoteSeal(note, 1, server), NOERROR);
    // Signed after sealing, so the signature covers the items as sealing left them, and checking
    // it needs only the signer's Directory key.
    ASSERT_EQ(NSFNoteSignExt(note, "alice.id"), NOERROR);
    NOTEID id = Save(note);
    NSFNoteClose(note);
    OSSetEnvironmentVariable("KeyFilename", "alice.id");
    note = Reopen(id);
    std::string signer;
    EXPECT_EQ(Verify(note, &signer), NOERROR) << "Alice cannot decrypt, the signature still holds";
    EXPECT_EQ(signer, kAlice);
    NSFNoteClose(note);
}

TEST_F(SignTest, ASavedNoteReadOnceIsSealedInPlaceAndItsAttachmentIsNoLongerInClear) {
    MakeId("server.id", kServer);
    NOTEHANDLE note = NewMail();
    NOTEID id = Save(note);
    NSFNoteClose(note);
    note = Reopen(id);
    STATUS status = NOERROR;
    ASSERT_EQ(Extract(note, nullptr, &status), std::string("\0\r\nreport bytes\n", 16))
        << "read before sealing";
    // Two reads through this handle come before the sealing, so anything the open note kept from
    // them would show in the extraction after the update.
    ASSERT_EQ(Extract(note, nullptr, &status), std::string("\0\r\nreport bytes\n", 16)) << "and again";
    const char* server[] = {kServer};
    ASSERT_EQ(NSFNoteSeal(note, 1, server), NOERROR);
    // Accepted because the note is sealed, not decrypted; the same note ID now holds the sealed
    // form.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    Extract(note, nullptr, &status);
    EXPECT_EQ(status, ERR_NOTE_NO_KEY) << "the same open note";
    ENCRYPTION_KEY key{};
    ASSERT_EQ(NSFNoteDecrypt(note, 0, &key), NOERROR);
    EXPECT_EQ(Extract(note, &key, &status), std::string("\0\r\nreport bytes\n", 16));
    NSFNoteClose(note);
    note = Reopen(id);
    // Checks the stored note as well, apart from any state held by the handle that did the
    // sealing.
    Extract(note, nullptr, &status);
    EXPECT_EQ(status, ERR_NOTE_NO_KEY);
    NSFNoteClose(note);
}

} // namespace
