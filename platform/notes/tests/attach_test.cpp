// Attachments: stored as objects with their notes, extracted byte for byte to files and through a
// callback, and gone with their item or their note.
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "store_fixture.h"
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using storetest::StoreTest;

// A file that cannot be opened reads as empty, so comparing with an empty expectation does not
// prove that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file on
// return. An existing file is overwritten in place and stays the same file.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps each call's bytes as a chunk of its own, so that tests can check the number, size and
// order of chunks. The context must be a vector of strings; NOERROR lets the extraction go on.
STATUS Gather(const BYTE* bytes, DWORD length, void* context) {
    auto* chunks = static_cast<std::vector<std::string>*>(context);
    chunks->emplace_back(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
}

// Base of the attachment tests: a database, a source file and helpers that attach, save, locate
// and extract. Helpers that return a value report with EXPECT, since ASSERT can only be used in
// functions returning void; the test therefore goes on after their failure.
class AttachTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("files.nsf");
        // Every byte value, and more than one callback chunk.
        for (int i = 0; i < 100000; ++i) {
            // 31 is odd, so each run of 256 steps passes through every byte value. Adding i / 256
            // shifts each run by one (i = 0 gives 0, i = 256 gives 1), so neighbouring runs differ
            // and a chunk out of place would show.
            content_ += static_cast<char>((i * 31 + i / 256) & 0xFF);
        }
        source_ = DataDir() + "/source.bin";
        WriteFile(source_, content_);
    }

    // The note exists only in memory until Save; the caller closes it.
    NOTEHANDLE NewNote() {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        return note;
    }
    // The id is read after the update because a new note gets its id there; one that was never
    // stored has id 0.
    NOTEID Save(NOTEHANDLE note) {
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }
    // The n-th $FILE item of the note and its file object.
    BLOCKID FileItem(NOTEHANDLE note, FILEOBJECT* file = nullptr, std::string* name = nullptr, int n = 0) {
        // Walks from one $FILE item to the next: n = 0 is the first, n = 1 the second. When there
        // are too few, the test is marked failed and the null block id returned.
        BLOCKID item{}, value{};
        DWORD length = 0;
        STATUS s = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length);
        for (int i = 0; i < n && s == NOERROR; ++i) {
            s = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &length);
        }
        EXPECT_EQ(s, NOERROR);
        if (s != NOERROR) {
            return NULLBLOCKID;
        }
        // The value begins with a WORD for its data type; the file object starts behind it.
        char* p = OSLockBlock(char, value) + sizeof(WORD);
        FILEOBJECT f{};
        void* cursor = p;
        // Reading moves the cursor past the fixed part, to the file name. The name has no
        // terminator, so FileNameLength bounds it.
        ODSReadMemory(&cursor, _FILEOBJECT, &f, 1);
        if (file != nullptr) {
            *file = f;
        }
        if (name != nullptr) {
            *name = std::string(static_cast<char*>(cursor), f.FileNameLength);
        }
        // From here on the pointers into the block are invalid, which is why the structure and the
        // name were copied first.
        OSUnlockBlock(value);
        return item;
    }
    std::string Extracted(NOTEHANDLE note, BLOCKID item) {
        std::string target = DataDir() + "/out.bin";
        // The target name is reused by each call; without the unlink, a failed extraction could be
        // compared with the output of the one before.
        unlink(target.c_str());
        EXPECT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), NOERROR);
        return ReadFile(target);
    }

    DBHANDLE db_ = NULLHANDLE;
    // What source_ holds after SetUp. Derived fixtures write other bytes to source_, after which
    // the two no longer agree.
    std::string content_;
    std::string source_;
};

