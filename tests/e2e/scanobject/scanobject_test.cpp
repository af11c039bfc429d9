// The road of one object on a temporary instance: the stand-in engine bound through its wrapper,
// sessions for notes of a mail file and of mail.box, each attachment extracted to memory or disk,
// scanned, cleaned, removed or left, and its findings in the note's log document.
#include "testsupport/child_process.h"
#include "testsupport/attachments.h"
#include "testsupport/server_instance.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Item.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/test_objects.h"
#include "notesrt/notesrt.h"
#include "docscan/testing/session_access.h"

namespace {

namespace fs = std::filesystem;
using testsupport::InstanceOptions;
using testsupport::ServerInstance;

using testsupport::TestFile;
const auto Cleanable = testsupport::CleanableVirus;
const auto Plain = testsupport::PlainVirus;

// A zip archive of stored members; each member may be marked encrypted, given an unknown method,
// a wrong checksum, or a size that runs past the archive.
struct ZipMember {
    // Method 0 means stored. The fields are set by position in the tests, so their order matters:
    // name, data, method, then the three flags.
    std::string name, data;
    uint16_t method = 0;
    bool encrypted = false, wrongCrc = false, cutOff = false;
};

// Writes the low byte first, as the ZIP format wants it, and drops anything above 16 bits.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Built from two Put16 calls, low half first: 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Builds the archive in one pass. Each member puts its local header and data into out and its
// directory record into central, which is appended when all members are done. Names and data are
// taken as they are: nothing is compressed or encrypted, so a flag changes what the headers claim
// and not the bytes.
std::string Zip(const std::vector<ZipMember>& members) {
    std::string out, central;
    for (const ZipMember& m : members) {
        uint32_t crc =
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()));
        // Flipping some bits of the right checksum gives a value that is bound to differ from it.
        if (m.wrongCrc)
            crc ^= 0x5A5A5A5A;
        // For a cut-off member the headers claim 100000 bytes more than there are: the 9 bytes of
        // "cut short" are announced as 100009, which runs past the end of the archive.
        uint32_t packed = static_cast<uint32_t>(m.data.size()) + (m.cutOff ? 100000 : 0);
        // Taken before the local header is written, so the directory record points at the start of
        // that header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        // The two headers share most of their fields in the same order, so one loop writes both,
        // and the fields that belong to the directory alone are guarded by the local test.
        for (std::string* part : {&out, &central}) {
            bool local = part == &out;
            Put32(*part, local ? 0x04034b50 : 0x02014b50);
            if (!local)
                Put16(*part, 20);
            Put16(*part, 20);
            // Bit 0 of the flags marks a member as encrypted.
            Put16(*part, m.encrypted ? 1 : 0);
            Put16(*part, m.method);
            // The time and date fields, two of 16 bits each, written as one zero.
            Put32(*part, 0);
            Put32(*part, crc);
            // The packed and the unpacked size are equal, as the data is stored without
            // compression.
            Put32(*part, packed);
            Put32(*part, packed);
            Put16(*part, static_cast<uint32_t>(m.name.size()));
            Put16(*part, 0);
            if (!local) {
                // The comment length, the disk number and the internal attributes, followed by the
                // wider external attributes. All are zero here.
                Put16(*part, 0);
                Put16(*part, 0);
                Put16(*part, 0);
                Put32(*part, 0);
                Put32(*part, offset);
            }
            *part += m.name;
        }
        // The data follows the local header, which the loop has just finished. The directory gets
        // no data.
        out += m.data;
    }
    // Read before the directory is appended, so it is the offset at which the directory begins.
    uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put32(out, 0);
    // The number of members is written twice, once for this disk and once for the whole archive,
    // which are the same in an archive of one part.
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, dirOffset);
    Put16(out, 0);
    return out;
}

struct Attachment {
    std::string name, bytes;
};

