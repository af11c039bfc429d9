// Attachments: stored as objects with their notes, extracted byte for byte to files and through a
// callback, and gone with their item or their note.
#include "notesrt/attach.h"
#include "store_fixture.h"
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using storetest::StoreTest;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

STATUS Gather(const BYTE* bytes, DWORD length, void* context) {
    auto* chunks = static_cast<std::vector<std::string>*>(context);
    chunks->emplace_back(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
}

class AttachTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("files.nsf");
        // Every byte value, and more than one callback chunk.
        for (int i = 0; i < 100000; ++i) {
            content_ += static_cast<char>((i * 31 + i / 256) & 0xFF);
        }
        source_ = DataDir() + "/source.bin";
        WriteFile(source_, content_);
    }

    NOTEHANDLE NewNote() {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        return note;
    }
    NOTEID Save(NOTEHANDLE note) {
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }
    // The n-th $FILE item of the note and its file object.
    BLOCKID FileItem(NOTEHANDLE note, FILEOBJECT* file = nullptr, std::string* name = nullptr, int n = 0) {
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
        char* p = OSLockBlock(char, value) + sizeof(WORD);
        FILEOBJECT f{};
        void* cursor = p;
        ODSReadMemory(&cursor, _FILEOBJECT, &f, 1);
        if (file != nullptr) {
            *file = f;
        }
        if (name != nullptr) {
            *name = std::string(static_cast<char*>(cursor), f.FileNameLength);
        }
        OSUnlockBlock(value);
        return item;
    }
    std::string Extracted(NOTEHANDLE note, BLOCKID item) {
        std::string target = DataDir() + "/out.bin";
        unlink(target.c_str());
        EXPECT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), NOERROR);
        return ReadFile(target);
    }

    DBHANDLE db_ = NULLHANDLE;
    std::string content_;
    std::string source_;
};

TEST_F(AttachTest, AttachedFileIsStoredWithTheNoteAndExtractsByteForByte) {
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "report.doc", HOST_STREAM | COMPRESS_NONE),
              NOERROR);
    EXPECT_EQ(Extracted(note, FileItem(note)), content_) << "an unsaved attachment extracts too";
    NOTEID id = Save(note);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    FILEOBJECT file{};
    std::string name;
    BLOCKID item = FileItem(note, &file, &name);
    EXPECT_EQ(name, "report.doc");
    EXPECT_EQ(WORD{file.Header.ObjectType}, OBJECT_FILE);
    EXPECT_EQ(DWORD{file.FileSize}, content_.size());
    EXPECT_EQ(WORD{file.CompressionType}, COMPRESS_NONE);
    EXPECT_EQ(WORD{file.HostType}, HOST_STREAM);

    EXPECT_EQ(Extracted(note, item), content_);
    std::vector<std::string> chunks;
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
    EXPECT_EQ(NSFDbReadObject(db_, file.Header.RRV, 10, static_cast<DWORD>(content_.size()), &block),
              ERR_BAD_PARAM);
    NSFNoteClose(note);
}

TEST_F(AttachTest, ACallbackStopsTheExtractionWithItsStatus) {
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 0, source_.c_str(), nullptr, 0), NOERROR);
    std::string name;
    BLOCKID item = FileItem(note, nullptr, &name);
    EXPECT_EQ(name, "source.bin") << "without an original name the file's own";
    int calls = 0;
    auto stop = [](const BYTE*, DWORD, void* context) -> STATUS {
        ++*static_cast<int*>(context);
        return 0x331B;
    };
    EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, stop, &calls), 0x331B);
    EXPECT_EQ(calls, 1);
    NSFNoteClose(note);
}

