// One attachment through extraction, the engine call and the post-scan step: the engine's parameters,
// the memory and disk roads, cleaning, removal, and the roads on which an object is not scanned.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include "notesrt/osmem.h"
#include "session_fixture.h"
#include "testsupport/attachments.h"
#include "codes/VH_Codes.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

// A test first saves a note, then starts the session with noteId_, and only then opens the
// attachment. Decide extracts the object to memory or disk, and ScanOneFile runs the engine and
// the post-scan step on it.
class ScanFileTest : public ScanSessionTest {
  protected:
    // Saves the note and keeps its id for Start and Open. The result is null and the tests ignore
    // it; the item to scan comes from Open.
    CVH_UT_Item* Attachment(const std::string& name, const std::string& bytes) {
        noteId_ = MakeNote(name, bytes);
        return nullptr;
    }
    // Opens the note saved by MakeNote and its attachment after the session is started.
    CVH_UT_Item* Open() { return OpenAttachment(noteId_); }
    // Lists what lies in the scan directory at the moment. After a scan an empty list shows that
    // no temporary file was left there.
    std::vector<std::string> FileNames() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scanDir_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The attachments of the note as saved: name and bytes.
    testsupport::AttachedFiles SavedAttachments() { return testsupport::Attachments(db_, noteId_); }
    NOTEID noteId_ = 0;
};

std::vector<uint16_t> Ids(std::initializer_list<uint16_t> ids) {
    return ids;
}