// What one attachment went through in Scan. ScanOneFile is not run when extraction fails, so
// scanResult then stays 0 and has to be read together with fits.
struct ObjectResult {
    std::string name;
    int fits = 0;           // DecideMemOrDiskAndExtract
    WORD extractStatus = 0; // its failure
    BOOL memory = FALSE;
    std::string scanPath;
    WORD scanResult = 0; // ScanOneFile
    DWORD status = 0;    // the object's scan status
};

class ScanObjectE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        // The last of these lines sets the memory limit to 1 K. The first test relies on it: an
        // attachment of 1024 bytes is scanned in memory and one of 1025 bytes goes to disk.
        options.iniLines = {std::string("TALVEX_COMMON_PATH=") + TALVEX_BIN_DIR,
                            std::string("TALVEX_VHX_ENGINE_PATH=") + TALVEX_BIN_DIR + "/engine/txscan32.dll",
                            "TALVEX_DBDIRECTORY=talvex", "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_MEMSCANFILE_K=1"};
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        std::string arg = "=" + instance_->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_scanobject"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        // Two directories, so a test can tell an extracted temporary file from a dump of an object
        // scanned in memory.
        scanDir_ = instance_->DataDirectory() / "scan";
        dumpDir_ = instance_->DataDirectory() / "dumps";
        fs::create_directories(scanDir_);
        fs::create_directories(dumpDir_);
        fs::create_directories(instance_->DataDirectory() / "mail");
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scanDir_.c_str()));
        // With this set, objects scanned in memory are also written out as files here, which the
        // test of the upward name uses to see where such a file ends up.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DEBUG_MEM_FILE_LOCATION"),
                                            CVH_UT_String(dumpDir_.c_str()));
        for (const char* fixture : {"vhxlog.json", "mailbox.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/" + fixture, &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("mail/user.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        messages_ = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        ASSERT_EQ(messages_->GetStatus(), -2);
        CVH_UT_String path;
        ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_VHX_ENGINE_PATH"), &path));
        // The engine is given a pointer to the messages, so they are made first here and destroyed
        // after the engine is unloaded in TearDown.
        ASSERT_EQ(engine_.Initialise(path, messages_.get(), nullptr), 1);
    }
    // The engine goes before the messages it was given, and the instance outlasts the runtime that
    // still has its files open.
    void TearDown() override {
        engine_.Unload();
        messages_.reset();
        NotesTerm();
        instance_.reset();
    }

    // Stores a memo with any number of attachments, in the order given, and returns its note id.
    // Attachments can carry names that are no valid file names here, because the bytes come from a
    // numbered scratch file and the name is passed separately.
    NOTEID MakeNote(const char* db, const std::vector<Attachment>& attachments,
                    const char* subject = "Scan me") {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "Subject", subject, MAXWORD);
        int i = 0;
        for (const Attachment& a : attachments) {
            fs::path source = instance_->Root() / ("source" + std::to_string(i++));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before it is attached.
            std::ofstream(source, std::ios::binary | std::ios::trunc) << a.bytes;
            EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), a.name.c_str(), 0), NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // Read after the update, which is what gives a new note its id.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        NSFDbClose(hDb);
        return id;
    }

    // One session over the note: every attachment through extraction and ScanOneFile, the log
    // document completed, the note saved when it changed.
    std::vector<ObjectResult> Scan(const char* db, NOTEID id, std::map<std::string, std::string> settings,
                                   std::string* alertText = nullptr) {
        // Takes the place of ScanObject: it walks the attachments itself and calls the steps
        // inside the session through the access class, so that the result of each step can be
        // recorded.
        std::vector<ObjectResult> results;
        CVH_CM_Config config;
        for (const auto& [name, value] : settings) {
            CVH_UT_String text(value.c_str());
            CVH_UT_String* values[] = {&text};
            config.AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXT, values, 1));
        }
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
        EXPECT_TRUE(session->Initialise(messages_.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 0));
        session->SetScanEngine(engine_.GetScanEntryPoint(), engine_.GetEngineHandle(),
                               engine_.GetDatVersion(), engine_.GetEngineVersion());
        // The session knows the note by database and id. The test opens the same note below on its
        // own and passes the attachments of that object in.
        session->SetScannerObject(hDb, id);
        EXPECT_TRUE(session->SetCommonData(1, nullptr, nullptr, nullptr));
        session->SetAVConfig(config, nullptr, nullptr);
        CVH_NS_ScanSessionTestAccess access(session);
        auto note = std::make_unique<CVH_UT_Note>();
        // Held by pointer rather than as a plain local, so that it can be destroyed at a chosen
        // point, before the session and the database handle go.
        EXPECT_EQ(note->Open(hDb, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        for (WORD i = 0; i < note->m_numAttachments; ++i) {
            CVH_UT_Item* attachment = note->m_pAttachments[i];
            ObjectResult result;
            result.name = attachment->m_sTextValue.GetNative();
            CVH_NS_ScanData object(VH_OBJ_FILE);
            object.m_strObjectName = object.m_strSourceName = attachment->m_sTextValue;
            size_t dot = result.name.rfind('.');
            // The part after the last dot, so "a.b.com" gives "com". A name without a dot is given
            // the extension "473".
            std::string extension = dot == std::string::npos ? "473" : result.name.substr(dot + 1);
            result.fits = access.Decide(object, attachment, extension.c_str(), &result.extractStatus);
            result.memory = object.m_bMemoryObject;
            result.scanPath = object.m_strScanPath.GetNative();
            // An object that could not be extracted is not scanned, but its result is still
            // recorded, so results lists one entry for each attachment.
            if (result.fits)
                result.scanResult = access.ScanOneFile(object, attachment);
            // Read after ScanOneFile, as it is the scan that sets the final status.
            result.status = object.m_dwScanStatus;
            results.push_back(result);
        }
        // The log document is begun when there is something to log. A note without findings
        // therefore leaves no document, and there is nothing to finish.
        if (access.LogBegun())
            access.Finish(0);
        // Fetched while the session still exists, since the text belongs to it.
        if (alertText != nullptr)
            *alertText = access.AlertText().GetNative();
        // Repairs and removals were made on the open note, so this save is what makes them visible
        // to a later read of the database.
        EXPECT_EQ(note->Update(0), NOERROR);
        // The note was opened on hDb and its attachments were handed to the session, so it is
        // closed before both.
        note.reset();
        CVH_NS_ScanSession::DeleteScanSession(session);
        NSFDbClose(hDb);
        return results;
    }

    // The log documents, by the note id they log.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> Logs() {
        // Keyed by the hex text of the id of the logged note, then by item name. If two documents
        // logged the same note, the later one would replace the earlier, so tests look up notes
        // that were scanned once.
        std::map<std::string, std::map<std::string, std::vector<std::string>>> logs;
        DBHANDLE log = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("talvex/vhxlog.nsf", &log), NOERROR);
        std::vector<NOTEID> ids;
        NSFSearch(
            log, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(log, id, 0, &note) != NOERROR)
                continue;
            std::map<std::string, std::vector<std::string>> items;
            for (const char* name : {"LogNoteID", "LogTypeOfScan", "LogServer", "LogDatabase", "LogSubject",
                                     "LogDATVersion", "LogEngineVersion", "LogExceptionType",
                                     "LogExceptionDetails", "UnprocessedRecord", "LogActionTaken"}) {
                // A missing item has no entries, so the inner loop does not run and the item gets
                // no key in the map.
                WORD count = NSFItemGetTextListEntries(note, name);
                for (WORD i = 0; i < count; ++i) {
                    char text[1024] = {};
                    WORD length = NSFItemGetTextListEntry(note, name, i, text, sizeof text - 1);
                    items[name].push_back(std::string(text, length));
                }
            }
            NSFNoteClose(note);
            // A document without a LogNoteID belongs to no note and is left out.
            if (!items["LogNoteID"].empty())
                logs[items["LogNoteID"][0]] = items;
        }
        NSFDbClose(log);
        return logs;
    }

    // Upper case without leading zeros, to match the form in LogNoteID: 0x8FA gives "8FA".
    static std::string Hex(NOTEID id) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
        return text;
    }
    std::string Text(WORD message) { return messages_->GetMessage(message).GetNative(); }
    // Rebuilds the label as it stands in the log details: the message text, a colon, then the
    // given number of tabs. A test appends the value and compares the whole entry.
    std::string Label(WORD message, int tabs) { return Text(message) + ":" + std::string(tabs, '\t'); }
    // An entry that holds a single space occurs once for each finding, so counting these entries
    // counts the findings.
    static size_t Groups(const std::vector<std::string>& details) {
        return static_cast<size_t>(std::count(details.begin(), details.end(), std::string(" ")));
    }
    std::vector<std::string> ScanDirectoryFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scanDir_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The session reports its scan paths with backslashes, so an expected path is brought into the
    // same form before the comparison.
    std::string Backslashed(const fs::path& p) {
        std::string s = p.string();
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<CVH_UT_MsgString> messages_;
    CVH_UT_Corvane engine_;
    fs::path scanDir_, dumpDir_;
};