TEST_F(AttachTest, AttachedFileIsStoredWithTheNoteAndExtractsByteForByte) {
    NOTEHANDLE note = NewNote();
    // The last argument carries both the host type and the compression kind; they are read back
    // below as two separate fields.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "report.doc", HOST_STREAM | COMPRESS_NONE),
              NOERROR);
    EXPECT_EQ(Extracted(note, FileItem(note)), content_) << "an unsaved attachment extracts too";
    NOTEID id = Save(note);
    // Closed and opened again so that the checks below see the stored note, not what the first
    // handle had in memory.
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    FILEOBJECT file{};
    std::string name;
    BLOCKID item = FileItem(note, &file, &name);
    EXPECT_EQ(name, "report.doc");
    // The braces make a copy of the field: the macro binds its arguments by reference, which a
    // member of a packed structure does not allow.
    EXPECT_EQ(WORD{file.Header.ObjectType}, OBJECT_FILE);
    EXPECT_EQ(DWORD{file.FileSize}, content_.size());
    EXPECT_EQ(WORD{file.CompressionType}, COMPRESS_NONE);
    EXPECT_EQ(WORD{file.HostType}, HOST_STREAM);

    EXPECT_EQ(Extracted(note, item), content_);
    std::vector<std::string> chunks;
    // Joining the chunks in the order of the calls also proves that order.
    ASSERT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Gather, &chunks), NOERROR);
    EXPECT_GT(chunks.size(), 1u);
    std::string joined;
    for (const std::string& c : chunks) {
        joined += c;
    }
    EXPECT_EQ(joined, content_);

    DWORD size = 0;
    ASSERT_EQ(NSFDbGetObjectSize(db_, file.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(size, content_.size());
    MEMHANDLE block = NULLHANDLE;
    ASSERT_EQ(NSFDbReadObject(db_, file.Header.RRV, 10, 20, &block), NOERROR);
    EXPECT_EQ(std::string(OSLock(char, block), 20), content_.substr(10, 20));
    OSUnlock(block);
    OSMemFree(block);
    // Offset 10 plus the full length ends 10 bytes behind the object. Such a range is refused, not
    // shortened.
    EXPECT_EQ(NSFDbReadObject(db_, file.Header.RRV, 10, static_cast<DWORD>(content_.size()), &block),
              ERR_BAD_PARAM);
    NSFNoteClose(note);
}

TEST_F(AttachTest, ACopySavedIntoAnotherDatabaseTakesItsItemsAndAttachmentsAlong) {
    NOTEHANDLE note = NewNote();
    NSFItemSetText(note, "Subject", "original", MAXWORD);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "data.bin", 0), NOERROR);
    NOTEID id = Save(note);
    ASSERT_NE(id, 0u);
    DBHANDLE other = CreateDb("other.nsf");
    // The copy in another database, saved twice, and a second copy of the unsaved note kept in its own.
    for (int round = 0; round < 2; ++round) {
        NOTEHANDLE copy = NULLHANDLE;
        // The copy still belongs to the original's database. The three NSFNoteSetInfo calls below
        // move it: an originator id made by the target, note id 0 as for a note never stored, and
        // the target's handle.
        ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
        ORIGINATORID oid{};
        ASSERT_EQ(NSFDbGenerateOID(other, &oid), NOERROR);
        NOTEID none = 0;
        NSFNoteSetInfo(copy, _NOTE_OID, &oid);
        NSFNoteSetInfo(copy, _NOTE_ID, &none);
        NSFNoteSetInfo(copy, _NOTE_DB, &other);
        NSFItemSetText(copy, "Subject", "copy", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
        // The second update finds the note and its object already stored and must neither report a
        // conflict nor lose the attachment.
        ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
        NOTEID copyId = 0;
        NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
        ASSERT_EQ(NSFNoteClose(copy), NOERROR);
        NOTEHANDLE reopened = NULLHANDLE;
        // Opened from the other database by the id given there, so the values below come from its
        // store.
        ASSERT_EQ(NSFNoteOpen(other, copyId, 0, &reopened), NOERROR);
        char subject[32] = {};
        NSFItemGetText(reopened, "Subject", subject, sizeof subject);
        EXPECT_STREQ(subject, "copy");
        std::string name;
        EXPECT_EQ(Extracted(reopened, FileItem(reopened, nullptr, &name)), content_);
        EXPECT_EQ(name, "data.bin");
        NSFNoteClose(reopened);
    }
    // The original is untouched.
    char subject[32] = {};
    // Read after both rounds: changing and saving the copies must not reach back into the note
    // they were made from.
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "original");
    EXPECT_EQ(Extracted(note, FileItem(note)), content_);
    NSFNoteClose(note);
}

TEST_F(AttachTest, ACallbackStopsTheExtractionWithItsStatus) {
    NOTEHANDLE note = NewNote();
    // A name length of 0 works as well as the counted 5. Without an original name the last part of
    // the path is used, with no directory.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 0, source_.c_str(), nullptr, 0), NOERROR);
    std::string name;
    BLOCKID item = FileItem(note, nullptr, &name);
    EXPECT_EQ(name, "source.bin") << "without an original name the file's own";
    int calls = 0;
    // Without captures the lambda converts to the plain function pointer that the call expects, so
    // the counter travels through the context.
    auto stop = [](const BYTE*, DWORD, void* context) -> STATUS {
        ++*static_cast<int*>(context);
        return 0x331B;
    };
    // The callback's own status comes back unchanged, so a caller can tell its own stop from an
    // error of the runtime.
    EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, stop, &calls), 0x331B);
    // The 100000 bytes need more than one chunk, so a single call proves that the extraction
    // stopped.
    EXPECT_EQ(calls, 1);
    NSFNoteClose(note);
}

