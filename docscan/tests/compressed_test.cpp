// Compressed attachments on the memory road: Huffman objects decoded in memory, LZ1 ones only through
// the task's extraction, and every other case on disk, where the runtime undoes the compression.
#include <filesystem>
#include <regex>
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

// Each test stores an attachment under a chosen compression kind, lets Decide choose between
// memory and disk, and compares the bytes that come out with the plain bytes that went in. The two
// helpers below prepare the input: Content makes the bytes and Relabel makes a file item disagree
// with its object.
class CompressedTest : public ScanSessionTest {
  protected:
    // Bytes with the test file that compress well enough for a table below their size.
    static std::string Content(size_t size) {
        // The bytes are a long run of 'a' with every seventh one changed: index 0 gives 'b', 7
        // gives 'd' (7 % 5 = 2), 14 gives 'f'. So few distinct values make short codes.
        std::string bytes(size, 'a');
        for (size_t i = 0; i < size; i += 7)
            bytes[i] = static_cast<char>('b' + i % 5);
        // Replaces as many bytes as it inserts, so the length stays at size. That holds only while
        // size is at least 100 plus the test file's length; a smaller size would make the string
        // grow, and one below 100 would throw.
        bytes.replace(100, scantest::TestFile().size(), scantest::TestFile());
        return bytes;
    }
    // Gives the saved attachment's file object another compression kind, its object unchanged.
    void Relabel(NOTEID id, WORD kind) {
        // The ASSERT macros return from this helper alone, not from the test that calls it, so a
        // failure here is recorded while the test body runs on.
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
        BLOCKID item{}, value{};
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length), NOERROR);
        // The copy is taken before the unlock because the item is deleted further down. It holds
        // the whole value: the type word, the FILEOBJECT and whatever follows it, such as the file
        // name.
        std::string bytes(OSLockBlock(char, value), length);
        OSUnlockBlock(value);
        FILEOBJECT file{};
        void* cursor = bytes.data() + sizeof(WORD);
        ODSReadMemory(&cursor, _FILEOBJECT, &file, 1);
        file.CompressionType = kind;
        // ODSReadMemory moved the cursor past the structure, so it is set back to just behind the
        // type word. Without this the changed structure would overwrite the bytes that follow it.
        cursor = bytes.data() + sizeof(WORD);
        ODSWriteMemory(&cursor, _FILEOBJECT, &file, 1);
        ASSERT_EQ(NSFItemDelete(note, "$FILE", 5), NOERROR);
        // NSFItemAppend takes the type as an argument of its own, so the value is passed without
        // its leading type word and the length shrinks by the same two bytes.
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$FILE", 5, TYPE_OBJECT, bytes.data() + sizeof(WORD),
                                length - sizeof(WORD)),
                  NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    bool ScanDirEmpty() { return std::filesystem::is_empty(scanDir_); }
};

// Runs 4 kinds, with and without the callback, at 2 sizes: 16 rows. The limit is set to 1 K, so
// 1024 bytes still fit and 1025 do not.
TEST_F(CompressedTest, EachKindTakesItsRoadAndTheEngineReadsTheFileBytes) {
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_MEMSCANFILE_K"), CVH_UT_String("1"));
    for (WORD kind : {COMPRESS_NONE, COMPRESS_HUFF, COMPRESS_LZ1, COMPRESS_HUFF_LZ1}) {
        for (bool callback : {false, true}) {
            for (size_t size : {size_t(1024), size_t(1025)}) {
                std::string bytes = Content(size);
                // Host type and compression kind share one word. The last test of the file reads
                // them back as two separate fields.
                NOTEID id = MakeNote("a.doc", bytes, static_cast<WORD>(HOST_STREAM | kind));
                Config config{};
                Script script;
                script.steps = {ReadAll()};
                auto& s = Start(config, &script, id, 1, callback ? NSFNoteExtractWithCallback : nullptr);
                CVH_UT_Item* attachment = OpenAttachment(id);
                CVH_NS_ScanData object;
                object.m_strObjectName = "a.doc";
                WORD status = 0;
                std::string row = "kind " + std::to_string(kind) + (callback ? " with" : " without") +
                                  " the callback, " + std::to_string(size) + " bytes";
                ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1) << row;
                // The comparison relies on COMPRESS_NONE and COMPRESS_HUFF having the lowest
                // values. An LZ1 file of 1024 bytes goes to memory with the callback and to disk
                // without it; at 1025 bytes each kind goes to disk.
                bool memory = size <= 1024 && (callback || kind <= COMPRESS_HUFF);
                EXPECT_EQ(object.m_bMemoryObject, memory ? 1u : 0u) << row;
                EXPECT_EQ(s.ScanOneFile(object, attachment), 0) << row;
                EXPECT_EQ(script.read, bytes) << row;
                // Holds for both roads: a file written for the disk road must be gone once
                // ScanOneFile has returned.
                EXPECT_TRUE(ScanDirEmpty()) << row;
                // Start is called again in the next round, so the session is deleted here, and the
                // pointer is cleared so that the fixture does not keep the address of a deleted
                // session.
                CVH_NS_ScanSession::DeleteScanSession(session_);
                session_ = nullptr;
            }
        }
    }
}