TEST_F(ScanObjectE2ETest, TestFileInMemoryAndOneByteMoreOnDisk) {
    // One size on the limit and one just above it. Putting the test file in place of as many
    // filler bytes keeps the lengths at 1024 and 1025.
    std::string small(1024, 'a'), large(1025, 'b');
    small.replace(10, TestFile().size(), TestFile());
    large.replace(10, TestFile().size(), TestFile());
    NOTEID id = MakeNote("mail/user.nsf", {{"small.com", small}, {"large.com", large}});
    auto results = Scan("mail/user.nsf", id, {{"AttachScanAction", "L"}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].memory);
    // An object in memory still gets a path, made of a fixed name and its own extension, although
    // no such file is extracted into the directory.
    EXPECT_EQ(results[0].scanPath, Backslashed(scanDir_ / "dummy.com"));
    EXPECT_FALSE(results[1].memory);
    // The file on disk has a generated name: vhx, four hex digits and the extension. The inner
    // replacement doubles each backslash of the directory, since a single one would start an
    // escape in the pattern.
    EXPECT_TRUE(
        std::regex_match(results[1].scanPath,
                         std::regex(std::regex_replace(Backslashed(scanDir_), std::regex(R"(\\)"), R"(\\)") +
                                    R"(\\vhx[0-9A-F]{4}\.com)")))
        << results[1].scanPath;
    for (const ObjectResult& r : results) {
        EXPECT_EQ(r.scanResult, 0);
        EXPECT_EQ(r.status, VH_STATUS_NOT_CLEANED); // found, left: a log-only session
    }
    // The large attachment did have a file here during its scan, so an empty directory shows that
    // it was removed afterwards.
    EXPECT_TRUE(ScanDirectoryFiles().empty());
    auto logs = Logs();
    ASSERT_EQ(logs.count(Hex(id)), 1u);
    auto& log = logs[Hex(id)];
    EXPECT_EQ(log["LogDATVersion"], std::vector<std::string>{"4.3.21"});
    // Both findings go into one log document: the facts about the note are entered once, while the
    // details hold two groups.
    EXPECT_EQ(log["LogTypeOfScan"].size(), 1u);
    EXPECT_EQ(log["LogSubject"].size(), 1u);
    EXPECT_EQ(Groups(log["LogExceptionDetails"]), 2u);
    EXPECT_EQ(log["LogExceptionType"], std::vector<std::string>{"0"});
    auto& details = log["LogExceptionDetails"];
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x3394, 2) + Text(0x339D)), 2);
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x3388, 1) + "EICAR-Test-File"), 2);
}