// The whole list is compared, so the order of the ids and the absence of others count too. Action
// "C" adds 300 after 101. SuspiciousFlag adds 560 and 524, but JokeFlag beside it takes 524 away
// again and adds nothing alone. DeleteAllMacrosFlag adds 552 and 426 under "MD" and nothing under
// "L". The value " 1" with its leading space does not switch a flag on.
TEST_F(ScanFileTest, EngineParametersFollowTheSettings) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<uint16_t> ids;
    };
    std::vector<Row> rows = {
        {{}, Ids({5, 502, 423, 561, 412, 101, 100, 205})},
        {{{"AttachScanAction", "C"}}, Ids({5, 502, 423, 561, 412, 101, 300, 100, 205})},
        {{{"SuspiciousFlag", "1"}}, Ids({5, 502, 423, 561, 412, 560, 524, 101, 100, 205})},
        {{{"SuspiciousFlag", "1"}, {"JokeFlag", "1"}}, Ids({5, 502, 423, 561, 412, 560, 101, 100, 205})},
        {{{"JokeFlag", "1"}}, Ids({5, 502, 423, 561, 412, 101, 100, 205})},
        {{{"AttachScanAction", "MD"}, {"DeleteAllMacrosFlag", "1"}},
         Ids({5, 502, 423, 561, 412, 552, 426, 101, 100, 205})},
        {{{"AttachScanAction", "L"}, {"DeleteAllMacrosFlag", "1"}},
         Ids({5, 502, 423, 561, 412, 101, 100, 205})},
        {{{"ScanCompressedFlag", "1"},
          {"ScanArchivedFlag", "1"},
          {"FileHeuristicsFlag", "1"},
          {"MacroHeuristicsFlag", "1"}},
         Ids({5, 502, 423, 561, 412, 404, 403, 400, 401, 101, 100, 205})},
        {{{"ScanArchivedFlag", " 1"}}, Ids({5, 502, 423, 561, 412, 101, 100, 205})},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Config config{};
        for (const auto& [name, value] : rows[i].settings)
            config.Set(name, value);
        Script script;
        auto& s = Start(config, &script);
        CVH_NS_ScanData object;
        // FindVirus is called here without Decide before it, so the test itself carries the
        // session's clean setting over to the object.
        object.m_bRepairRequested = s.Clean();
        EXPECT_EQ(s.FindVirus(object), 0);
        EXPECT_EQ(script.ids, rows[i].ids) << "row " << i;
        // Each row needs a session started with its own settings, so the old one is deleted first.
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(ScanFileTest, SmallAttachmentIsScannedInMemoryAsDummyCom) {
    std::string bytes(1024, 'a');
    // The replaced range is as long as the inserted text, so the attachment keeps its 1024 bytes.
    bytes.replace(100, scantest::TestFile().size(), scantest::TestFile());
    Attachment("eicar.com", bytes);
    Config config{{"AttachScanAction", "L"}};
    Script script;
    script.steps = {ReadAll()};
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = "eicar.com";
    object.m_strSourceName = "eicar.com";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
    EXPECT_TRUE(object.m_bMemoryObject);
    std::string dir = scanDir_;
    // The session builds its paths with backslashes, while scanDir_ uses slashes; without this the
    // comparisons below would fail on the separator alone.
    std::replace(dir.begin(), dir.end(), '/', '\\');
    EXPECT_EQ(std::string(object.m_strScanPath.GetNative()), dir + "\\dummy.com");
    EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
    EXPECT_EQ(script.read, bytes);
    // The scan path carries the fixed name dummy.com, but the full name given to the engine still
    // ends in the attachment's own name.
    EXPECT_EQ(script.fullName, dir + "\\eicar.com");
    // The path with dummy.com is a name only: on the memory road no file is written to the scan
    // directory.
    EXPECT_TRUE(FileNames().empty());
    EXPECT_EQ(DWORD{s.Stats().dwFilesScanned}, 1u);
    EXPECT_EQ(attachment->m_dwUserData1, 1u);
}

// The limit is given in units of 1024 bytes. With a limit of 1 an attachment of 1024 bytes is
// still scanned in memory, and one byte more sends it to disk.
TEST_F(ScanFileTest, InMemoryLimitIsInclusiveAndLargerObjectsGoToDisk) {
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_MEMSCANFILE_K"), CVH_UT_String("1"));
    for (size_t size : {size_t(1024), size_t(1025)}) {
        Attachment("a.doc", std::string(size, 'b'));
        Config config{};
        Script script;
        script.steps = {ReadAll()};
        auto& s = Start(config, &script, noteId_);
        EXPECT_EQ(s.MemLimit(), 1u);
        CVH_UT_Item* attachment = Open();
        CVH_NS_ScanData object;
        object.m_strObjectName = "a.doc";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
        EXPECT_EQ(object.m_bMemoryObject, size == 1024 ? 1u : 0u) << size;
        if (size == 1025) {
            // The file on disk gets a generated name beginning with "vhx" but keeps the
            // attachment's extension.
            std::string path = object.m_strScanPath.GetNative();
            EXPECT_NE(path.find("\\vhx"), std::string::npos);
            EXPECT_EQ(path.substr(path.size() - 4), ".doc");
        }
        EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
        EXPECT_EQ(script.read.size(), size);
        // The file written for the larger attachment has to be gone once ScanOneFile returns.
        EXPECT_TRUE(FileNames().empty()) << "temporary file left behind";
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
}

TEST_F(ScanFileTest, WithoutAScanDirectoryAnObjectForDiskIsExtractedToTheTemporaryDirectory) {
    // An empty scan directory names no place to write to: the attachment would pass unscanned.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"), CVH_UT_String(""));
    // With this limit the 1025 bytes are one too many for memory, so the object needs a place on
    // disk.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_MEMSCANFILE_K"), CVH_UT_String("1"));
    const char* pszKeptTmp = std::getenv("TMP");
    // The value is copied because the pointer from getenv may no longer be valid after setenv
    // changes the same variable.
    const std::string keptTmp = pszKeptTmp != nullptr ? pszKeptTmp : "";
    ::setenv("TMP", scanDir_.c_str(), 1);
    Attachment("a.doc", std::string(1025, 'b'));
    Config config{};
    Script script;
    script.steps = {ReadAll()};
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = "a.doc";
    WORD status = 0;
    // From here on only EXPECT is used: a failed ASSERT would leave the test at once, and TMP
    // would keep pointing to the scan directory for the tests that follow.
    EXPECT_EQ(s.Decide(object, attachment, "doc", &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(object.m_bMemoryObject, 0u);
    EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
    EXPECT_EQ(script.read.size(), 1025u);
    // TMP names scanDir_ here, so this list covers the directory that the file was extracted to.
    EXPECT_TRUE(FileNames().empty()) << "temporary file left behind";
    // An unset TMP is not the same as an empty one, so a variable that did not exist before is
    // removed again.
    if (pszKeptTmp != nullptr)
        ::setenv("TMP", keptTmp.c_str(), 1);
    else
        ::unsetenv("TMP");
}

// The first session gets the real callback function and fills the memory object. The second gets
// one that delivers 10 of the 300 bytes. Decide must notice the gap and extract to disk, or the
// engine would see just part of the attachment.
TEST_F(ScanFileTest, ExtractCallbackRoadAndAShortDeliveryFallsBackToDisk) {
    Attachment("a.txt", std::string(300, 'c'));
    Config config{};
    Script script;
    script.steps = {ReadAll()};
    auto& s = Start(config, &script, noteId_, 1, &NSFNoteExtractWithCallback);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "txt", &status), 1);
    EXPECT_TRUE(object.m_bMemoryObject);
    // No ScanOneFile follows in this test, so what Decide set up for the object has to be released
    // by hand.
    s.EngineIO().Release(object);
    CVH_NS_ScanSession::DeleteScanSession(session_);
    session_ = nullptr;
    // The lambda captures nothing and can therefore be passed as a plain function pointer. It
    // returns the writer's own status, so the short delivery is not reported as an error by the
    // extraction itself.
    auto shortExtract = [](NOTEHANDLE note, BLOCKID item, ENCRYPTION_KEY* key, WORD flags,
                           NOTEEXTRACTCALLBACK writer, void* context) -> STATUS {
        (void)note, (void)item, (void)key, (void)flags;
        static const BYTE half[10] = {};
        return writer(half, sizeof half, context);
    };
    auto& s2 = Start(config, &script, noteId_, 1, shortExtract);
    // A fresh object keeps the first session's results out of the second; the opened attachment is
    // used by both.
    CVH_NS_ScanData second;
    ASSERT_EQ(s2.Decide(second, attachment, "txt", &status), 1);
    EXPECT_FALSE(second.m_bMemoryObject);
    s2.EngineIO().Release(second);
}

TEST_F(ScanFileTest, EngineFailureIsNotScannedLoggedAndNotCounted) {
    for (BOOL unscannable : {FALSE, TRUE}) {
        Attachment("a.com", "abc");
        Config config{{"AttachScanAction", "MD"}};
        if (unscannable)
            config.Set("UnscannableFlag", "1");
        Script script;
        // The scripted engine returns this error instead of a verdict. ScanOneFile must turn it
        // into VHERR_ENGINE_FAILED, mark the object as not scanned and leave the scanned count at
        // 0.
        script.result = AVERR_IO;
        auto& s = Start(config, &script, noteId_);
        CVH_UT_Item* attachment = Open();
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = "a.com";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
        EXPECT_EQ(s.ScanOneFile(object, attachment), VHERR_ENGINE_FAILED);
        EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_SCANNED);
        EXPECT_EQ(DWORD{s.Stats().dwFilesScanned}, 0u);
        // Only with UnscannableFlag set does an object that could not be scanned count as
        // remaining and ask for the quarantine, which is reported as unavailable here.
        EXPECT_EQ(DWORD{s.Stats().dwRemaining}, unscannable ? 1u : 0u);
        EXPECT_EQ(s.QuarantineUnavailable(), unscannable);
        ASSERT_TRUE(s.LogBegun());
        // Finish has to come before the session is deleted. The two rounds together leave the two
        // log documents that are read after the loop.
        s.Finish(0);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 2u);
    for (auto& doc : docs) {
        EXPECT_TRUE(doc["LogExceptionType"].empty());
        ASSERT_FALSE(doc["LogExceptionDetails"].empty());
        EXPECT_EQ(doc["LogExceptionDetails"][0], Text(0x337B) + ":\t" + Text(0x33A1));
    }
}

TEST_F(ScanFileTest, FailedExtractionIsNotScanned) {
    // With this setting even an attachment of 3 bytes takes the disk road, and the missing
    // directory below can make the extraction fail.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_LEAVETMPFILES"), CVH_UT_String("1"));
    Attachment("a.com", "abc");
    Config config{{"AttachScanAction", "MD"}};
    Script script;
    auto& s = Start(config, &script, noteId_);
    // The directory is changed after Start, on the running session, so that extraction meets a
    // path that does not exist.
    s.ScanDir() = (scanDir_ + "/missing").c_str();
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "a.com";
    WORD status = 0;
    // Decide returns 0 here, so there is nothing to pass to ScanOneFile. The error is in status,
    // the object carries the reason, and the log has already begun.
    EXPECT_EQ(s.Decide(object, attachment, "com", &status), 0);
    EXPECT_NE(status, 0);
    EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_SCANNED);
    EXPECT_EQ(object.m_dwNotScannedReason, VH_NOTSCANNED_UNSCANNABLE);
    EXPECT_TRUE(s.LogBegun());
}

