// Notes saved somewhere else than where they were read (into another database, as the router
// delivers, or as a new note of their own database) take their objects along, and the note they were
// read from keeps its own.
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "store_fixture.h"
#include "testsupport/attachments.h"
#include <fstream>

namespace {

using storetest::StoreTest;
using testsupport::AttachedFiles;
using testsupport::Attachments;
using testsupport::PatternBytes;
using testsupport::SameFiles;

constexpr const char* kServer = "CN=Srv1/O=Org1";

// What a note is given and how it is moved.
struct Kind {
    const char* what;
    size_t size;
    // Applies to files only; Attached does not pass it on for an OLE object.
    WORD encoding;
    bool sealed;
    bool ole;
};
// The other tests take kKinds[0] as their plain file, so that row must stay first. The last size,
// 20u << 20, is 20971520 bytes.
const Kind kKinds[] = {
    {"plain", 100000, COMPRESS_NONE, false, false},
    {"LZ1", 100000, COMPRESS_LZ1, false, false},
    {"Huffman", 100000, COMPRESS_HUFF, false, false},
    {"Huffman and LZ1", 100000, COMPRESS_HUFF_LZ1, false, false},
    {"sealed", 70000, COMPRESS_NONE, true, false},
    {"OLE object", 50000, COMPRESS_NONE, false, true},
    {"large", 20u << 20, COMPRESS_NONE, false, false},
};

// UnsavedIntoAnother is the one way without a stored original, so the checks on the source note
// are skipped for it.
enum class Way { OpenedIntoAnother, UnsavedIntoAnother, AsNewNoteHere, AsNewNoteThroughAnotherHandle };
struct Move {
    const char* what;
    Way way;
};
const Move kMoves[] = {
    {"opened, into another database", Way::OpenedIntoAnother},
    {"never saved, into another database", Way::UnsavedIntoAnother},
    {"as a new note of its database", Way::AsNewNoteHere},
    {"as a new note, through another handle", Way::AsNewNoteThroughAnotherHandle},
};

class NoteMoveTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Sealed notes are addressed to kServer and opened again under its ID, so its directory
        // and ID are made before any test runs.
        CreateDirectory(kServer, {});
        MakeId("server.id", kServer);
        source_ = CreateDb("mail.box");
        target_ = CreateDb("mail/alice.nsf");
    }

    // A new note of db with the file attached as the kind says; sealed ones to the server.
    NOTEHANDLE Attached(DBHANDLE db, const Kind& kind, const std::string& name, const std::string& bytes) {
        const std::string path = DataDir() + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before it is attached.
        std::ofstream(path, std::ios::binary) << bytes;
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Subject", kind.what, MAXWORD);
        if (kind.ole) {
            EXPECT_EQ(
                NSFNoteAttachOLE2Object(note, path.c_str(), name.c_str(), "A sheet", "Body", nullptr, 3, 0),
                NOERROR);
        } else {
            EXPECT_EQ(
                NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), HOST_STREAM | kind.encoding),
                NOERROR);
        }
        // Sealing comes last, so that the attachment is already in the note when it is sealed.
        if (kind.sealed) {
            const char* recipients[] = {kServer};
            EXPECT_EQ(NSFNoteSeal(note, 1, recipients), NOERROR);
        }
        return note;
    }

    // Gives 0 for a note that was never saved.
    static NOTEID IdOf(NOTEHANDLE note) {
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }

    // Saves the note where the move puts it; its note id there.
    NOTEID MoveAndSave(NOTEHANDLE note, Way way) {
        // The last way opens mail.box a second time: a different handle from source_, but the same
        // database.
        DBHANDLE db = way == Way::OpenedIntoAnother || way == Way::UnsavedIntoAnother ? target_
                      : way == Way::AsNewNoteHere                                     ? source_
                                                                                      : OpenDb("mail.box");
        // Within its own database the note needs a new OID. With the old one, a save without a
        // note id would find the original by its UNID and write over it. A note going to another
        // database keeps its OID.
        if (db == source_ || way == Way::AsNewNoteThroughAnotherHandle) {
            ORIGINATORID oid{};
            EXPECT_EQ(NSFDbGenerateOID(db, &oid), NOERROR);
            NSFNoteSetInfo(note, _NOTE_OID, &oid);
        }
        const NOTEID none = 0;
        // Both calls take the address of the value. With the id cleared, the save goes by the
        // database and OID now set, not by the note's old place.
        NSFNoteSetInfo(note, _NOTE_DB, &db);
        NSFNoteSetInfo(note, _NOTE_ID, &none);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        return IdOf(note);
    }

    // The attachments of the note id in db, a sealed note's opened with the server's ID.
    static AttachedFiles Read(DBHANDLE db, NOTEID id, const Kind& kind) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
            // A note that can't be opened is returned as a file with a telling name, so the
            // comparison fails with a readable reason.
            return {{"<note does not open>", ""}};
        }
        ENCRYPTION_KEY key{};
        // Decrypting fills in the key that Attachments needs to read a sealed note's files.
        if (kind.sealed) {
            EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), NOERROR);
        }
        AttachedFiles files = Attachments(note, kind.sealed ? &key : nullptr);
        NSFNoteClose(note);
        return files;
    }

    DBHANDLE source_ = NULLHANDLE;
    DBHANDLE target_ = NULLHANDLE;
};