TEST_F(AttachTest, ObjectsGoWithTheirItemAndWithTheirNote) {
    WriteFile(DataDir() + "/second.txt", "second");
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "a.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, (DataDir() + "/second.txt").c_str(), "b.txt", 0), NOERROR);
    NOTEID id = Save(note);
    // Both object ids are taken before the detach; afterwards the first item is no longer there to
    // tell its own.
    FILEOBJECT first{}, second{};
    FileItem(note, &first);
    FileItem(note, &second, nullptr, 1);
    DWORD size = 0;
    ASSERT_EQ(NSFDbGetObjectSize(db_, first.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);

    // FileItem gives the first $FILE item, a.bin. Once it is gone, b.txt becomes the first, which
    // is why the later extraction yields "second".
    ASSERT_EQ(NSFNoteDetachFile(note, FileItem(note)), NOERROR);
    Save(note);
    EXPECT_EQ(NSFDbGetObjectSize(db_, first.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT);
    // Removing one attachment must leave the other's object alone.
    ASSERT_EQ(NSFDbGetObjectSize(db_, second.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Extracted(note, FileItem(note)), "second");
    NSFNoteClose(note);

    // Deleted by its id, with no handle open on it: the remaining object has to go with the stored
    // note.
    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db_, second.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr),
              ERR_NO_OBJECT);
}

TEST_F(AttachTest, TheObjectIsStoredOnlyWhenItsNoteIs) {
    NOTEHANDLE first = NewNote();
    NOTEID id = Save(first);
    NSFNoteClose(first);
    NOTEHANDLE mine = NULLHANDLE, theirs = NULLHANDLE;
    // Both handles start from the same stored state. Saving theirs makes mine outdated, and that
    // is what provokes the conflict below.
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &mine), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &theirs), NOERROR);
    Save(theirs);

    ASSERT_EQ(NSFNoteAttachFile(mine, "$FILE", 5, source_.c_str(), "a.bin", 0), NOERROR);
    FILEOBJECT file{};
    // The object id is known from the moment of attaching, though nothing is stored under it yet.
    FileItem(mine, &file);
    DWORD size = 0;
    EXPECT_EQ(NSFNoteUpdate(mine, 0), ERR_CONFLICT);
    EXPECT_EQ(NSFDbGetObjectSize(db_, file.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT)
        << "a failed update stores no object";
    // The forced update passes over the conflict. The attachment survived the failed attempt and
    // is now stored under the same id.
    ASSERT_EQ(NSFNoteUpdate(mine, UPDATE_FORCE), NOERROR);
    ASSERT_EQ(NSFDbGetObjectSize(db_, file.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(size, content_.size());
    NSFNoteClose(mine);
    NSFNoteClose(theirs);
}

TEST_F(AttachTest, AnItemCannotReachTheObjectOfAnotherNote) {
    NOTEHANDLE owner = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(owner, "$FILE", 5, source_.c_str(), "secret.bin", 0), NOERROR);
    Save(owner);
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(owner, "$FILE", 5, &item, nullptr, &value, &length), NOERROR);
    // Copies the raw item value, which includes the id of the owner's object.
    std::string copied(OSLockBlock(char, value), length);
    OSUnlockBlock(value);
    NSFNoteClose(owner);

    NOTEHANDLE other = NewNote();
    // The value starts with its data type, but NSFItemAppend takes the type as an argument, so the
    // first two bytes are left out.
    ASSERT_EQ(NSFItemAppend(other, 0, "$FILE", 5, TYPE_OBJECT, copied.data() + 2, length - 2), NOERROR);
    Save(other);
    // The id is valid in this database, yet the object belongs to another note, so the answer is
    // the same as for no object at all.
    EXPECT_EQ(NSFNoteExtractFile(other, FileItem(other), (DataDir() + "/stolen").c_str(), nullptr),
              ERR_NO_OBJECT);
    NSFNoteClose(other);
}

TEST_F(AttachTest, ExtractionReplacesTheTargetWithoutFollowingALink) {
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "x.bin", 0), NOERROR);
    Save(note);
    BLOCKID item = FileItem(note);

    std::string victim = DataDir() + "/victim.txt";
    WriteFile(victim, "keep me");
    std::string target = DataDir() + "/link.bin";
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    ASSERT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), NOERROR);
    struct stat st;
    // lstat describes the name itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(target), content_);

    std::string backslashed = DataDir() + "\\sub.bin";
    // The backslash counts as a separator: the result is sub.bin inside the data directory, not a
    // file with a backslash in its name.
    ASSERT_EQ(NSFNoteExtractFile(note, item, backslashed.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(DataDir() + "/sub.bin"), content_) << "either separator";

    // A missing directory is not created on the way.
    EXPECT_EQ(NSFNoteExtractFile(note, item, (DataDir() + "/no/such/dir/f").c_str(), nullptr),
              ERR_EXTRACT_TARGET);
    EXPECT_EQ(NSFNoteExtractFile(note, item, DataDir().c_str(), nullptr), ERR_EXTRACT_TARGET)
        << "a directory is not replaced";
    NSFNoteClose(note);
}