// The first round repairs the object in memory and the second, through TALVEX_VHX_LEAVETMPFILES,
// in a file on disk. Both must end with a single attachment that has the old name and the new
// bytes.
TEST_F(ScanFileTest, RepairedObjectReplacesTheAttachmentUnderItsName) {
    for (BOOL disk : {FALSE, TRUE}) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_LEAVETMPFILES"),
                                            CVH_UT_String(disk ? "1" : "0"));
        Attachment("Report.doc", "headVIRUStail");
        Config config{{"AttachScanAction", "C"}};
        Script script;
        script.steps = {Found("V1"), WriteAt(4, "tail"), Cut(8), Repaired("V1")};
        auto& s = Start(config, &script, noteId_);
        CVH_UT_Item* attachment = Open();
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = "Report.doc";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
        EXPECT_EQ(object.m_bMemoryObject, disk ? 0u : 1u);
        EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
        EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_CLEANED);
        // The scan changes the open note; the database shows the new attachment only after this
        // update.
        ASSERT_EQ(NSFNoteUpdate(attachment->m_hNote, 0), NOERROR);
        auto saved = SavedAttachments();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].first, "Report.doc");
        EXPECT_EQ(saved[0].second, "headtail");
        EXPECT_EQ(DWORD{s.Stats().dwCleaned}, 1u);
        // The disk round keeps its temporary files by its setting, so the directory has to be
        // empty only after the memory round.
        if (!disk) {
            EXPECT_TRUE(FileNames().empty());
        }
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
}