TEST_F(NoteMoveTest, EveryKindOfObjectGoesAlongAndTheNoteItWasReadFromKeepsItsOwn) {
    for (const Kind& kind : kKinds) {
        // Runs 7 kinds by 4 moves, 28 rounds; the trace names the pair in which a check failed.
        for (const Move& move : kMoves) {
            SCOPED_TRACE(std::string(kind.what) + ", " + move.what);
            const std::string bytes = PatternBytes(kind.size);
            const AttachedFiles sent{{"sent.bin", bytes}};
            NOTEHANDLE note = Attached(source_, kind, "sent.bin", bytes);
            NOTEID original = 0;
            // Saved, closed and opened again, the note refers to objects in the store rather than
            // to what the attaching handle still holds.
            if (move.way != Way::UnsavedIntoAnother) {
                ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
                original = IdOf(note);
                NSFNoteClose(note);
                ASSERT_EQ(NSFNoteOpen(source_, original, 0, &note), NOERROR);
            }
            const NOTEID moved = MoveAndSave(note, move.way);
            ASSERT_NE(moved, 0u);
            // Sealed notes are left out here because no key is at hand; Read decrypts them below.
            if (!kind.sealed) {
                EXPECT_TRUE(SameFiles(Attachments(note), sent)) << "the open note, once saved";
            }
            NSFNoteClose(note);

            // A note saved through the extra handle is looked up through source_, as both handles
            // lead to one database.
            DBHANDLE db =
                move.way == Way::OpenedIntoAnother || move.way == Way::UnsavedIntoAnother ? target_ : source_;
            EXPECT_TRUE(SameFiles(Read(db, moved, kind), sent)) << "where it was saved";
            if (original != 0) {
                EXPECT_TRUE(SameFiles(Read(source_, original, kind), sent)) << "where it was read";
                // Delivered, the router deletes the mailbox's note: the copy's objects are its own.
                ASSERT_EQ(NSFNoteDelete(source_, original, 0), NOERROR);
                EXPECT_TRUE(SameFiles(Read(db, moved, kind), sent))
                    << "once the note it was read from is gone";
            }
            // With the original gone too, each round leaves neither of its notes to the next.
            ASSERT_EQ(NSFNoteDelete(db, moved, 0), NOERROR);
        }
    }
}

TEST_F(NoteMoveTest, AFileAttachedAfterTheMoveIsNoneOfTheObjectsItBrings) {
    // Both databases are new: the id the target gives first is the id the note brings.
    const std::string first = PatternBytes(3000), second = PatternBytes(4000);
    NOTEHANDLE note = Attached(source_, kKinds[0], "first.bin", first);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const NOTEID original = IdOf(note);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(source_, original, 0, &note), NOERROR);
    const NOTEID none = 0;
    NSFNoteSetInfo(note, _NOTE_DB, &target_);
    NSFNoteSetInfo(note, _NOTE_ID, &none);
    const std::string path = DataDir() + "/second.bin";
    std::ofstream(path, std::ios::binary) << second;
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "second.bin", 0), NOERROR);
    const AttachedFiles both{{"first.bin", first}, {"second.bin", second}};
    // At this point the first file's object is still in the source, while the second was attached
    // with the target set. Each must be read with its own bytes, and their lengths, 3000 and 4000,
    // would give away a mix-up.
    EXPECT_TRUE(SameFiles(Attachments(note), both)) << "before the save";
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const NOTEID moved = IdOf(note);
    NSFNoteClose(note);
    EXPECT_TRUE(SameFiles(Attachments(target_, moved), both));
    // The file attached after the move must not turn up in the source note.
    EXPECT_TRUE(SameFiles(Attachments(source_, original), (AttachedFiles{{"first.bin", first}})));
}

TEST_F(NoteMoveTest, ANoteChangedSinceItWasReadIsAConflictAndNothingIsSaved) {
    NOTEHANDLE note = Attached(source_, kKinds[0], "old.bin", PatternBytes(5000));
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const NOTEID original = IdOf(note);
    NSFNoteClose(note);
    // Both handles are opened before either saves, so the writer's save makes what the reader
    // holds out of date.
    NOTEHANDLE reader = NULLHANDLE, writer = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(source_, original, 0, &reader), NOERROR);
    ASSERT_EQ(NSFNoteOpen(source_, original, 0, &writer), NOERROR);
    // Another saver replaces the attachment (a scanner cleaning it) while the reader moves the note.
    BLOCKID item{};
    // Detaching takes the item's block id, so the item is looked up by name first; 5 is the length
    // of "$FILE".
    ASSERT_EQ(NSFItemInfo(writer, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFNoteDetachFile(writer, item), NOERROR);
    const std::string path = DataDir() + "/new.bin";
    std::ofstream(path, std::ios::binary) << "cleaned";
    ASSERT_EQ(NSFNoteAttachFile(writer, "$FILE", 5, path.c_str(), "new.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(writer, 0), NOERROR);
    NSFNoteClose(writer);

    const NOTEID none = 0;
    NSFNoteSetInfo(reader, _NOTE_DB, &target_);
    NSFNoteSetInfo(reader, _NOTE_ID, &none);
    // The object the reader's item refers to has been replaced in the source, so the save must
    // fail as a whole, even though the target never held this note.
    EXPECT_EQ(NSFNoteUpdate(reader, 0), ERR_CONFLICT) << "not saved without its attachment";
    NSFNoteClose(reader);
    DHANDLE table = NULLHANDLE;
    // An empty TIMEDATE as the start asks for every note. The status for none proves that the
    // refused save left nothing behind in the target.
    EXPECT_EQ(NSFDbGetModifiedNoteTable(target_, NOTE_CLASS_ALL, TIMEDATE{}, nullptr, &table),
              ERR_NO_MODIFIED_NOTES);
}

} // namespace