TEST_F(AttachTest, BadAttachRequestsChangeNothing) {
    NOTEHANDLE note = NewNote();
    // Each row has one thing wrong, so the status can be laid to it. The compression value is one
    // above COMPRESS_HUFF_LZ1.
    struct Case {
        const char* what;
        const char* path;
        const char* name;
        WORD encoding;
        STATUS expected;
    } cases[] = {
        {"unknown compression", source_.c_str(), "a", COMPRESS_HUFF_LZ1 + 1, ERR_OBJECT_ENCODING},
        {"missing file", "/no/such/file", "a", 0, ERR_NOT_FOUND_FILE},
        {"a directory", "/tmp", "a", 0, ERR_NOT_FOUND_FILE},
        {"empty name", source_.c_str(), "", 0, ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, c.path, c.name, c.encoding), c.expected) << c.what;
    }
    // Checked after all the refusals: none of them may leave an item behind.
    EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
    BLOCKID text{};
    ASSERT_EQ(NSFItemSetText(note, "Subject", "x", 1), NOERROR);
    // Gives a valid item that holds text: extract and detach both look at the item's type before
    // they treat it as a file.
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &text, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFNoteExtractFile(note, text, (DataDir() + "/t").c_str(), nullptr), ERR_ITEM_VALUE);
    EXPECT_EQ(NSFNoteDetachFile(note, text), ERR_ITEM_VALUE);
    NSFNoteClose(note);
}

// Compressed attachments: the object holds the stream, extraction gives the file's bytes back.
class CompressedAttachTest : public AttachTest {
  protected:
    // Returns the object's bytes as stored, without decompressing. The size therefore comes from
    // the object; FileSize would be the length of the original file.
    std::string Stored(NOTEHANDLE note) {
        FILEOBJECT file{};
        FileItem(note, &file);
        DWORD size = 0;
        EXPECT_EQ(NSFDbGetObjectSize(db_, file.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
        MEMHANDLE block = NULLHANDLE;
        // MAXDWORD reads up to the end of the object, whereas a definite length that goes too far
        // is an error.
        EXPECT_EQ(NSFDbReadObject(db_, file.Header.RRV, 0, MAXDWORD, &block), NOERROR);
        std::string bytes(OSLock(char, block), size);
        OSUnlock(block);
        OSMemFree(block);
        return bytes;
    }
    // A saved note whose attachment holds bytes under the kind.
    NOTEHANDLE Attached(const std::string& bytes, WORD kind) {
        // Overwrites source_, so content_ no longer describes the file after this call.
        WriteFile(source_, bytes);
        NOTEHANDLE note = NewNote();
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "f.bin", HOST_STREAM | kind), NOERROR);
        Save(note);
        return note;
    }
    // Gives the attachment's file object another compression kind, its object unchanged.
    void Relabel(NOTEHANDLE note, WORD kind) {
        BLOCKID item{}, value{};
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length), NOERROR);
        // Works on a copy of the whole value, so the file name behind the structure is carried
        // over unchanged.
        std::string bytes(OSLockBlock(char, value), length);
        OSUnlockBlock(value);
        FILEOBJECT file{};
        void* cursor = bytes.data() + sizeof(WORD);
        ODSReadMemory(&cursor, _FILEOBJECT, &file, 1);
        file.CompressionType = kind;
        // Reading moved the cursor on; it is set back so that the changed structure lands where it
        // was read.
        cursor = bytes.data() + sizeof(WORD);
        ODSWriteMemory(&cursor, _FILEOBJECT, &file, 1);
        // The old item goes first, or the note would have two $FILE items and FileItem would still
        // find the old one. Saving only after both steps means that the object is referred to
        // again by then.
        ASSERT_EQ(NSFItemDelete(note, "$FILE", 5), NOERROR);
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$FILE", 5, TYPE_OBJECT, bytes.data() + sizeof(WORD),
                                length - sizeof(WORD)),
                  NOERROR);
        Save(note);
    }
};