TEST_F(ScanObjectE2ETest, CleanSessionRepairsOrRemovesAndLogOnlyChangesNothing) {
    std::string cleanable = "before " + Cleanable() + " after", plain = "x " + Plain() + " y";
    // One attachment for each outcome: a virus that can be cut out, one that cannot, and a file
    // with nothing in it.
    NOTEID cleanNote =
        MakeNote("mail/user.nsf", {{"fixme.doc", cleanable}, {"lost.com", plain}, {"ok.txt", "fine"}});
    std::string alert;
    auto results = Scan("mail/user.nsf", cleanNote, {{"AttachScanAction", "C"}}, &alert);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, VH_STATUS_CLEANED);
    // Not cleaned, although the session was told to clean; the attachment is removed instead, as
    // the check on byName shows.
    EXPECT_EQ(results[1].status, VH_STATUS_NOT_CLEANED);
    EXPECT_EQ(results[2].status, VH_STATUS_NOTHING);
    auto left = testsupport::AttachmentsIn("mail/user.nsf", cleanNote);
    ASSERT_EQ(left.size(), 2u);
    // A map, so the check does not depend on the order in which the remaining attachments are
    // listed.
    std::map<std::string, std::string> byName(left.begin(), left.end());
    EXPECT_EQ(byName["fixme.doc"], "before  after");
    EXPECT_EQ(byName["ok.txt"], "fine");
    EXPECT_EQ(byName.count("lost.com"), 0u);
    std::string line = Text(0x3376);
    // Each replacement takes the first "%s" still in the text. The file name goes in first, so the
    // next line finds the second placeholder and puts the virus name there.
    line.replace(line.find("%s"), 2, "lost.com");
    line.replace(line.find("%s"), 2, "Talvex.Plain");
    // Compared as a whole, so it also shows that the repaired attachment added no line of its own.
    EXPECT_EQ(alert, line);

    NOTEID logNote = MakeNote("mail/user.nsf", {{"fixme.doc", cleanable}});
    auto logOnly = Scan("mail/user.nsf", logNote, {{"AttachScanAction", "L"}});
    ASSERT_EQ(logOnly.size(), 1u);
    // The bytes are unchanged, although this is the same content that was repaired in the first
    // note: here the action alone made the difference.
    EXPECT_TRUE(testsupport::SameFiles(testsupport::AttachmentsIn("mail/user.nsf", logNote),
                                       {{"fixme.doc", cleanable}}));
    auto logs = Logs();
    auto& details = logs[Hex(logNote)]["LogExceptionDetails"];
    EXPECT_EQ(Groups(details), 1u);
    EXPECT_NE(std::find(details.begin(), details.end(), Label(0x3394, 2) + Text(0x339D)), details.end());
    // Two groups for three attachments: the repaired and the removed one are logged, the clean
    // text file is not.
    EXPECT_EQ(Groups(logs[Hex(cleanNote)]["LogExceptionDetails"]), 2u);
}