TEST_F(CompressedTest, ADamagedHuffmanStreamGoesToDiskAndIsNotScanned) {
    std::string logFile = instance_->dataDir() + "/decompression.log";
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DEBUG_LOG_DECOMPRESSION_ERRORS"),
                                        CVH_UT_String(logFile.c_str()));
    NOTEID id = MakeNote("bad.doc", Content(4000));
    // The object keeps the bytes MakeNote stored without being asked for Huffman, while the item
    // now claims Huffman, so decoding has to fail.
    Relabel(id, COMPRESS_HUFF);
    Config config{};
    Script script;
    script.steps = {ReadAll()};
    auto& s = Start(config, &script, id);
    CVH_UT_Item* attachment = OpenAttachment(id);
    CVH_NS_ScanData object;
    object.m_strObjectName = "bad.doc";
    WORD status = 0;
    // The failure shows in four places at once: the return value 0, a status other than zero, the
    // memory flag left off and the reason for not scanning.
    EXPECT_EQ(s.Decide(object, attachment, "doc", &status), 0);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(object.m_bMemoryObject);
    EXPECT_EQ(object.m_dwNotScannedReason, DWORD{VH_NOTSCANNED_UNSCANNABLE});
    EXPECT_TRUE(script.read.empty()) << "the engine never sees wrong bytes";
    EXPECT_TRUE(ScanDirEmpty());
    std::ifstream in(logFile);
    std::string line;
    // Also fails when the log file was not created, since a stream that did not open yields no
    // line.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Decompression Error [0-9]+, file - bad\.doc)"))) << line;
}

TEST_F(CompressedTest, TheDebugDumpHoldsTheDecodedBytes) {
    std::string dumpDir = instance_->dataDir() + "/dump";
    // The directory is made first; the iterator below would throw on a missing one instead of
    // reporting zero dumps.
    std::filesystem::create_directory(dumpDir);
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DEBUG_MEM_FILE_LOCATION"),
                                        CVH_UT_String(dumpDir.c_str()));
    std::string bytes = Content(3000);
    NOTEID id = MakeNote("d.doc", bytes, COMPRESS_HUFF);
    Config config{};
    Script script;
    // The script has no steps because nothing is scanned: Decide followed by the release of the
    // object is enough to leave one dump.
    auto& s = Start(config, &script, id);
    CVH_UT_Item* attachment = OpenAttachment(id);
    CVH_NS_ScanData object;
    object.m_strObjectName = "d.doc";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
    EXPECT_TRUE(object.m_bMemoryObject);
    s.EngineIO().Release(object);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(dumpDir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        dumps.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0], bytes);
}

TEST_F(CompressedTest, ACleanedAttachmentIsReattachedWithItsHostTypeAndCompression) {
    for (WORD kind : {COMPRESS_HUFF, COMPRESS_HUFF_LZ1}) {
        std::string bytes = Content(2000);
        NOTEID id = MakeNote("Report.doc", bytes, static_cast<WORD>(HOST_STREAM | kind));
        Config config{{"AttachScanAction", "C"}};
        Script script;
        // The scripted engine overwrites four bytes at offset 4 and cuts the file at 8, so 2000
        // bytes become "baaatail": the first four of Content, then the new text.
        script.steps = {Found("V1"), WriteAt(4, "tail"), Cut(8), Repaired("V1")};
        auto& s = Start(config, &script, id);
        CVH_UT_Item* attachment = OpenAttachment(id);
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = "Report.doc";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
        EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
        EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_CLEANED);
        // The cleaning changed the open note, so it is saved and then opened through a second
        // handle. The checks below therefore read what the database holds, not what the first
        // handle has in memory.
        ASSERT_EQ(NSFNoteUpdate(attachment->m_hNote, 0), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
        BLOCKID item{}, value{};
        ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, nullptr), NOERROR);
        FILEOBJECT file{};
        void* cursor = OSLockBlock(char, value) + sizeof(WORD);
        ODSReadMemory(&cursor, _FILEOBJECT, &file, 1);
        OSUnlockBlock(value);
        EXPECT_EQ(WORD{file.CompressionType}, kind);
        EXPECT_EQ(WORD{file.HostType}, HOST_STREAM);
        EXPECT_EQ(DWORD{file.FileSize}, 8u);
        std::string target = instance_->dataDir() + "/cleaned.doc";
        // Extraction undoes the compression, so the result can be compared with plain bytes for
        // both kinds.
        ASSERT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), NOERROR);
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  bytes.substr(0, 4) + "tail");
        NSFNoteClose(note);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
}

} // namespace