TEST_F(CompressedAttachTest, EveryKindGivesTheFileBackByteForByte) {
    std::string random;
    unsigned seed = 7;
    for (int i = 0; i < 70000; ++i) {
        // A fixed seed gives the same bytes on every run. They are taken from bit 16 up, because
        // the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245 + 12345;
        random += static_cast<char>(seed >> 16);
    }
    // The edge cases are no byte, one byte, a single long run, every byte value, data with hardly
    // any redundancy, and a repetition broken at its end.
    const std::string inputs[] = {"", "x", std::string(100000, 'z'), content_, random, "abcabcabcabcabcabd"};
    for (WORD kind : {COMPRESS_HUFF, COMPRESS_LZ1, COMPRESS_HUFF_LZ1}) {
        for (const std::string& input : inputs) {
            NOTEHANDLE note = Attached(input, kind);
            FILEOBJECT file{};
            BLOCKID item = FileItem(note, &file);
            EXPECT_EQ(WORD{file.CompressionType}, kind);
            // FileSize is the length before compression, whatever the length of the stored stream.
            EXPECT_EQ(DWORD{file.FileSize}, input.size());
            EXPECT_EQ(Extracted(note, item), input) << "kind " << kind << ", " << input.size() << " bytes";
            std::vector<std::string> chunks;
            ASSERT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Gather, &chunks), NOERROR);
            std::string joined;
            for (const std::string& c : chunks) {
                joined += c;
            }
            EXPECT_EQ(joined, input);
            std::string stored = Stored(note);
            // Only the long run is sure to shrink. Huffman coding alone needs at least one bit per
            // byte, 100000 / 8 = 12500 bytes, which leaves room below the limit of 25000.
            if (input == inputs[2]) {
                EXPECT_LT(stored.size(), input.size() / 4) << "kind " << kind << " compresses";
            }
            NSFNoteClose(note);
        }
    }
}

TEST_F(CompressedAttachTest, TheHuffmanStreamHasItsChecksumTableAndCodeBits) {
    // "AA": A on bit 1, the end symbol on bit 0, the code bits 1 1 0.
    NOTEHANDLE note = Attached("AA", COMPRESS_HUFF);
    // The sum is 0x41 + 0x41 = 0x82, and the table of 4 bytes is a single pair. The bits 1 1 0,
    // filled up with zeros, make 0xC0. The length 11 must be given, since the literal contains
    // zero bytes.
    EXPECT_EQ(Stored(note), std::string("\x82\0\0\0\x04\0\x41\0\0\x01\xC0", 11));
    NSFNoteClose(note);
    // Every stream starts with the sum of the bytes and a table of an even length.
    note = Attached(content_, COMPRESS_HUFF);
    std::string stored = Stored(note);
    uint32_t sum = 0;
    // Unsigned, because a byte of 0x80 and above would otherwise be subtracted where char is
    // signed.
    for (unsigned char c : content_) {
        sum += c;
    }
    uint32_t head = 0;
    std::memcpy(&head, stored.data(), 4);
    EXPECT_EQ(head, sum);
    WORD table =
        static_cast<WORD>(static_cast<unsigned char>(stored[4]) | static_cast<unsigned char>(stored[5]) << 8);
    // A code tree with 257 leaves has 256 inner nodes. Each is a pair of two-byte entries: 256 * 4
    // = 1024 bytes.
    EXPECT_EQ(table, 2 * 2 * 256)
        << "256 byte values and the end symbol: the pairs of the root and 255 nodes";
    NSFNoteClose(note);
}

TEST_F(CompressedAttachTest, AStreamThatDoesNotDecodeIsAnExtractionError) {
    // The bytes are attached under the stored kind and then relabelled as the claimed one, so the
    // object itself is intact and only its description is wrong.
    struct Case {
        const char* what;
        std::string bytes;
        WORD stored;
        WORD claimed;
    } cases[] = {
        {"plain bytes as Huffman", content_, COMPRESS_NONE, COMPRESS_HUFF},
        {"plain bytes as LZ1", std::string("\x01\xFF\x0F", 3), COMPRESS_NONE, COMPRESS_LZ1},
        {"plain bytes as both", content_, COMPRESS_NONE, COMPRESS_HUFF_LZ1},
        {"an LZ1 stream as Huffman", content_, COMPRESS_LZ1, COMPRESS_HUFF},
        {"a Huffman stream as both", content_, COMPRESS_HUFF, COMPRESS_HUFF_LZ1},
    };
    for (const Case& c : cases) {
        NOTEHANDLE note = Attached(c.bytes, c.stored);
        Relabel(note, c.claimed);
        BLOCKID item = FileItem(note);
        std::string target = DataDir() + "/damaged.bin";
        EXPECT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), ERR_OBJECT_ENCODING) << c.what;
        // The cases share this target name, so a file left by one of them would fail the following
        // ones too.
        EXPECT_NE(access(target.c_str(), F_OK), 0) << c.what << ": nothing is written";
        std::vector<std::string> chunks;
        EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Gather, &chunks), ERR_OBJECT_ENCODING);
        // Not even the part that decodes before the error may reach the callback.
        EXPECT_TRUE(chunks.empty()) << c.what;
        NSFNoteClose(note);
    }
}