TEST_F(ScanObjectE2ETest, ZippedVirusAndMembersThatCannotBeRead) {
    // One infected member, four that the engine cannot read for different reasons, and one clean
    // member that must leave no trace in the log. The cut-off member stands last, so the size it
    // claims runs past the end of the archive and not into another member.
    std::string zip = Zip({{"docs/a.com", "zz " + Plain() + " zz"},
                           {"locked.txt", "secret", 0, true},
                           {"damaged.txt", "damaged", 0, false, true},
                           {"odd.txt", "odd", 97}, // a method the engine cannot undo
                           {"clean.txt", "clean"},
                           {"cut.txt", "cut short", 0, false, false, true}});
    NOTEID id = MakeNote("mail/user.nsf", {{"mail.zip", zip}});
    auto results = Scan("mail/user.nsf", id,
                        {{"AttachScanAction", "MD"},
                         {"ScanArchivedFlag", "1"},
                         {"UnscannableFlag", "1"},
                         {"PasswordProtectedFlag", "1"},
                         {"ScanAllAttachments", "A"}});
    ASSERT_EQ(results.size(), 1u);
    // The unreadable members decide the status of the whole archive, although a virus was found in
    // one of the others.
    EXPECT_EQ(results[0].status, VH_STATUS_NOT_SCANNED);
    auto logs = Logs();
    auto& details = logs[Hex(id)]["LogExceptionDetails"];
    // One group for the virus in docs/a.com and one each for the locked, damaged, odd and cut-off
    // members: 1 + 4 = 5.
    EXPECT_EQ(Groups(details), 5u);
    // A finding inside an archive is logged under the name of the attachment, with the path of the
    // member in brackets.
    EXPECT_NE(std::find(details.begin(), details.end(), Label(0x3386, 1) + "mail.zip (docs/a.com)"),
              details.end());
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x337B, 1) + Text(0x339E)), 1); // encrypted
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x337B, 1) + Text(0x339B)),
              2); // damaged, cut off
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x337B, 1) + Text(0x339F)), 1); // unsupported
    // The number of unreadable members again, and the sum of the three counts above: 1 encrypted,
    // 2 damaged or cut off, 1 unsupported.
    EXPECT_EQ(std::count(details.begin(), details.end(), Label(0x3394, 2) + Text(0x339A)), 4);
}