TEST_F(AttachTest, ObjectsGoWithTheirItemAndWithTheirNote) {
    WriteFile(DataDir() + "/second.txt", "second");
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source_.c_str(), "a.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, (DataDir() + "/second.txt").c_str(), "b.txt", 0), NOERROR);
    NOTEID id = Save(note);
    FILEOBJECT first{}, second{};
    FileItem(note, &first);
    FileItem(note, &second, nullptr, 1);
    DWORD size = 0;
    ASSERT_EQ(NSFDbGetObjectSize(db_, first.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);

    ASSERT_EQ(NSFNoteDetachFile(note, FileItem(note)), NOERROR);
    Save(note);
    EXPECT_EQ(NSFDbGetObjectSize(db_, first.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT);
    ASSERT_EQ(NSFDbGetObjectSize(db_, second.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Extracted(note, FileItem(note)), "second");
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db_, second.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr),
              ERR_NO_OBJECT);
}

TEST_F(AttachTest, TheObjectIsStoredOnlyWhenItsNoteIs) {
    NOTEHANDLE first = NewNote();
    NOTEID id = Save(first);
    NSFNoteClose(first);
    NOTEHANDLE mine = NULLHANDLE, theirs = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &mine), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &theirs), NOERROR);
    Save(theirs);

    ASSERT_EQ(NSFNoteAttachFile(mine, "$FILE", 5, source_.c_str(), "a.bin", 0), NOERROR);
    FILEOBJECT file{};
    FileItem(mine, &file);
    DWORD size = 0;
    EXPECT_EQ(NSFNoteUpdate(mine, 0), ERR_CONFLICT);
    EXPECT_EQ(NSFDbGetObjectSize(db_, file.Header.RRV, OBJECT_FILE, &size, nullptr, nullptr), ERR_NO_OBJECT)
        << "a failed update stores no object";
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
    std::string copied(OSLockBlock(char, value), length);
    OSUnlockBlock(value);
    NSFNoteClose(owner);

    NOTEHANDLE other = NewNote();
    ASSERT_EQ(NSFItemAppend(other, 0, "$FILE", 5, TYPE_OBJECT, copied.data() + 2, length - 2), NOERROR);
    Save(other);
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
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(target), content_);

    std::string backslashed = DataDir() + "\\sub.bin";
    ASSERT_EQ(NSFNoteExtractFile(note, item, backslashed.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(DataDir() + "/sub.bin"), content_) << "either separator";

    EXPECT_EQ(NSFNoteExtractFile(note, item, (DataDir() + "/no/such/dir/f").c_str(), nullptr),
              ERR_EXTRACT_TARGET);
    EXPECT_EQ(NSFNoteExtractFile(note, item, DataDir().c_str(), nullptr), ERR_EXTRACT_TARGET)
        << "a directory is not replaced";
    NSFNoteClose(note);
}

TEST_F(AttachTest, BadAttachRequestsChangeNothing) {
    NOTEHANDLE note = NewNote();
    struct Case {
        const char* what;
        const char* path;
        const char* name;
        WORD encoding;
        STATUS expected;
    } cases[] = {
        {"compressed", source_.c_str(), "a", COMPRESS_HUFF, ERR_OBJECT_ENCODING},
        {"missing file", "/no/such/file", "a", 0, ERR_NOT_FOUND_FILE},
        {"a directory", "/tmp", "a", 0, ERR_NOT_FOUND_FILE},
        {"empty name", source_.c_str(), "", 0, ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, c.path, c.name, c.encoding), c.expected) << c.what;
    }
    EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
    BLOCKID text{};
    ASSERT_EQ(NSFItemSetText(note, "Subject", "x", 1), NOERROR);
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &text, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFNoteExtractFile(note, text, (DataDir() + "/t").c_str(), nullptr), ERR_ITEM_VALUE);
    EXPECT_EQ(NSFNoteDetachFile(note, text), ERR_ITEM_VALUE);
    NSFNoteClose(note);
}

} // namespace

namespace {

class SealTest : public storetest::StoreTest {};

TEST_F(SealTest, NotesAreNeitherSignedNorSealedAndHaveNothingToDecrypt) {
    DBHANDLE db = CreateDb("seal.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    BOOL isSigned = TRUE, isSealed = TRUE;
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
    EXPECT_FALSE(isSigned);
    EXPECT_FALSE(isSealed);
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(note, nullptr, &isSealed));
    ENCRYPTION_KEY key{};
    key.Key[0] = 0x5A;
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &key), ERR_NOTE_NOT_SEALED);
    EXPECT_EQ(ERR_NOTE_NOT_SEALED & 0x3FFF, 610);
    EXPECT_EQ(key.Key[0], 0x5A);
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
}

TEST_F(SealTest, AClosedHandleIsNoNote) {
    DBHANDLE db = CreateDb("seal2.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteClose(note), NOERROR);
    BOOL isSealed = TRUE;
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, nullptr, &isSealed));
    EXPECT_FALSE(isSealed);
    EXPECT_NE(NSFNoteDecrypt(note, 0, nullptr), NOERROR);
    EXPECT_NE(NSFNoteDecrypt(note, 0, nullptr), ERR_NOTE_NOT_SEALED);
}

} // namespace