TEST_F(AttachTest, AnOleObjectIsAttachedDescribedExtractedAndDeletedByItsName) {
    NOTEHANDLE note = NewNote();
    // All 16 bytes differ, so a swapped or shifted class id would be noticed.
    const BYTE classId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(NSFNoteAttachOLE2Object(note, source_.c_str(), "EXT12345", "A sheet", "Body", classId, 3, 0x40),
              NOERROR);
    NOTEID id = Save(note);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    FILEOBJECT file{};
    std::string name;
    FileItem(note, &file, &name);
    EXPECT_EQ(name, "EXT12345");
    EXPECT_EQ(WORD{file.HostType}, HOST_OLE);
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$OLEOBJINFO", 0, &item, nullptr, &value, &length), NOERROR);
    std::string info(OSLockBlock(char, value), length);
    OSUnlockBlock(value);
    CDOLEOBJ_INFO record{};
    // Behind the type WORD the record may lie at an address that does not suit its fields, so it
    // is copied out and not read through a cast pointer.
    std::memcpy(&record, info.data() + sizeof(WORD), sizeof record);
    EXPECT_EQ(WORD{record.Header.Signature}, SIG_CD_OLEOBJ_INFO);
    EXPECT_EQ(std::memcmp(record.OleObjClass, classId, 16), 0);
    EXPECT_EQ(WORD{record.DisplayFormat}, 3);
    EXPECT_EQ(DWORD{record.Flags}, 0x40u);
    // The three names follow the fixed record directly, with no separators or terminators: 8 + 7 +
    // 4 = 19 characters.
    EXPECT_EQ(info.substr(sizeof(WORD) + sizeof record, 8 + 7 + 4), "EXT12345A sheetBody");

    std::string target = DataDir() + "/ole.bin";
    ASSERT_EQ(NSFNoteExtractOLE2Object(note, "EXT12345", target.c_str(), nullptr, 1, 0), NOERROR);
    EXPECT_EQ(ReadFile(target), content_);
    EXPECT_EQ(NSFNoteExtractOLE2Object(note, "EXT00000", target.c_str(), nullptr, 1, 0), ERR_ITEM_NOT_FOUND);
    // One call removes both items of the object, the file and its description. Either one left
    // alone would point to something that is gone.
    ASSERT_EQ(NSFNoteDeleteOLE2Object(note, "EXT12345"), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
    EXPECT_FALSE(NSFItemIsPresent(note, "$OLEOBJINFO", 11));
    NSFNoteClose(note);
}

// Attachments larger than what an open note keeps in memory: stored from their file and extracted
// from their object a chunk at a time.
class LargeAttachTest : public AttachTest {
  protected:
    void SetUp() override {
        AttachTest::SetUp();
        // 20 MiB is far above what a note keeps in memory, and an exact multiple of the callback's
        // chunk.
        large_.resize(20u << 20);
        unsigned seed = 11;
        for (char& ch : large_) {
            ch = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
        }
        WriteFile(source_, large_);
    }
    // Also works before the save, so tests can ask later whether anything was stored under that
    // id.
    DWORD ObjectId(NOTEHANDLE note) {
        FILEOBJECT file{};
        FileItem(note, &file);
        return file.Header.RRV;
    }
    static std::string Joined(const std::vector<std::string>& chunks) {
        std::string joined;
        for (const std::string& c : chunks) {
            joined += c;
        }
        return joined;
    }
    std::string large_;
};

TEST_F(LargeAttachTest, BytesGoInAndOutExactlyBeforeAndAfterTheSave) {
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "big.bin", COMPRESS_NONE), NOERROR);
    // Compared with == inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings of
    // 20 MiB.
    EXPECT_TRUE(Extracted(note, FileItem(note)) == large_) << "the unsaved attachment, from its file";
    // Gone or replaced by another file of that name, the attached one is still what is stored.
    const std::string replacement = source_ + ".new";
    WriteFile(replacement, "other");
    // The rename puts a new file under the name and leaves the attached one's bytes alone. Writing
    // to source_ directly would change the attached file itself, and then the update is refused.
    ASSERT_EQ(rename(replacement.c_str(), source_.c_str()), 0);
    NOTEID id = Save(note);
    const DWORD objectId = ObjectId(note);
    NSFNoteClose(note);
    unlink(source_.c_str());

    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    BLOCKID item = FileItem(note);
    EXPECT_TRUE(Extracted(note, item) == large_);
    std::vector<std::string> chunks;
    ASSERT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Gather, &chunks), NOERROR);
    // 20 MiB / 32 KiB = 640 with no remainder, so every chunk, the last one included, must be
    // full.
    EXPECT_EQ(chunks.size(), large_.size() / 0x8000);
    EXPECT_TRUE(
        std::all_of(chunks.begin(), chunks.end(), [](const std::string& c) { return c.size() == 0x8000; }));
    EXPECT_TRUE(Joined(chunks) == large_) << "every chunk, in order";

    DWORD size = 0;
    ASSERT_EQ(NSFDbGetObjectSize(db_, objectId, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(size, large_.size());
    // The range starts 17 bytes off a MiB boundary and runs for 5 MiB, so it begins and ends
    // inside a chunk and crosses several boundaries.
    const DWORD offset = (3u << 20) + 17;
    MEMHANDLE block = NULLHANDLE;
    ASSERT_EQ(NSFDbReadObject(db_, objectId, offset, 5u << 20, &block), NOERROR);
    EXPECT_TRUE(std::string(OSLock(char, block), 5u << 20) == large_.substr(offset, 5u << 20));
    OSUnlock(block);
    OSMemFree(block);

    // A copy saved into another database takes the bytes along.
    DBHANDLE other = CreateDb("other.nsf");
    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR); // the copy holds the bytes, not the original's object
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGenerateOID(other, &oid), NOERROR);
    NOTEID none = 0;
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NSFNoteSetInfo(copy, _NOTE_ID, &none);
    NSFNoteSetInfo(copy, _NOTE_DB, &other);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    EXPECT_TRUE(Extracted(copy, FileItem(copy)) == large_);
    NSFNoteClose(copy);
}