TEST_F(ScanObjectE2ETest, AnAttachmentNamedUpwardsIsDumpedInsideTheDumpDirectory) {
    // The name climbs two levels. Followed literally from the dump directory, it would leave the
    // data directory.
    NOTEID id = MakeNote("mail/user.nsf", {{"..\\..\\x.com", "harmless bytes"}});
    auto results = Scan("mail/user.nsf", id, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].memory);
    std::ifstream dump(dumpDir_ / "x.com", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(dump)), {});
    // Shows that the dump was really written under the last part of the name, so the checks below
    // do not pass merely because no dump was made.
    EXPECT_EQ(bytes, "harmless bytes");
    EXPECT_FALSE(fs::exists(instance_->Root() / "x.com"));
    EXPECT_FALSE(fs::exists(instance_->DataDirectory() / "x.com"));
    // Goes through what the dump directory holds, so a second file under some other form of the
    // name would be noticed.
    for (const auto& entry : fs::directory_iterator(dumpDir_))
        EXPECT_EQ(entry.path().filename(), "x.com");
}

TEST_F(ScanObjectE2ETest, TheFixtureMessageOfMailBoxWithItsReportScansClean) {
    DBHANDLE box = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
    std::vector<NOTEID> ids;
    NSFSearch(
        box, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    NSFDbClose(box);
    // The number of messages in the fixture. A change to the fixture shows here first, before the
    // counts below stop making sense.
    ASSERT_EQ(ids.size(), 3u);
    size_t scanned = 0;
    for (NOTEID id : ids) {
        for (const ObjectResult& r : Scan("mail.box", id, {{"AttachScanAction", "C"}})) {
            ++scanned;
            EXPECT_EQ(r.name, "report.txt");
            EXPECT_TRUE(r.memory);
            EXPECT_EQ(r.scanResult, 0);
            EXPECT_EQ(r.status, VH_STATUS_NOTHING);
        }
    }
    // Three messages but one attachment among them. Without this count the test would pass even if
    // the loop over the results had not run at all.
    EXPECT_EQ(scanned, 1u);
    // A scan without findings begins no log document, and the log fixture brings none that names a
    // note.
    EXPECT_TRUE(Logs().empty());
}

TEST_F(ScanObjectE2ETest, SetMailUndeadReleasesAHeldMessageWithoutAStamp) {
    NOTEID id = MakeNote("mail.box", {{"a.txt", "text"}});
    DBHANDLE box = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(box, id, 0, &note), NOERROR);
    CVH_UT_MailBox mailbox(nullptr, nullptr);
    ASSERT_EQ(mailbox.HoldMail(note), NOERROR);
    // Stored and closed before the session is made, since the session reaches the message through
    // the database and not through this handle.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
    ASSERT_TRUE(session->Initialise(messages_.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 0));
    session->SetScannerObject(box, id);
    ASSERT_TRUE(session->SetCommonData(4, nullptr, nullptr, nullptr));
    // Called directly, with no engine, no configuration and no scan, so the message is released
    // without having been looked at.
    EXPECT_EQ(session->SetMailUndead(), NOERROR);
    CVH_NS_ScanSession::DeleteScanSession(session);
    // Opened again, so the checks below read what was stored.
    ASSERT_EQ(NSFNoteOpen(box, id, 0, &note), NOERROR);
    char text[64] = {};
    NSFItemGetText(note, "RoutingState", text, sizeof text - 1);
    EXPECT_STREQ(text, "UNDEAD");
    // Puts a character other than the terminator at the front of the buffer, so the empty reason
    // must come from the next call.
    text[0] = 'x';
    NSFItemGetText(note, "DeadFailureReason", text, sizeof text - 1);
    EXPECT_STREQ(text, "");
    // The missing stamp is what tells a message released in this way from one released by its
    // scan.
    EXPECT_FALSE(
        NSFItemIsPresent(note, VH_ITEM_SCANSTAMP, static_cast<WORD>(std::strlen(VH_ITEM_SCANSTAMP))));
    NSFNoteClose(note);
    NSFDbClose(box);
}