// One session handles both attachments, and the script plays its steps anew for each. Although the
// objects are removed, their status is VH_STATUS_NOT_CLEANED, as the engine could not repair them.
TEST_F(ScanFileTest, UnrepairedObjectsAreRemovedWithOneAlertLineEach) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    for (const char* name : {"one.com", "two.com"}) {
        std::string source = instance_->dataDir() + "/" + name;
        std::ofstream(source) << "bad bytes";
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), name, 0), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &noteId_);
    NSFNoteClose(note);
    Config config{{"AttachScanAction", "C"}};
    Script script;
    script.steps = {Found("Bad.A"), Ev(AVM_NOT_REPAIRED)};
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Note loaded;
    ASSERT_EQ(loaded.Open(db_, noteId_, 0), NOERROR);
    ASSERT_EQ(loaded.LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
    ASSERT_EQ(loaded.m_numAttachments, 2);
    for (WORD i = 0; i < 2; ++i) {
        CVH_UT_Item* attachment = loaded.m_pAttachments[i];
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = attachment->m_sTextValue;
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
        EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
        EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_CLEANED);
    }
    ASSERT_EQ(loaded.Update(0), NOERROR);
    // The message has two placeholders. Filling the first leaves the second as the next match, so
    // the name must be put in before the virus name. The session joins the lines of the two
    // objects with "||".
    std::string line1 = Text(0x3376), line2 = line1;
    line1.replace(line1.find("%s"), 2, "one.com");
    line1.replace(line1.find("%s"), 2, "Bad.A");
    line2.replace(line2.find("%s"), 2, "two.com");
    line2.replace(line2.find("%s"), 2, "Bad.A");
    EXPECT_EQ(std::string(s.AlertText().GetNative()), line1 + "||" + line2);
    EXPECT_TRUE(SavedAttachments().empty());
}

// The detection reaches the log, but no alert text is made, the quarantine is not asked for and
// the attachment keeps its bytes.
TEST_F(ScanFileTest, LogOnlyChangesNothingAndReportsStatusSix) {
    Attachment("a.com", "bad bytes");
    Config config{{"AttachScanAction", "L"}};
    Script script;
    script.steps = {Found("Bad.A")};
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "a.com";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
    EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
    EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_CLEANED);
    EXPECT_TRUE(s.AlertText().IsEmpty());
    EXPECT_FALSE(s.QuarantineUnavailable());
    s.Finish(0);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    auto& details = docs[0]["LogExceptionDetails"];
    // The line is searched for among the details, so the test does not depend on its position.
    EXPECT_NE(std::find(details.begin(), details.end(), Text(0x3394) + ":\t\t" + Text(0x339D)),
              details.end());
    auto saved = SavedAttachments();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, "bad bytes");
}