// Sizes on either side of the runtime's blocks: what a note keeps in memory (1 MiB), the chunk
// of the object's reads and writes (1 MiB), the callback's chunk (32 KiB) and the database page.
TEST_F(LargeAttachTest, EverySizeAcrossTheBlocksComesBackByteForByte) {
    constexpr size_t kMiB = 1u << 20;
    const size_t sizes[] = {0,        1,    4095,     4096,         4097,     0x8000 - 1,   0x8000 + 1,
                            kMiB - 1, kMiB, kMiB + 1, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 3 * kMiB + 4093};
    for (size_t size : sizes) {
        // Takes the last bytes, so inputs of different sizes begin differently, and data left over
        // from the previous size would not match. For size 0 the start equals the length, which
        // substr allows.
        const std::string input = large_.substr(large_.size() - size);
        WriteFile(source_, input);
        NOTEHANDLE note = NewNote();
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "sized.bin", COMPRESS_NONE), NOERROR)
            << size;
        const NOTEID id = Save(note);
        const DWORD objectId = ObjectId(note);
        NSFNoteClose(note);
        unlink(source_.c_str()); // the stored object, not the file, answers from here on
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR) << size;
        const BLOCKID item = FileItem(note);
        EXPECT_TRUE(Extracted(note, item) == input) << size << " bytes extracted to a file";
        std::vector<std::string> chunks;
        ASSERT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Gather, &chunks), NOERROR) << size;
        EXPECT_TRUE(Joined(chunks) == input) << size << " bytes through the callback";
        DWORD stored = 0;
        ASSERT_EQ(NSFDbGetObjectSize(db_, objectId, OBJECT_FILE, &stored, nullptr, nullptr), NOERROR) << size;
        EXPECT_EQ(stored, size);
        NSFNoteClose(note);
        // Each size starts without the note and object of the one before.
        ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    }
}

TEST_F(LargeAttachTest, AFileChangedBeforeTheSaveIsRefusedAndNothingOfItIsStored) {
    struct Case {
        const char* what;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"cut short", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 10u << 20), 0); }},
        {"rewritten in place",
         [](const std::string& path) {
             // Opened for reading and writing, which keeps the content; output alone would empty
             // the file. Seven bytes change and the size stays, so the length cannot give the
             // change away.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(12345);
             f.write("changed", 7);
         }},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, since the case before has altered the file.
        WriteFile(source_, large_);
        NOTEHANDLE note = NewNote();
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "big.bin", COMPRESS_NONE), NOERROR);
        const DWORD objectId = ObjectId(note);
        usleep(20000); // a later modification time on any file system's clock
        c.change(source_);
        EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_ATTACH_CHANGED) << c.what;
        // Starts as 1, so the 0 below must come from the note itself.
        NOTEID id = 1;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        EXPECT_EQ(id, 0u) << c.what << ": the note is not saved";
        DWORD size = 0;
        EXPECT_EQ(NSFDbGetObjectSize(db_, objectId, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT)
            << c.what;
        // Attached again, it is saved as it now is.
        ASSERT_EQ(NSFNoteDetachFile(note, FileItem(note)), NOERROR);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "big.bin", COMPRESS_NONE), NOERROR);
        Save(note);
        EXPECT_TRUE(Extracted(note, FileItem(note)) == ReadFile(source_)) << c.what;
        NSFNoteClose(note);
    }
}