TEST_F(ScanObjectE2ETest, TwoProcessesOfEightSessionsNeverShareATemporaryName) {
    // Every temporary file stays until the end, so that any name given twice would show.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_LEAVETMPFILES"), CVH_UT_String("1"));
    ASSERT_EQ(NSFDbCreate("mail/many.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    fs::path ids = instance_->Root() / "ids.txt";
    {
        // The stream has a block of its own, so the file is closed and complete before the
        // children read it.
        std::ofstream out(ids);
        // Each attachment names its note's subject, so that a worker that got another's file would see it.
        for (int i = 0; i < 160; ++i) {
            // The subject appears in the text of the attachment, which lets a child work out the
            // bytes it expects from the note alone.
            std::string subject = "note " + std::to_string(i);
            // One decimal id on each line, the form in which the child reads them.
            out << MakeNote("mail/many.nsf", {{"a.txt", "attachment of " + subject + "\n"}}, subject.c_str())
                << "\n";
        }
    }
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    for (const char* part : {"0", "1"}) {
        // Both children read the same id file. The part makes each take every second line, so 80
        // of the 160 notes go to each process.
        children.push_back(std::make_unique<testsupport::ChildProcess>(
            SCANOBJECT_CHILD, std::vector<std::string>{"=" + instance_->IniPath().string(), "mail/many.nsf",
                                                       ids.string(), part}));
        ASSERT_TRUE(children.back()->Started());
    }
    // Both are waited for before either is started, so that neither finishes its notes while the
    // other is still loading its engine.
    for (auto& child : children)
        ASSERT_EQ(child->ReadLine(), "ready");
    for (auto& child : children)
        ASSERT_TRUE(child->Send("go"));
    std::set<std::string> names;
    size_t extracted = 0;
    for (auto& child : children) {
        // Reads up to the "done" line or an empty one. A "failure" line breaks the expectation
        // below and so shows up in the test output, and the loop goes on to the next line.
        for (std::string line = child->ReadLine(); !line.empty(); line = child->ReadLine()) {
            if (line.rfind("name ", 0) == 0) {
                ++extracted;
                // The 5 skips "name ". The set spans both children, so a name used twice is found
                // whether it came from one process or from two.
                EXPECT_TRUE(names.insert(line.substr(5)).second) << "given twice: " << line;
            } else {
                EXPECT_EQ(line, "done 0");
                if (line.rfind("done", 0) == 0)
                    break;
            }
        }
        // The exit code covers what the lines may miss, such as a child that ended before its
        // "done" line.
        EXPECT_EQ(child->Wait(), 0);
    }
    // Three counts that have to agree: a lower first one means extractions that failed, a lower
    // second one names given twice, and a lower third one files that were removed or overwritten.
    EXPECT_EQ(extracted, 160u);
    EXPECT_EQ(names.size(), 160u);
    EXPECT_EQ(ScanDirectoryFiles().size(), 160u);
}

} // namespace