TEST_F(ScanFileTest, FailedReattachKeepsTheOriginalAndCountsItUncleaned) {
    for (BOOL disk : {FALSE, TRUE}) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_LEAVETMPFILES"),
                                            CVH_UT_String(disk ? "1" : "0"));
        Attachment("keep.doc", "headVIRUStail");
        Config config{{"AttachScanAction", "C"}};
        Script script;
        script.steps = {Found("V1"), WriteAt(4, "tail"), Cut(8), Repaired("V1")};
        auto& s = Start(config, &script, noteId_);
        CVH_UT_Item* attachment = Open();
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = "keep.doc";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
        // FindVirus and PostScan are called one by one instead of through ScanOneFile, so that
        // writing back can be made to fail after the engine has already repaired the object.
        ASSERT_EQ(s.FindVirus(object), 0);
        // Nothing can be written back: the disk road's file is gone, the memory road has no directory.
        s.ScanDir() = (scanDir_ + "/gone").c_str();
        if (disk) {
            std::string path = object.m_strScanPath.GetNative();
            // The session's path uses backslashes, which std::filesystem does not take as
            // separators on this platform, so they are turned into slashes before the file is
            // removed.
            std::replace(path.begin(), path.end(), '\\', '/');
            std::filesystem::remove(path);
        }
        WORD post = 0;
        // PostScan itself returns 0 even though the reattach failed; the error comes back through
        // post. A caller that looks at the return value alone would miss it.
        EXPECT_EQ(s.PostScan(object, attachment, &post), 0);
        EXPECT_NE(post, 0);
        // The engine's repair does not count until the cleaned bytes are in the note, so the
        // object ends as not scanned and as remaining, with nothing counted as cleaned.
        EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_SCANNED);
        EXPECT_EQ(DWORD{s.Stats().dwCleaned}, 0u);
        EXPECT_EQ(DWORD{s.Stats().dwRemaining}, 1u);
        ASSERT_EQ(NSFNoteUpdate(attachment->m_hNote, 0), NOERROR);
        auto saved = SavedAttachments();
        ASSERT_EQ(saved.size(), 1u) << (disk ? "disk" : "memory");
        EXPECT_EQ(saved[0].second, "headVIRUStail");
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
}

// The cleaned copy is attached before the original is detached, so a failure between the two never
// leaves the note without the attachment. When the detach fails, the new copy must go again, or
// the note would hold two.
TEST_F(ScanFileTest, FailedDetachTakesTheNewCopyOutAgain) {
    Attachment("keep.doc", "headVIRUStail");
    Config config{{"AttachScanAction", "C"}};
    Script script;
    script.steps = {Found("V1"), WriteAt(4, "tail"), Cut(8), Repaired("V1")};
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = object.m_strSourceName = "keep.doc";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
    ASSERT_EQ(s.FindVirus(object), 0);
    // The original can no longer be found by its item: the detach fails after the cleaned copy is in.
    BLOCKID original = attachment->m_bidItem;
    // This block handle fits no item of the note. Only the item's id is changed, so the attach
    // before it still succeeds.
    attachment->m_bidItem.block = 0x7FFF;
    WORD post = 0;
    EXPECT_EQ(s.PostScan(object, attachment, &post), 0);
    EXPECT_NE(post, 0);
    EXPECT_EQ(object.m_dwScanStatus, VH_STATUS_NOT_SCANNED);
    // The true id is put back before the note is saved, so that nothing after this works with the
    // false one.
    attachment->m_bidItem = original;
    ASSERT_EQ(NSFNoteUpdate(attachment->m_hNote, 0), NOERROR);
    auto saved = SavedAttachments();
    // One attachment with the old bytes shows both halves of the rule: the original stayed and the
    // cleaned copy was taken out.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, "headVIRUStail");
}

TEST_F(ScanFileTest, AttachmentsThatMissTheMemoryRoadAreLoggedAsDecompressionErrors) {
    std::string logFile = instance_->dataDir() + "/decompression.log";
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DEBUG_LOG_DECOMPRESSION_ERRORS"),
                                        CVH_UT_String(logFile.c_str()));
    // With a limit of 1024 bytes the attachment of 2048 bytes misses the memory road without any
    // failure in the extraction, and that alone is enough for a line in the log.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_MEMSCANFILE_K"), CVH_UT_String("1"));
    Attachment("big.doc", std::string(2048, 'd'));
    Config config{};
    Script script;
    auto& s = Start(config, &script, noteId_);
    CVH_UT_Item* attachment = Open();
    CVH_NS_ScanData object;
    object.m_strObjectName = "big.doc";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "doc", &status), 1);
    EXPECT_FALSE(object.m_bMemoryObject);
    // The line is written by Decide, so no scan is needed; releasing the object clears what was
    // extracted for it.
    s.EngineIO().Release(object);
    std::ifstream in(logFile);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // The number in the line is left open and may be any run of digits, but regex_match demands
    // that the rest of the line fit completely, up to the attachment's name at its end.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Decompression Error [0-9]+, file - big\.doc)"))) << line;
}

} // namespace