TEST_F(LargeAttachTest, AWriteFailingHalfwayLeavesNoPartOfTheObject) {
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "big.bin", COMPRESS_NONE), NOERROR);
    const DWORD objectId = ObjectId(note);
    // Files of this process may grow to 8 MB only: the database's journal fails in mid-object.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write that passes the limit
    // fail with an error which the update can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 8u << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The status is kept and checked only after limit and signal are restored; a fatal check in
    // between would leave both in force for the rest of the program.
    const STATUS failed = NSFNoteUpdate(note, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_NE(failed, NOERROR);
    DWORD size = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db_, objectId, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT);
    // The database stays usable, and the note is saved once there is room.
    NOTEID id = Save(note);
    EXPECT_NE(id, 0u);
    // The id given at attaching is still the one used after the failed attempt.
    ASSERT_EQ(NSFDbGetObjectSize(db_, objectId, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(size, large_.size());
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    EXPECT_TRUE(Extracted(note, FileItem(note)) == large_);
    NSFNoteClose(note);
}

} // namespace

namespace {

class SealTest : public storetest::StoreTest {};

TEST_F(SealTest, NotesAreNeitherSignedNorSealedAndHaveNothingToDecrypt) {
    DBHANDLE db = CreateDb("seal.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // Both start as TRUE to show that the call clears them.
    BOOL isSigned = TRUE, isSealed = TRUE;
    // The result says that the handle is a valid note, not that the note is signed or sealed.
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
    EXPECT_FALSE(isSigned);
    EXPECT_FALSE(isSealed);
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, nullptr, &isSealed));
    ENCRYPTION_KEY key{};
    // A mark that must still be there after the refusal.
    key.Key[0] = 0x5A;
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), ERR_NOTE_NOT_SEALED);
    // Compares the number without the two top bits of the status.
    EXPECT_EQ(ERR_NOTE_NOT_SEALED & 0x3FFF, 610);
    EXPECT_EQ(key.Key[0], 0x5A);
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
}

TEST_F(SealTest, SealAndSignatureItemsAreReportedAndNeitherDecryptsNorVerifiesHere) {
    DBHANDLE db = CreateDb("seal3.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // The mere presence of the two items decides the report; their content here is no real seal or
    // signature.
    NSFItemSetText(note, "$Seal", "x", 1);
    NSFItemSetText(note, "$Signature", "y", 1);
    BOOL isSigned = FALSE, isSealed = FALSE;
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
    EXPECT_TRUE(isSigned);
    EXPECT_TRUE(isSealed);
    ENCRYPTION_KEY key{};
    // A sealed note without a usable key has a status of its own, different from that of a note
    // which was never sealed.
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), ERR_NOTE_NO_KEY);
    // Filled beforehand, so that the empty signer below proves the call cleared it.
    char signer[MAXUSERNAME + 1] = "x", certifier[MAXUSERNAME + 1] = "x";
    EXPECT_EQ(NSFNoteVerifySignature(note, nullptr, nullptr, signer, certifier), ERR_SIG_UNVERIFIED);
    EXPECT_STREQ(signer, "");
    // With the item gone, the answer changes from a signature that cannot be verified to no
    // signature at all; the remaining $Seal plays no part.
    NSFItemDelete(note, "$Signature", 0);
    EXPECT_EQ(NSFNoteVerifySignature(note, nullptr, nullptr, signer, certifier), ERR_NOTE_NOT_SIGNED);
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
}

TEST_F(SealTest, AClosedHandleIsNoNote) {
    DBHANDLE db = CreateDb("seal2.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteClose(note), NOERROR);
    BOOL isSealed = TRUE;
    // Here the result is FALSE, and the output is cleared even so, so that a caller who ignores
    // the result does not read an old value.
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, nullptr, &isSealed));
    EXPECT_FALSE(isSealed);
    EXPECT_NE(NSFNoteDecrypt(note, 0, nullptr), NOERROR);
    // A closed handle must not look like an open note that has nothing to decrypt.
    EXPECT_NE(NSFNoteDecrypt(note, 0, nullptr), ERR_NOTE_NOT_SEALED);
}

} // namespace
