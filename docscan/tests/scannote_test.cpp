// One note through ScanObject on a temporary instance with the scripted engine: held mail stamped and
// released or cleaned, quarantine documents with their copies, attachment blocks, objects that were not
// read in full, sealed and signed notes, MIME bodies kept in attachments, the alert text in the Body.
#include <filesystem>
#include <fstream>
#include "mail/CVH_UT_MailBox.h"
#include "base/mime/CVH_UT_MimeInternal.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/extmgr.h"
#include "notesrt/kfm.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"
#include "testsupport/attachments.h"
#include "docscan/CVH_NS_ReportedNotes.h"
#include "testsupport/lmbcs_text.h"
#include "testsupport/nsf_damage.h"
#include "testsupport/nsf_search.h"
#include "testsupport/mail_sample.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

// What the progress callback was handed, kept by value so that it can still be read after the
// session behind it is deleted, as ScanOnce does. The tests put a unary plus before a statistics
// field to hand the expectation a copy, because a reference to a member would not be allowed if
// the struct is packed.
struct Report {
    int calls = 0;
    WORD code = 0;
    SCAN_STATISTICS stats{};
};

// The context is the Report that Scan registers. Each call overwrites code and stats, so the
// report ends with the last call while calls shows how many there were. The copy takes sizeof
// stats bytes, so the statistics pointer must lead to a whole SCAN_STATISTICS.
WORD Progress(WORD code, void* statistics, void* context) {
    auto* report = static_cast<Report*>(context);
    report->calls += 1;
    report->code = code;
    std::memcpy(&report->stats, statistics, sizeof report->stats);
    return 0;
}

// Reads through a buffer of 1024 bytes with one kept back, so a longer text is cut at 1023. A
// missing item and an empty one both come back as "", which is why tests that must tell them apart
// ask NSFItemIsPresent instead.
std::string ItemText(NOTEHANDLE note, const char* item) {
    char text[1024] = {};
    WORD length = NSFItemGetText(note, item, text, sizeof text - 1);
    return std::string(text, length);
}

// The helpers work on db_, instance_ and session_ of the base fixture. Those that make notes save
// and close them before they return, so a scan reads its note from the database and shares no open
// handle with the test. Most tests then follow one path: make a note, scan it, look at the note,
// the statistics and the log, and empty the quarantine or the log before the next case.
class ScanNoteTest : public ScanSessionTest {
  protected:
    // The base set-up runs first because the databases made here belong to the instance it
    // prepares. The quarantine database comes from a fixture file, the configuration database is
    // made by hand.
    void SetUp() override {
        ScanSessionTest::SetUp();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/vhxquar.json",
                                               &error),
                  NOERROR)
            << error;
        // The configuration document whose OA_ and OD_ items go with every quarantine document.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_CONFIGDB"),
                                            CVH_UT_String("vhxconf.nsf"));
        ASSERT_EQ(NSFDbCreate("talvex/vhxconf.nsf", 1, FALSE), NOERROR);
        DBHANDLE configDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconf.nsf", &configDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(configDb, &note), NOERROR);
        // Three items for the three cases of the copying rule: an OA_ item with a value, an OA_
        // item that is empty, and one with another prefix. The move-and-delete test below expects
        // only the first of them in the quarantine document.
        NSFItemSetText(note, "OA_AttachScanAction", "MD", MAXWORD);
        NSFItemSetText(note, "OA_X", "", 0);
        NSFItemSetText(note, "XX_Other", "value", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // Read after the update, since a new note gets its ID when it is first saved.
        NSFNoteGetInfo(note, _NOTE_ID, &configId_);
        NSFNoteClose(note);
        NSFDbClose(configDb);
    }
    // Scan puts this ID into the configuration of every session it starts.
    NOTEID configId_ = 0;

    // A saved note of the fields with these attachments (name, bytes); its id.
    NOTEID Note(std::initializer_list<std::pair<const char*, const char*>> texts,
                std::vector<std::pair<std::string, std::string>> files = {}) {
        // EXPECT instead of ASSERT in the helpers that return a value, because a failing ASSERT
        // returns from a void function only. A failure here is recorded and the test goes on with
        // whatever ID came out.
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        for (const auto& [name, value] : texts)
            NSFItemSetText(note, name, value, MAXWORD);
        int i = 0;
        for (const auto& [name, bytes] : files) {
            // The counter gives each attachment its own source file, whatever its name inside the
            // note is. Two attachments could even share a name.
            std::string source = instance_->dataDir() + "/source" + std::to_string(i++) + ".bin";
            // The stream is a temporary, so it is flushed and closed at the end of this statement.
            // A named stream still open on the next line might leave the attach call a file
            // without its bytes.
            std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
            EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), name.c_str(), 0), NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // Held router-mailbox mail.
    NOTEID HeldMail(std::vector<std::pair<std::string, std::string>> files = {},
                    std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
        // The mail is saved once as a plain note, then opened again, marked as held and saved a
        // second time. The sender and recipient set here are the ones that later tests expect in
        // QN_Author and QN_Recipients.
        NOTEID id =
            Note({{"From", "Jane Doe/Org1"}, {"Subject", "Hello"}, {"SendTo", "John Doe/Org1"}}, files);
        NOTEHANDLE note = Open(id);
        CVH_UT_MailBox box(nullptr, nullptr);
        box.HoldMail(note);
        // Set last so that an extra field replaces one of the defaults: a test that passes its own
        // From or Subject gets a mail with that one value, not with two.
        for (const auto& [name, value] : extra)
            NSFItemSetText(note, name, value, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        return id;
    }
    // Gives NULLHANDLE when the note cannot be opened, which Exists turns into its answer. The
    // caller closes the handle.
    NOTEHANDLE Open(NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        return NSFNoteOpen(db_, id, 0, &note) == NOERROR ? note : NULLHANDLE;
    }
    // Scans the note; the report of its progress callback.
    Report Scan(Config& config, Script* script, NOTEID id, SCANTYPE type) {
        // The configuration is completed before Start builds the session from it. The session
        // stays in session_ afterwards, so a test can still look into it; a test that scans in a
        // loop has to delete it and clear the pointer before the next round.
        config.config.SetNoteID(configId_);
        Start(config, script, id, type);
        Report report;
        session_->RegisterCallback(&Progress, &report);
        session_->ScanObject();
        return report;
    }
    // Scans the note in a session of its own, deleted after; the report of its progress callback.
    Report ScanOnce(Config& config, NOTEID id, SCANTYPE type, Script script = Script()) {
        // The script is taken by value, so the caller's own script stays as it was and nothing the
        // engine read shows up in it. A test that needs script.read afterwards has to use Scan
        // with a pointer.
        Report report = Scan(config, &script, id, type);
        // The session goes before the function returns and with it the local script it was using;
        // the pointer is cleared so that no later step reaches the deleted session.
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        return report;
    }
    // The documents of the quarantine database: quarantine documents and copies.
    std::vector<NOTEID> QuarantineNotes(DBHANDLE quarantine) {
        // Works on any open database, and EmptyLog uses it for the log as well. The IDs are
        // gathered before the caller sees the first one, so callers can delete notes while they
        // walk the list without disturbing a running search.
        std::vector<NOTEID> ids;
        NSFSearch(
            quarantine, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        return ids;
    }
    // Meant for a note that still exists; tests that expect a deletion ask Exists. A mail counts
    // as held while its routing state is the dead one, so a released mail is one whose state has
    // become anything else or is gone.
    BOOL Held(NOTEID id) {
        NOTEHANDLE note = Open(id);
        std::string state = ItemText(note, VH_ITEM_ROUTINGSTATE);
        NSFNoteClose(note);
        return state == VH_ROUTING_DEAD;
    }
    // Judges by the length of the stamp alone. It tells that a stamp was written, not that the
    // stamp belongs to this note; ACopiedStampSkipsNothing covers that side.
    bool Stamped(NOTEID id) {
        NOTEHANDLE note = Open(id);
        bool stamped = ItemText(note, VH_ITEM_SCANSTAMP).size() == VH_STAMP_LENGTH;
        NSFNoteClose(note);
        return stamped;
    }
    bool Exists(NOTEID id) {
        NOTEHANDLE note = Open(id);
        if (note != NULLHANDLE)
            NSFNoteClose(note);
        return note != NULLHANDLE;
    }
    // Empties the log for the next case of a table.
    void EmptyLog() {
        // Only documents with a LogAction item go, and whatever else the log database holds stays
        // for the next case. Without this a later round would count the entries of the earlier
        // ones.
        DBHANDLE log = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxlog.nsf", &log), NOERROR);
        for (NOTEID id : QuarantineNotes(log)) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(log, id, 0, &note) != NOERROR)
                continue;
            bool entry = NSFItemIsPresent(note, "LogAction", 9);
            // The note is closed before it is deleted, so the item has to be looked up first and
            // remembered.
            NSFNoteClose(note);
            if (entry)
                NSFNoteDelete(log, id, 0);
        }
        NSFDbClose(log);
    }
};

// The action with which an infected, unsigned note is expected to be copied to the quarantine
// database and then deleted, shown in the statistics and the log as action 2.
const char kMoveDelete[] = "MD";

TEST_F(ScanNoteTest, CleanHeldMailIsStampedAndReleasedAndReportedOnce) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}};
    Script script;
    NOTEID id = HeldMail({{"report.txt", "nothing to see here"}});
    // Type 4 is the scan used throughout for held mail: it is the one after which a mail is
    // expected to be released.
    Report report = Scan(config, &script, id, 4);
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(report.code, 5);
    EXPECT_EQ(+report.stats.dwFilesScanned, 1u);
    EXPECT_EQ(+report.stats.dwAttachments, 1u);
    EXPECT_EQ(+report.stats.dwDetections, 0u);
    // This word counts notes that could not be scanned. It is 1 for a sealed note in an on-demand
    // scan and for a damaged one, so 0 says the note was read.
    EXPECT_EQ(+report.stats.wReserved, 0);
    EXPECT_FALSE(Held(id));
    EXPECT_TRUE(Stamped(id));
    // A clean mail leaves no entry, so in the other tests any log document comes from a finding or
    // from something that was not read.
    EXPECT_TRUE(LogDocuments().empty());
}

TEST_F(ScanNoteTest, CleanableVirusInHeldMailIsCleanedSavedStampedAndReleased) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", "C"}};
    Script script;
    // The engine reports the virus, overwrites the start of the file and cuts it to 5 bytes, then
    // reports the repair: the 10 bytes VIRUSBYTES become CLEANBYTES and end as CLEAN. The same
    // four steps serve the other cleaning tests.
    script.steps = {Found("Cleanable"), WriteAt(0, "CLEAN"), Cut(5), Repaired("Cleanable")};
    NOTEID id = HeldMail({{"infected.com", "VIRUSBYTES"}});
    Report report = Scan(config, &script, id, 4);
    EXPECT_EQ(+report.stats.dwAction, 1u);
    EXPECT_EQ(+report.stats.dwCleaned, 1u);
    EXPECT_FALSE(Held(id));
    EXPECT_TRUE(Stamped(id));
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    // The log document carries the same action number as dwAction in the statistics, here 1 for a
    // note that was changed and kept.
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{"1"});
}

// The log names the mail's subject and sender as its reader sees them: Notes texts of any script, and
// the headers of an internet mail with their encoded words read through their charsets.
TEST_F(ScanNoteTest, TheLogNamesSubjectAndSenderAsTheMailShowsThem) {
    const std::string jane = "\u0416\u0430\u043d\u043d\u0430/Org1",
                      subject = "\u8acb\u6c42 \u0421\u0447\u0451\u0442";
    // The first case takes the names from Notes items, the second from internet headers alone. In
    // the second Subject two encoded words of different charsets follow each other; the blank
    // between adjacent encoded words is not part of the text, so the expected subject has none at
    // that place.
    const struct {
        std::string internetHeaders; // empty: the Notes items
        std::string sender, subject;
    } cases[] = {
        {"", jane, subject},
        {"From: =?KOI8-R?B?79Teo9Q=?= <a@example.com>\r\nSubject: =?ISO-2022-JP?B?GyRCQEE1YT1xGyhC?= "
         "=?KOI8-R?Q?=F3=DE=A3=D4?=\r\n\r\n",
         "\u041e\u0442\u0447\u0451\u0442 <a@example.com>", "\u8acb\u6c42\u66f8\u0421\u0447\u0451\u0442"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        // Notes keeps item texts in LMBCS, so the UTF-8 texts are converted before they are
        // stored, and NativeTexts turns the logged values back before they are compared.
        const std::string from = testsupport::LmbcsText(jane), title = testsupport::LmbcsText(subject);
        const NOTEID id =
            HeldMail({{"infected.com", "VIRUSBYTES"}}, {{"From", from.c_str()}, {"Subject", title.c_str()}});
        if (!c.internetHeaders.empty()) {
            NOTEHANDLE note = Open(id);
            // HeldMail always sets these two items. They are removed so that the headers are the
            // only source of sender and subject; if they stayed, the test could pass without the
            // headers being decoded at all.
            NSFItemDelete(note, "From", 4);
            NSFItemDelete(note, "Subject", 7);
            std::string headers, body;
            testsupport::AppendInternetHeaders(note, c.internetHeaders, &headers, &body);
            EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            NSFNoteClose(note);
        }
        Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", "C"}};
        Script script;
        script.steps = {Found("Cleanable"), WriteAt(0, "CLEAN"), Cut(5), Repaired("Cleanable")};
        ScanOnce(config, id, 4, script);
        auto docs = LogDocuments();
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(testsupport::NativeTexts(docs[0]["LogSender"]), std::vector<std::string>{c.sender});
        EXPECT_EQ(testsupport::NativeTexts(docs[0]["LogSubject"]), std::vector<std::string>{c.subject});
        // The next case expects exactly one document again.
        EmptyLog();
    }
}

// Another writer saves the held message while it is scanned: the scan's own save then fails, and a
// scan that reported success would leave the message held and unstamped with nobody to scan it again.
TEST_F(ScanNoteTest, AHeldMessageSavedByAnotherWriterDuringItsScanIsReportedAsNotDealtWith) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}};
    Script script;
    NOTEID id = HeldMail({{"report.txt", "nothing to see here"}});
    // Runs in the middle of the scan and saves the note through a second handle. The copy the scan
    // has open is then older than the one in the database, which makes its own update fail with a
    // conflict.
    script.during = [this, id] {
        NOTEHANDLE other = Open(id);
        NSFItemSetText(other, "Subject", "saved meanwhile", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(other, 0), NOERROR);
        NSFNoteClose(other);
    };
    // Done by hand and not through Scan, because Scan drops the status of ScanObject and that
    // status is what this test is about.
    config.config.SetNoteID(configId_);
    Start(config, &script, id, 4);
    EXPECT_EQ(session_->ScanObject(), ERR_CONFLICT);
    EXPECT_TRUE(Held(id)) << "the other writer's save stands";
    EXPECT_FALSE(Stamped(id));

    // Scanned again as that writer left it, it is stamped and released.
    script.during = nullptr;
    EXPECT_EQ(session_->ScanObject(), NOERROR);
    EXPECT_FALSE(Held(id));
    EXPECT_TRUE(Stamped(id));
}

TEST_F(ScanNoteTest, InfectedMailWithMoveDeleteGoesToQuarantineWithItsCopyAndIsDeleted) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    Script script;
    // The same virus twice in one attachment, so that the quarantine document has something to
    // merge: it must still list one type of exception.
    script.steps = {Found("Bad.Virus"), Found("Bad.Virus")};
    NOTEID id = HeldMail({{"infected.com", "VIRUSBYTES"}});
    {
        NOTEHANDLE note = Open(id);
        NSFItemAppendTextList(note, "DocReaders", "Jane Doe/Org1", MAXWORD, TRUE);
        NSFItemAppendTextList(note, "DocReaders", "John Doe/Org1", MAXWORD, TRUE);
        // Readers flag on the item: rewrite it with the flag.
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        NSFItemInfo(note, "DocReaders", 0, &item, &type, &value, &length);
        // The bytes are copied while the value is locked, because deleting the item below frees
        // the block they live in.
        std::string bytes(static_cast<const char*>(OSLockBlock(const char, value)), length);
        OSUnlockBlock(value);
        // NSFItemAppend adds an item and does not replace one of the same name, so the old item
        // has to go first. Otherwise the note would carry DocReaders twice, once without the
        // readers flag.
        NSFItemDelete(note, "DocReaders", 0);
        // The value from NSFItemInfo begins with its two-byte type word. NSFItemAppend takes the
        // type as an argument of its own and wants only the data after it, hence plus 2 on the
        // pointer and minus 2 on the length.
        NSFItemAppend(note, ITEM_READERS | ITEM_SUMMARY, "DocReaders", 0, type, bytes.data() + 2, length - 2);
        // A mark the mail brings along. The copy is expected to have "N" here, which shows that
        // the incoming value was replaced and not carried over.
        NSFItemSetText(note, "KVG101600", "Y", 1);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    Report report = Scan(config, &script, id, 4);
    EXPECT_EQ(+report.stats.dwAction, 2u);
    EXPECT_FALSE(Exists(id));

    DBHANDLE quarantine = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
    std::vector<NOTEID> ids = QuarantineNotes(quarantine);
    // The quarantine document and the copy of the mail, nothing more, although the virus was found
    // twice.
    ASSERT_EQ(ids.size(), 2u);
    NOTEHANDLE doc = NULLHANDLE, copy = NULLHANDLE;
    for (NOTEID qid : ids) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(quarantine, qid, 0, &note), NOERROR);
        (ItemText(note, "Form") == "(Quarantine)" ? doc : copy) = note;
    }
    ASSERT_NE(doc, NULLHANDLE);
    ASSERT_NE(copy, NULLHANDLE);
    // One finding kind however many detections; the source and the engine.
    EXPECT_EQ(NSFItemGetTextListEntries(doc, "QN_TypeOfException"), 1);
    EXPECT_EQ(ItemText(doc, "QN_TypeOfException"), "0");
    EXPECT_EQ(ItemText(doc, "QN_EngineVersion"), "4.3.21 engine");
    EXPECT_EQ(ItemText(doc, "QN_DATVersion"), "4321");
    // Author and recipients come from From and SendTo of the held mail.
    EXPECT_EQ(ItemText(doc, "QN_Author"), "Jane Doe/Org1");
    EXPECT_EQ(ItemText(doc, "QN_Recipients"), "John Doe/Org1");
    EXPECT_EQ(ItemText(doc, "QN_RescanFlag"), "1");
    // The readers field keeps its restriction as data: its name in one item and both its entries
    // in another.
    EXPECT_EQ(ItemText(doc, "QN_ReadersFieldName"), "DocReaders");
    EXPECT_EQ(NSFItemGetTextListEntries(doc, "QN_CopyOfReadersField"), 2);
    // A UNID is 16 bytes, written as 32 hexadecimal digits.
    EXPECT_EQ(ItemText(doc, "QN_UNIDOfOriginal").size(), 32u);
    EXPECT_EQ(ItemText(doc, "OA_AttachScanAction"), "MD");
    // An OA_ item without a value is left out, and an item of another prefix is never taken.
    EXPECT_FALSE(NSFItemIsPresent(doc, "OA_X", 0));
    EXPECT_FALSE(NSFItemIsPresent(doc, "XX_Other", 0));
    // rfind with position 0 looks at the start only, so this is a test for a prefix. What stands
    // in the parentheses is left open.
    EXPECT_TRUE(ItemText(doc, "QN_VirusName").rfind("Bad.Virus (", 0) == 0);
    // The copy: a response of the document, with a fresh mark that this installation proves.
    ORIGINATORID oid{};
    NSFNoteGetInfo(doc, _NOTE_OID, &oid);
    BLOCKID refValue{};
    WORD refType = 0;
    DWORD refLength = 0;
    ASSERT_EQ(NSFItemInfo(copy, "$REF", 4, nullptr, &refType, &refValue, &refLength), NOERROR);
    EXPECT_EQ(refType, TYPE_NOTEREF_LIST);
    const BYTE* ref = OSLockBlock(const BYTE, refValue);
    // The value is the type word, then the LIST header, then the UNID of the parent. An originator
    // ID starts with the same UNID, so comparing its first sizeof(UNID) bytes is enough and leaves
    // out the sequence fields behind it.
    EXPECT_EQ(std::memcmp(ref + 2 + sizeof(LIST), &oid, sizeof(UNID)), 0);
    OSUnlockBlock(refValue);
    EXPECT_EQ(ItemText(copy, "KVG101600"), "N");
    EXPECT_TRUE(CVH_UT_SpamMark::IsMarkProven(copy, "KVG101600"));
    EXPECT_EQ(ItemText(copy, "Subject"), "Hello");
    // The copy's attachment came along.
    EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(copy), {{"infected.com", "VIRUSBYTES"}}));
    // Both notes are closed before the database they belong to.
    NSFNoteClose(doc);
    NSFNoteClose(copy);
    NSFDbClose(quarantine);

    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{"2"});
    // One quarantine ID in the log entry leads from the log to the document looked at above.
    EXPECT_EQ(docs[0]["LogQuarantineID"].size(), 1u);
}

TEST_F(ScanNoteTest, TheQuarantineDocumentKeepsTheFormAndItsSharedFieldsOrNotesAStoredForm) {
    // The form of the scanned note: its title, information and body with one shared and one own field.
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &form), NOERROR);
    WORD formClass = NOTE_CLASS_FORM;
    // A new note is a document until its class is set. The class is set before the save so that
    // the note can be found as a form by its title.
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    NSFItemSetText(form, "$TITLE", "Memo", MAXWORD);
    NSFItemSetText(form, "$Info", "form info", MAXWORD);
    std::string body;
    // The two records differ in name and flags only, and the one with 0x0800 is the one expected
    // in QN_SharedFields. The names also differ in parity, so both ways through the padding below
    // are taken.
    for (auto [name, flags] : {std::pair<std::string, WORD>{"SharedOne", 0x0800}, {"OwnField", 0}}) {
        // Seven words make the fixed part of 14 bytes; the second word is the record's length with
        // the name, the last one the name's length. SharedOne has 9 letters, so its record says
        // 23; OwnField has 8 and says 22.
        WORD record[7] = {0xFF8A, static_cast<WORD>(14 + name.size()), flags, 0, 0,
                          0,      static_cast<WORD>(name.size())};
        std::string bytes(reinterpret_cast<const char*>(record), sizeof record);
        bytes += name;
        // Composite data records start at even offsets. The odd one, 23 bytes long, gets one
        // filler byte that its length does not count, and the next record begins at 24. Without it
        // the second record would be read one byte off.
        if (name.size() % 2)
            bytes += '\0';
        body += bytes;
    }
    ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data(), body.size()), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NSFNoteClose(form);

    // The first round scans a note that relies on its form, the second one that carries $Info
    // itself and so counts as having its form stored. The form in the database is the same both
    // times, which shows that a stored form keeps it from being used.
    for (bool stored : {false, true}) {
        Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
        Script script;
        script.steps = {Found("Bad.Virus")};
        NOTEID id = stored ? Note({{"$Info", "carried"}}, {{"a.com", "VIRUSBYTES"}})
                           : Note({}, {{"a.com", "VIRUSBYTES"}});
        Scan(config, &script, id, 5);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        DBHANDLE quarantine = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        for (NOTEID qid : QuarantineNotes(quarantine)) {
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(quarantine, qid, 0, &note), NOERROR);
            if (ItemText(note, "Form") == "(Quarantine)") {
                EXPECT_EQ(ItemText(note, "QN_HadStoredForm"), stored ? "1" : "") << stored;
                EXPECT_EQ(ItemText(note, "$TITLE"), stored ? "" : "Memo") << stored;
                // One shared field and not two: OwnField is in the form as well but lacks the
                // flag.
                EXPECT_EQ(NSFItemGetTextListEntries(note, "QN_SharedFields"), stored ? 0 : 1) << stored;
                if (!stored) {
                    EXPECT_EQ(ItemText(note, "QN_SharedFields"), "SharedOne");
                }
            } else {
                // The mark of the copy tells the two kinds apart too: "Y" for a note with a stored
                // form, "N" for one without.
                EXPECT_EQ(ItemText(note, "KVG101600"), stored ? "Y" : "N") << stored;
            }
            NSFNoteClose(note);
            // Both rounds use the same quarantine database, so what this round left is removed
            // once it has been checked.
            NSFNoteDelete(quarantine, qid, 0);
        }
        NSFDbClose(quarantine);
    }
}

// The quarantine document takes what the note's form has: a form without $Info, $Body or a title
// still gets its copy made and read back, and the note goes as configured.
TEST_F(ScanNoteTest, TheQuarantineCopyIsMadeWhateverItemsTheFormLacks) {
    // All forms are made before the first scan, so each case has to find its own form among the
    // others, the default one included.
    for (const scantest::FormCase& c : scantest::FormCases())
        scantest::MakeForm(db_, c.title, c.info, c.body, c.isDefault);
    for (const scantest::FormCase& c : scantest::FormCases()) {
        Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
        Script script;
        script.steps = {Found("Bad.Virus")};
        const NOTEID id = Note({{"Form", c.form}, {"Subject", c.name}}, {{"a.com", "VIRUSBYTES"}});
        const Report report = ScanOnce(config, id, 5, script);
        // A form that lacks items must not change the outcome: the note is copied, then deleted,
        // as with a complete form.
        EXPECT_EQ(+report.stats.dwAction, 2u) << c.name;
        EXPECT_FALSE(Exists(id)) << c.name;
        DBHANDLE quarantine = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        int documents = 0, copies = 0;
        for (NOTEID qid : QuarantineNotes(quarantine)) {
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(quarantine, qid, 0, &note), NOERROR);
            if (ItemText(note, "Form") == "(Quarantine)") {
                ++documents;
                // A title the form lacks leaves the item empty and is no reason to give up the
                // document. The same holds for $Info and $Body on the next lines.
                EXPECT_EQ(ItemText(note, "$TITLE"), c.title != nullptr ? c.title : "") << c.name;
                EXPECT_EQ(ItemText(note, "$Info"), c.info != nullptr ? c.info : "") << c.name;
                EXPECT_EQ(NSFItemIsPresent(note, "$Body", 5) != FALSE, c.body) << c.name;
            } else {
                ++copies;
                EXPECT_EQ(ItemText(note, "Subject"), c.name);
                EXPECT_EQ(ItemText(note, "KVG101600"), "N") << c.name;
                EXPECT_TRUE(CVH_UT_SpamMark::IsMarkProven(note, "KVG101600")) << c.name;
                EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(note), {{"a.com", "VIRUSBYTES"}}))
                    << c.name;
            }
            NSFNoteClose(note);
            NSFNoteDelete(quarantine, qid, 0);
        }
        NSFDbClose(quarantine);
        // The checks inside the loop say nothing if the loop finds no notes. These two counts make
        // sure that one document and one copy really went through it.
        EXPECT_EQ(documents, 1) << c.name;
        EXPECT_EQ(copies, 1) << c.name;
    }
}

TEST_F(ScanNoteTest, ANoteWhoseFormHasNoDesignNoteGetsTheDefaultFormsItems) {
    // The order matters: the default form made in the second round is not removed, so the round
    // without one has to come first.
    for (bool withDefault : {false, true}) {
        if (withDefault) {
            NOTEHANDLE form = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db_, &form), NOERROR);
            // The default bit makes it the form used for documents whose own form is not found. No
            // design note is called Reply in either round.
            WORD formClass = NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT;
            NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
            NSFItemSetText(form, "$TITLE", "Document", MAXWORD);
            NSFItemSetText(form, "$Info", "default info", MAXWORD);
            ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
            NSFNoteClose(form);
        }
        Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
        Script script;
        script.steps = {Found("Bad.Virus")};
        NOTEID id = Note({{"Form", "Reply"}}, {{"a.com", "VIRUSBYTES"}});
        Scan(config, &script, id, 5);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        DBHANDLE quarantine = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        // Counts the documents so that a quarantine without one fails the test, where the loop
        // alone would simply pass.
        int documents = 0;
        for (NOTEID qid : QuarantineNotes(quarantine)) {
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(quarantine, qid, 0, &note), NOERROR);
            if (ItemText(note, "Form") == "(Quarantine)") {
                ++documents;
                EXPECT_EQ(ItemText(note, "$TITLE"), withDefault ? "Document" : "") << withDefault;
                EXPECT_EQ(ItemText(note, "$Info"), withDefault ? "default info" : "") << withDefault;
            }
            NSFNoteClose(note);
            NSFNoteDelete(quarantine, qid, 0);
        }
        NSFDbClose(quarantine);
        EXPECT_EQ(documents, 1) << withDefault;
    }
}

TEST_F(ScanNoteTest, CleanWithoutQuarantineForCleanCopiesNothing) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", "C"}};
    Script script;
    script.steps = {Found("Cleanable"), WriteAt(0, "CLEAN"), Cut(5), Repaired("Cleanable")};
    NOTEID id = Note({{"Subject", "x"}}, {{"infected.com", "VIRUSBYTES"}});
    Scan(config, &script, id, 5);
    DBHANDLE quarantine = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
    // Cleaning succeeded and this configuration asks for no copy of cleaned notes, so the
    // quarantine stays as the set-up left it. The move-and-delete tests find two notes at this
    // point.
    EXPECT_TRUE(QuarantineNotes(quarantine).empty());
    NSFDbClose(quarantine);
}

TEST_F(ScanNoteTest, AttachmentCountAboveTheLimitBlocksAndTheLimitItselfDoesNot) {
    // The limit is 5: five attachments pass and are scanned, six are one too many. The size limit
    // is switched on as well but is never reached, with 10 bytes per file and at most 60 in all,
    // so the count alone decides.
    for (int count : {5, 6}) {
        Config config{{"WhatToScan", "F"},
                      {"ScanAllAttachments", "A"},
                      {"BlockAttachmentNumberFlag", "1"},
                      {"BlockAttachmentSizeFlag", "1"}};
        config.SetNumber("MaxNoOfAttachments", 5);
        config.SetNumber("MaxAttachmentSize", 4096);
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < count; ++i)
            files.emplace_back("f" + std::to_string(i) + ".txt", "small file");
        Script script;
        NOTEID id = HeldMail(files);
        Report report = Scan(config, &script, id, 4);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        if (count == 5) {
            EXPECT_EQ(+report.stats.dwBlockHits, 0u);
            EXPECT_EQ(+report.stats.dwFilesScanned, 5u);
            EXPECT_FALSE(Held(id));
        } else {
            // One hit for the note, not one for each attachment, while dwAttachments still counts
            // all six.
            EXPECT_EQ(+report.stats.dwBlockHits, 1u);
            EXPECT_EQ(+report.stats.dwAttachments, 6u);
            EXPECT_EQ(+report.stats.dwAction, 2u);
            EXPECT_FALSE(Exists(id));
        }
    }
}

TEST_F(ScanNoteTest, AttachmentSizesAreSummedInSixtyFourBits) {
    Config config{{"WhatToScan", "F"}};
    Script script;
    NOTEID id = Note({}, {{"a.bin", "aaaa"}, {"b.bin", "bbbb"}});
    auto& access = Start(config, &script, id);
    // The test owns the note and lends it to the session, so that AttachmentBytes can run without
    // a scan.
    auto note = std::make_unique<CVH_UT_Note>();
    ASSERT_EQ(note->Open(db_, id, 0), NOERROR);
    // The attachments have to be loaded before their sizes can be replaced below.
    ASSERT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
    // The sizes are changed in memory only, as no real file of 4 GB is needed. 0xFFFFFFFF plus 2
    // is 0x100000001; a sum kept in 32 bits would come out as 1 and pass under any limit.
    note->m_pAttachments[0]->m_dwObjectFileSize = 0xFFFFFFFF;
    note->m_pAttachments[1]->m_dwObjectFileSize = 2;
    access.SetNote(note.get());
    EXPECT_EQ(access.AttachmentBytes(), 0x100000001ULL);
    // The session must not keep a pointer to a note that the unique_ptr is about to destroy. The
    // other tests that lend a note take it back the same way.
    access.SetNote(nullptr);
    // The limit counts units of 2^20 bytes: 4096 of them are 0x100000000, which is exactly at the
    // limit and allowed, and one byte more exceeds it. The last line has 12 bytes against 4096:
    // were the limit multiplied in 32 bits it would wrap to 0, and even this small size would
    // exceed it.
    EXPECT_TRUE(CVH_NS_ScanSession::ExceedsSizeLimit(0x100000001ULL, 4095));
    EXPECT_FALSE(CVH_NS_ScanSession::ExceedsSizeLimit(0x100000000ULL, 4096));
    EXPECT_TRUE(CVH_NS_ScanSession::ExceedsSizeLimit(0x100000001ULL, 4096));
    EXPECT_FALSE(CVH_NS_ScanSession::ExceedsSizeLimit(12, 4096));
}

// An object that was not read in full is never clean: with the action on it is left uncleaned and
// the note takes the action step; off, the note goes on as configured; the entry is always logged.
TEST_F(ScanNoteTest, ObjectsNotReadInFullFollowTheirActions) {
    // One way for the engine not to finish: the events it sends, the code it returns, and the
    // setting that decides what then happens to the note.
    struct Reason {
        const char* name;
        std::vector<Step> steps;
        uint16_t result;
        const char* flag;
    };
    // In the first five the engine returns 0 and tells the reason in an event. In the last it
    // sends nothing and returns an error, so the session must take the missing result itself as
    // not scanned.
    const std::vector<Reason> reasons = {
        {"password", {NotScanned(AV_SCANERR_ENCRYPTED)}, 0, "PasswordProtectedFlag"},
        {"corrupt", {NotScanned(AV_SCANERR_CORRUPT)}, 0, "UnscannableFlag"},
        {"too deep", {NotScanned(AV_SCANERR_TOO_DEEP)}, 0, "UnscannableFlag"},
        {"unsupported", {NotScanned(AV_SCANERR_UNSUPPORTED)}, 0, "UnscannableFlag"},
        {"truncated", {NotScanned(AV_SCANERR_TRUNCATED)}, 0, "UnscannableFlag"},
        {"engine failure", {}, AVERR_HANDLE, "UnscannableFlag"},
    };
    for (const Reason& reason : reasons) {
        // With "C" there is nothing to clean in an object that was not read, so the action for a
        // failed clean applies, which is set to move and delete. With "L" the note is only logged,
        // even when the flag is on.
        for (const char* primary : {"L", "C", kMoveDelete}) {
            for (bool on : {false, true}) {
                Config config{{"WhatToScan", "F"},
                              {"ScanAllAttachments", "A"},
                              {"AttachScanAction", primary},
                              {"AttachScanActionOnFail", kMoveDelete},
                              {reason.flag, on ? "1" : "0"}};
                Script script;
                script.steps = reason.steps;
                script.result = reason.result;
                NOTEID id = HeldMail({{"archive.zip", "PK unreadable"}});
                Report report = Scan(config, &script, id, 4);
                CVH_NS_ScanSession::DeleteScanSession(session_);
                session_ = nullptr;
                std::string where = std::string(reason.name) + " " + primary + (on ? " on" : " off");
                // Both conditions are needed. For the password case with "C": flag on gives
                // deletion and action 2, flag off gives release and action 3.
                bool acts = on && std::string(primary) != "L";
                if (acts) {
                    EXPECT_FALSE(Exists(id)) << where;
                    EXPECT_EQ(+report.stats.dwAction, 2u) << where;
                } else {
                    EXPECT_TRUE(Exists(id)) << where;
                    EXPECT_FALSE(Held(id)) << where;
                    EXPECT_TRUE(Stamped(id)) << where;
                    // Action 3 stands for a note that was only logged. The mail still moves on, so
                    // it is stamped and released like a clean one.
                    EXPECT_EQ(+report.stats.dwAction, 3u) << where;
                }
                // Only an engine that returned normally counts as having scanned the file, even
                // where it reported that it could not read it.
                EXPECT_EQ(+report.stats.dwFilesScanned, reason.result == 0 ? 1u : 0u) << where;
                auto docs = LogDocuments();
                ASSERT_FALSE(docs.empty()) << where;
                // The outcome stands in the last document, since a note that is acted on can leave
                // more than one.
                EXPECT_EQ(docs.back()["LogActionTaken"], std::vector<std::string>{acts ? "2" : "3"}) << where;
                // There are 36 rounds, 6 reasons with 3 actions and 2 settings, and each one must
                // start with an empty log.
                EmptyLog();
            }
        }
    }
}

TEST_F(ScanNoteTest, SealedMailIsTrustedOnlyAsConfiguredAndNeverOnItsFrom) {
    struct Row {
        const char* whoToTrust;
        const char* signature; // nullptr: none
        bool released;
    };
    const Row rows[] = {
        {"1", nullptr, true},
        {"0", nullptr, false},
        {"S", nullptr, false},  // only a From that matches the list
        {"S", "forged", false}, // a signature that does not verify
    };
    for (const Row& row : rows) {
        Config config{{"WhatToScan", "F"},
                      {"ScanAllAttachments", "A"},
                      {"WhoToTrust", row.whoToTrust},
                      {"WhoToTrustSpecific", "*/Org1"}};
        Script script;
        // A text item called $Seal is enough to make the note count as sealed; no key is involved.
        // Real seals are tested in SignedMailTest.
        NOTEID id = HeldMail({}, {{"$Seal", "sealed"}});
        if (row.signature != nullptr) {
            NOTEHANDLE note = Open(id);
            NSFItemSetText(note, "$Signature", row.signature, MAXWORD);
            NSFNoteUpdate(note, 0);
            NSFNoteClose(note);
        }
        Report report = Scan(config, &script, id, 4);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        if (row.released) {
            EXPECT_FALSE(Held(id)) << row.whoToTrust;
            EXPECT_TRUE(Stamped(id)) << row.whoToTrust;
        } else {
            EXPECT_FALSE(Exists(id)) << row.whoToTrust;
            EXPECT_EQ(+report.stats.dwAction, 2u) << row.whoToTrust;
        }
    }
}

// Mail signed and sealed by its sender with real keys: the server's ID, Alice's in the Directory, Eve's
// unknown to it.
class SignedMailTest : public ScanNoteTest {
  protected:
    // The Directory has to be there before the keys are published, as publishing writes them to
    // it. Eve has an ID and can sign, but her keys are never published, so her signature has
    // nothing to be checked against.
    void SetUp() override {
        ScanNoteTest::SetUp();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/names.json",
                                               &error),
                  NOERROR)
            << error;
        for (const auto& [file, name, publish] : {std::tuple{"server.id", "CN=Srv1/O=Org1", true},
                                                  std::tuple{"alice.id", "CN=Alice Adams/O=Org1", true},
                                                  std::tuple{"bob.id", "CN=Bob Baker/O=Org1", true},
                                                  std::tuple{"eve.id", "CN=Eve Evans/O=Org1", false}}) {
            ASSERT_EQ(SECKFMCreateIDFile(file, name), NOERROR) << file;
            if (publish) {
                ASSERT_EQ(SECKFMPublishPublicKeys(file), NOERROR) << file;
            }
        }
    }

    // What happens to the mail between signing and saving.
    enum class Change { None, SubjectAfterSigning };
    // Held mail from a forgeable From in the trusted organisation, with a virus attachment, sealed for
    // the recipient and signed by the ID (nullptr: unsigned); its id.
    NOTEID SealedMail(const char* recipient, const char* signer, Change change = Change::None) {
        // HeldMail is not used here because it saves the mail and marks it as held at once, while
        // this mail has to be sealed and signed first. The order of the steps is fixed: fields and
        // attachment, seal, signature, the optional change, then the hold.
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "From", "Alice Adams/Org1", MAXWORD);
        NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
        NSFItemSetText(note, "Subject", "Hello", MAXWORD);
        NSFItemSetText(note, "Body", "see the attachment", MAXWORD);
        std::string source = instance_->dataDir() + "/virus.bin";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << "VIRUSBYTES";
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), "a.com", 0), NOERROR);
        if (recipient != nullptr) {
            const char* recipients[] = {recipient};
            EXPECT_EQ(NSFNoteSeal(note, 1, recipients), NOERROR);
        }
        if (signer != nullptr) {
            EXPECT_EQ(NSFNoteSignExt(note, signer), NOERROR);
        }
        // The change comes after the signature, which was made over "Hello" and so no longer
        // verifies.
        if (change == Change::SubjectAfterSigning)
            NSFItemSetText(note, "Subject", "Hello again", MAXWORD);
        // The router holds it after the sender signed it.
        CVH_UT_MailBox box(nullptr, nullptr);
        box.HoldMail(note);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    // Answers with the status of the check only. The signer's name is written to the buffer, which
    // has room for the longest user name and its terminator, but is not looked at.
    STATUS Verify(NOTEID id) {
        NOTEHANDLE note = Open(id);
        char signer[MAXUSERNAME + 1] = {};
        STATUS status = NSFNoteVerifySignature(note, nullptr, nullptr, signer, nullptr);
        NSFNoteClose(note);
        return status;
    }
};

TEST_F(SignedMailTest, SealedMailIsTrustedOnlyOnItsVerifiedSigner) {
    struct Row {
        const char* what;
        const char* trust;     // WhoToTrustSpecific
        const char* recipient; // sealed for
        const char* signer;    // ID file, nullptr: unsigned
        Change change;
        bool released;
    };
    const Row rows[] = {
        {"a trusted signer", "*/Org1", "Srv1/Org1", "alice.id", Change::None, true},
        {"an exact entry", "Alice Adams/Org1", "Srv1/Org1", "alice.id", Change::None, true},
        {"an entry of another case", "*/ORG1", "Srv1/Org1", "alice.id", Change::None, true},
        {"sealed for someone else, trusted signer", "*/Org1", "Bob Baker/Org1", "alice.id", Change::None,
         true},
        {"a bare organisation", "Org1", "Srv1/Org1", "alice.id", Change::None, false},
        {"another organisation", "*/Org2", "Srv1/Org1", "alice.id", Change::None, false},
        {"only a From in the list", "*/Org1", "Srv1/Org1", nullptr, Change::None, false},
        {"a broken signature", "*/Org1", "Srv1/Org1", "alice.id", Change::SubjectAfterSigning, false},
        {"an unknown signer", "*/Org1", "Srv1/Org1", "eve.id", Change::None, false},
        {"sealed for someone else, unsigned", "*/Org1", "Bob Baker/Org1", nullptr, Change::None, false},
    };
    for (const Row& row : rows) {
        Config config{{"WhatToScan", "F"},
                      {"ScanAllAttachments", "A"},
                      {"AttachScanAction", "C"},
                      {"WhoToTrust", "S"},
                      {"WhoToTrustSpecific", row.trust}};
        Script script;
        // Should the engine be called after all, it would find a virus. That no file is scanned
        // shows that the decision rests on the signer alone.
        script.steps = {Found("Bad.Virus")};
        NOTEID id = SealedMail(row.recipient, row.signer, row.change);
        Report report = Scan(config, &script, id, 4);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        EXPECT_EQ(+report.stats.dwFilesScanned, 0u) << row.what << ": a sealed note is never scanned";
        if (row.released) {
            EXPECT_FALSE(Held(id)) << row.what;
            EXPECT_TRUE(Stamped(id)) << row.what;
            EXPECT_EQ(Verify(id), NOERROR) << row.what << ": stamping and release keep the signature";
        } else {
            EXPECT_FALSE(Exists(id)) << row.what;
            EXPECT_EQ(+report.stats.dwAction, 2u) << row.what;
        }
    }
}

TEST_F(SignedMailTest, UntrustedSealedMailGoesToQuarantineStillSealed) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"WhoToTrust", "0"}};
    Script script;
    NOTEID id = SealedMail("Bob Baker/Org1", "alice.id");
    Scan(config, &script, id, 4);
    CVH_NS_ScanSession::DeleteScanSession(session_);
    session_ = nullptr;
    EXPECT_FALSE(Exists(id));
    DBHANDLE quarantine = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
    int copies = 0;
    for (NOTEID copyId : QuarantineNotes(quarantine)) {
        NOTEHANDLE copy = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(quarantine, copyId, 0, &copy), NOERROR);
        // The quarantine database also holds the document that describes the mail, which is not
        // sealed, so the seal picks out the copy. Exactly one is expected.
        BOOL isSealed = FALSE;
        NSFNoteIsSignedOrSealed(copy, nullptr, &isSealed);
        if (isSealed) {
            ++copies;
            // Sealing takes the Body out of the readable items, so its absence shows that the copy
            // was not opened on the way to the quarantine.
            EXPECT_FALSE(NSFItemIsPresent(copy, "Body", 4));
            ENCRYPTION_KEY key{};
            EXPECT_EQ(NSFNoteDecrypt(copy, 0, &key), ERR_NOTE_NO_KEY) << "the server is no recipient";
        }
        NSFNoteClose(copy);
    }
    NSFDbClose(quarantine);
    EXPECT_EQ(copies, 1);
}

TEST_F(SignedMailTest, ASignedNoteWithAVirusIsOnlyLoggedWhenSignaturesMustNotBreak) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    Script script;
    script.steps = {Found("Bad.Virus")};
    // No recipient, so the mail is signed but not sealed and the engine can read it.
    NOTEID id = SealedMail(nullptr, "alice.id");
    Report report = Scan(config, &script, id, 1);
    EXPECT_EQ(+report.stats.dwDetections, 1u);
    // The virus is counted as found, but removing the attachment would break the signature.
    // Although the configuration says move and delete, the note is only logged with action 3.
    EXPECT_EQ(+report.stats.dwAction, 3u);
    EXPECT_EQ(Verify(id), NOERROR) << "the signature still holds";
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{"3"});
}

TEST_F(ScanNoteTest, SealedNoteOfAnOnDemandScanIsLoggedAsNotScanned) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    Script script;
    NOTEID id = Note({{"$Seal", "sealed"}}, {{"a.com", "VIRUSBYTES"}});
    // Held mail of this kind would be trusted or deleted; a scan of type 1 does neither, leaves
    // the note where it is and counts it as not scanned.
    Report report = Scan(config, &script, id, 1);
    EXPECT_EQ(+report.stats.wReserved, 1);
    EXPECT_EQ(+report.stats.dwAction, 3u);
    EXPECT_TRUE(Exists(id));
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{"3"});
    EXPECT_FALSE(docs[0]["LogExceptionDetails"].empty());
}

TEST_F(ScanNoteTest, SignedNoteWithoutBreakingSignaturesIsOnlyLogged) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    Script script;
    script.steps = {Found("Bad.Virus")};
    // Here the signature is plain text that no key made. The note is still treated as signed, so
    // the rule depends on the item being there and not on its being valid.
    NOTEID id = Note({{"$Signature", "sig"}}, {{"a.com", "VIRUSBYTES"}});
    Report report = Scan(config, &script, id, 1);
    EXPECT_EQ(+report.stats.dwAction, 3u);
    EXPECT_TRUE(Exists(id));
    NOTEHANDLE note = Open(id);
    EXPECT_EQ(ItemText(note, "$Signature"), "sig");
    BLOCKID file{};
    // The attachment with the virus is still in place too.
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, &file, nullptr, nullptr, nullptr), NOERROR);
    NSFNoteClose(note);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{"3"});
}

TEST_F(ScanNoteTest, ACopiedStampSkipsNothing) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}};
    Script script;
    NOTEID stamped = Note({}, {{"a.txt", "clean text"}});
    {
        NOTEHANDLE note = Open(stamped);
        CVH_UT_MailBox box(nullptr, nullptr);
        // Puts a real stamp on the first note, which serves only as the source of the value.
        box.StampNote(note, FALSE, FALSE);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NOTEHANDLE source = Open(stamped);
    std::string stamp = ItemText(source, VH_ITEM_SCANSTAMP);
    NSFNoteClose(source);
    // Same attachment and same stamp in a different note. If a stamp were accepted wherever it is
    // found, this note would be skipped and the count below would be 0.
    NOTEID id = Note({{VH_ITEM_SCANSTAMP, stamp.c_str()}}, {{"a.txt", "clean text"}});
    Report report = Scan(config, &script, id, 1);
    EXPECT_EQ(+report.stats.dwFilesScanned, 1u);
}

// The engine reads a body only after the blank line that ends the headers: one is added where the
// stored headers lack it.
TEST_F(ScanNoteTest, TheMimeScanFileIsTheHeaderBlockThenTheBodyBytesExactly) {
    Config config{};
    Script script;
    auto& access = Start(config, &script);
    // The length is given because the text holds a zero byte, at which a plain literal would end
    // after 11 bytes. The zero, the lone line feed and the final line end must all come out
    // unchanged.
    std::string body("QUJD\r\nAA0K\n\0\r\n", 14);
    std::string raw = scanDir_ + "/raw.bin", target = scanDir_ + "/scan.bin";
    std::ofstream(raw, std::ios::binary) << body;
    const std::string fields = "content-type: application/octet-stream\ncontent-transfer-encoding: base64\n";
    // Once without and once with the closing blank line. Both give the same file: the line is
    // added in the first case and not doubled in the second.
    for (const std::string& headers : {fields, fields + "\r\n"}) {
        ASSERT_TRUE(access.MakeMimeScanFile(1, headers, raw.c_str(), target.c_str()));
        std::ifstream in(target, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(written, "Subject: \nMIME-Version: \n" + fields + "\r\n" + body);
    }
    // With 0 as the first argument no header block is written, only the body. The target still
    // holds the longer file of the loop, so this also shows that it is replaced and not appended
    // to.
    ASSERT_TRUE(access.MakeMimeScanFile(0, fields, raw.c_str(), target.c_str()));
    std::ifstream in2(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), {}), body);
}

// Base64 and quoted-printable alike, the token in any case: the engine gets the part's mail to decode.
TEST_F(ScanNoteTest, AnEncodedPartKeptInAnAttachmentIsScannedThroughItsScanFile) {
    for (const char* pszEncoding : {"base64", "BASE64", "quoted-printable", "Quoted-Printable"}) {
        SCOPED_TRACE(pszEncoding);
        // Attachments are chosen by extension here, and "ex?" has to match the exe of payload.exe.
        Config config{{"WhatToScan", "F"}, {"FileExtensionsToScan", "ex?"}};
        Script script;
        script.steps = {ReadAll(), Found("Bad.Virus")};
        // 15 bytes with the zero at the end, which has to reach the engine as well.
        std::string encoded("WDVPIVAlQEFQ\r\n\0", 15);
        NOTEID id = HeldMail({{"payload.exe", encoded}}, {{"$NoteHasNativeMIME", "1"}});
        {
            NOTEHANDLE note = Open(id);
            std::string headers = "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: " +
                                  std::string(pszEncoding) + "\r\n";
            ASSERT_EQ(
                testsupport::AppendMimePart(
                    note, testsupport::MimePartValue(headers, "payload.exe",
                                                     MIME_PART_BODY_IN_DBOBJECT | MIME_PART_HAS_HEADERS)),
                NOERROR);
            NSFNoteUpdate(note, 0);
            NSFNoteClose(note);
        }
        Report report = Scan(config, &script, id, 4);
        // The stored headers are expected in lower case, whichever way the encoding was written,
        // followed by the added blank line.
        std::string lower = "content-type: application/octet-stream\r\ncontent-transfer-encoding: " +
                            vhmime::Lower(pszEncoding) + "\r\n\r\n";
        EXPECT_EQ(script.read, "Subject: \nMIME-Version: \n" + lower + encoded);
        EXPECT_EQ(+report.stats.dwFilesScanned, 1u);
        EXPECT_EQ(+report.stats.dwDetections, 1u);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

// A MIME part in an encoding no one knows in which the engine finds nothing was not read: it is logged
// as not scanned and handled as the unscannable setting says, never passed as clean.
TEST_F(ScanNoteTest, AMimePartInAnUnknownEncodingIsNotScannedNeverClean) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "unscannable acted on" : "unscannable logged");
        Config config{{"WhatToScan", "F"},
                      {"ScanAllAttachments", "A"},
                      {"AttachScanAction", "C"},
                      {"AttachScanActionOnFail", kMoveDelete},
                      {"UnscannableFlag", on ? "1" : "0"}};
        Script script;
        // The engine reads everything and reports nothing, which for a part in a known encoding
        // would mean clean.
        script.steps = {ReadAll()};
        NOTEID id = HeldMail({}, {{"$NoteHasNativeMIME", "1"}});
        {
            NOTEHANDLE note = Open(id);
            std::string headers =
                "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-secret\r\n\r\n";
            ASSERT_EQ(testsupport::AppendMimePart(note, testsupport::MimePartValue(headers, "qwerty")),
                      NOERROR);
            NSFNoteUpdate(note, 0);
            NSFNoteClose(note);
        }
        Report report = Scan(config, &script, id, 4);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        // The engine did run, so the file counts as scanned, while the log says it was not. The
        // action follows the log: 3 with the flag off, 2 by way of the action for a failed clean
        // with it on.
        EXPECT_EQ(+report.stats.dwFilesScanned, 1u);
        EXPECT_EQ(+report.stats.dwAction, on ? 2u : 3u);
        EXPECT_EQ(Exists(id), !on);
        auto docs = LogDocuments();
        // Acting on the part adds a second document. The details checked below are those of the
        // last one and are the same with either setting.
        ASSERT_EQ(docs.size(), on ? 2u : 1u);
        EXPECT_EQ(docs.back()["LogActionTaken"], std::vector<std::string>{on ? "2" : "3"});
        const std::vector<std::string>& details = docs.back()["LogExceptionDetails"];
        ASSERT_GE(details.size(), 3u);
        EXPECT_EQ(details[0], "Type:\t" + Text(0x339F));
        EXPECT_EQ(details[2], "Action:\t\tNot scanned");
    }
}

TEST_F(ScanNoteTest, MoveAttachmentOnMimeMailAttachesTheAlertBeforeTheRelease) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", "MA"}};
    Script script;
    script.steps = {Found("Bad.Virus")};
    // The item makes the mail count as MIME although it has no MIME part, so the attachment is an
    // ordinary one.
    NOTEID id = HeldMail({{"bad.com", "VIRUSBYTES"}}, {{"$NoteHasNativeMIME", "1"}});
    Report report = Scan(config, &script, id, 4);
    EXPECT_EQ(+report.stats.dwAction, 1u);
    EXPECT_FALSE(Held(id));
    NOTEHANDLE note = Open(id);
    std::vector<std::string> names;
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length);
    // Walks all $FILE items. The block of the item found last is passed in and then overwritten
    // with the next one; the walk ends when the status is no longer NOERROR.
    while (status == NOERROR) {
        const char* v = OSLockBlock(const char, value);
        // A $FILE value is the type word, a FILEOBJECT, and then the file name without a
        // terminator. The name's length is therefore what is left of the value after those two
        // parts.
        names.emplace_back(v + 2 + sizeof(FILEOBJECT), length - 2 - sizeof(FILEOBJECT));
        OSUnlockBlock(value);
        status = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &length);
    }
    NSFNoteClose(note);
    // Only the alert is left: bad.com is gone, and the alert is already in the mail that was
    // released.
    EXPECT_EQ(names, std::vector<std::string>{"Alert.txt"});
}

TEST_F(ScanNoteTest, ALongAlertTextBecomesSeveralBodyItemsThatRenderAsTheLines) {
    Config config{};
    Script script;
    NOTEID id = Note({});
    auto& access = Start(config, &script, id);
    auto note = std::make_unique<CVH_UT_Note>();
    ASSERT_EQ(note->Open(db_, id, 0), NOERROR);
    access.SetNote(note.get());
    std::string line(999, 'x');
    std::string text;
    // 70 lines of 1000 characters, with 69 separators of two, are 70138 bytes: more than the 64 KB
    // that one item can hold. The leading digit shows it if a line is lost or out of place.
    for (int i = 0; i < 70; ++i)
        text += (i ? "||" : "") + std::to_string(i % 10) + line;
    access.AlertText() = CVH_UT_String(text.c_str());
    // The items are added to the open note and not saved, so they are read back through the same
    // note handle below.
    ASSERT_EQ(access.AddExtraBody(), NOERROR);
    access.SetNote(nullptr);
    BLOCKID item{}, value{};
    DWORD length = 0;
    std::string rendered;
    int items = 0;
    STATUS status = NSFItemInfo(note->GetNoteHandle(), "Body", 4, &item, nullptr, &value, &length);
    while (status == NOERROR) {
        ++items;
        DHANDLE buffer = NULLHANDLE;
        DWORD textLength = 0;
        ASSERT_EQ(ConvertItemToText(value, length, "\n", 0, &buffer, &textLength, FALSE), NOERROR);
        const char* t = OSLock(const char, buffer);
        // The break between two items must stand where a separator was, so the texts are joined
        // with one line end.
        if (!rendered.empty())
            rendered += "\n";
        rendered.append(t, textLength);
        OSUnlock(buffer);
        // ConvertItemToText allocates the buffer for its caller, who has to free it once per item.
        OSMemFree(buffer);
        status = NSFItemInfoNext(note->GetNoteHandle(), item, "Body", 4, &item, nullptr, &value, &length);
    }
    EXPECT_GE(items, 2);
    std::string expected = text;
    // Builds the expected text from the same source, with each separator turned into a line end.
    // The search goes on at the next position, since the new line end takes only one.
    for (size_t at = expected.find("||"); at != std::string::npos; at = expected.find("||", at + 1))
        expected.replace(at, 2, "\n");
    EXPECT_EQ(rendered, expected);
}

TEST_F(ScanNoteTest, SecondaryDeleteOnAPublishedNoteLeavesOneCleanedNoteUnderItsUnid) {
    Config config{};
    Script script;
    NOTEID id = Note({{"Subject", "published"}}, {{"kept.txt", "clean bytes"}});
    auto& access = Start(config, &script, id, 1);
    auto note = std::make_unique<CVH_UT_Note>();
    ASSERT_EQ(note->Open(db_, id, 0), NOERROR);
    UNID unid = note->GetUNID();
    // Changed in memory and not saved here. That it is found later shows that the step saved the
    // open note, not the version in the database.
    NSFItemSetText(note->GetNoteHandle(), "Subject", "cleaned", MAXWORD);
    access.SetNote(note.get());
    access.SetPublished(1);
    // Primary action 3 and secondary action 4; the first argument of the step says the note is
    // still uncleaned, so the secondary one is reached.
    access.SetActions(3, 4);
    EXPECT_EQ(access.Action(TRUE, TRUE, TRUE, TRUE, TRUE), NOERROR);
    access.SetNote(nullptr);
    EXPECT_EQ(+access.Stats().dwAction, 1u);
    // Gives up the open note before the database is asked for the one that took its place.
    note.reset();
    NOTEHANDLE saved = NULLHANDLE;
    // Found under the old UNID but with a new note ID: the original was deleted and the cleaned
    // note saved in its place, so links by UNID still lead to it.
    ASSERT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &saved), NOERROR);
    EXPECT_EQ(ItemText(saved, "Subject"), "cleaned");
    NOTEID newId = 0;
    NSFNoteGetInfo(saved, _NOTE_ID, &newId);
    EXPECT_NE(newId, id);
    EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(saved), {{"kept.txt", "clean bytes"}}));
    NSFNoteClose(saved);
}

TEST_F(ScanNoteTest, PrimaryAndSecondaryActionsAsOneTable) {
    // primary, secondary, quarantine unavailable, uncleaned, scan type -> action, deleted, released.
    struct Row {
        WORD primary, secondary;
        DWORD unavailable;
        BOOL uncleaned;
        SCANTYPE type;
        DWORD action;
        bool deleted, released;
    };
    // With 3 and 1, an uncleaned note falls through to the secondary action and is deleted (2), a
    // cleaned one stops at the primary and is released (1). With 1 and 1 the note is deleted only
    // if the quarantine can take it; if not, the result is 8 and the mail stays held. The last two
    // rows are of type 5, which keeps the note and does not release it.
    const Row rows[] = {
        {0, 0, 0, TRUE, 4, 3, false, true},   {1, 1, 0, TRUE, 4, 2, true, false},
        {1, 1, 1, TRUE, 4, 8, false, false},  {1, 2, 1, TRUE, 4, 7, false, false},
        {1, 0, 1, TRUE, 4, 3, false, true},   {2, 2, 0, TRUE, 4, 1, false, true},
        {2, 1, 1, TRUE, 4, 8, false, false},  {3, 1, 0, TRUE, 4, 2, true, false},
        {3, 1, 0, FALSE, 4, 1, false, true},  {3, 4, 1, TRUE, 4, 1, false, true},
        {1, 4, 1, TRUE, 4, 8, false, false},  {1, 1, 0, TRUE, 5, 2, true, false},
        {3, 0, 0, FALSE, 5, 1, false, false}, {0, 0, 0, TRUE, 5, 3, false, false},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& row = rows[i];
        Config config{};
        Script script;
        NOTEID id = HeldMail();
        auto& access = Start(config, &script, id, row.type);
        auto note = std::make_unique<CVH_UT_Note>();
        ASSERT_EQ(note->Open(db_, id, 0), NOERROR);
        access.SetNote(note.get());
        access.SetActions(row.primary, row.secondary);
        access.SetQuarantineUnavailable(row.unavailable);
        // A value the step leaves alone shows as 7.
        access.SetStatsAction(7);
        // The status is not checked. In the row with 1, 2 and an unavailable quarantine the step
        // leaves the statistics alone, and the 7 set above is what is expected.
        access.Action(row.uncleaned, TRUE, TRUE, TRUE, TRUE);
        access.SetNote(nullptr);
        // Closes the note, so that Exists and Held below read what is in the database.
        note.reset();
        EXPECT_EQ(+access.Stats().dwAction, row.action) << "row " << i;
        EXPECT_EQ(!Exists(id), row.deleted) << "row " << i;
        // A deleted mail has no state to compare.
        if (!row.deleted) {
            EXPECT_EQ(!Held(id), row.released) << "row " << i;
        }
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(ScanNoteTest, QuarantineRescanReleasesACleanCopyAndKeepsAnInfectedOne) {
    // Quarantine first, then rescan the copy in the quarantine database.
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    for (bool infected : {false, true}) {
        Script first;
        first.steps = {Found("Bad.Virus")};
        NOTEID id = Note({{"Subject", "x"}}, {{"bad.com", "VIRUSBYTES"}});
        Scan(config, &first, id, 5);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        DBHANDLE quarantine = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        NOTEID copyId = 0, docId = 0;
        for (NOTEID qid : QuarantineNotes(quarantine)) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteOpen(quarantine, qid, 0, &note);
            bool isDoc = ItemText(note, "Form") == "(Quarantine)";
            // A document without a release status has not been rescanned yet, and QN_RescanFlag
            // says that it may be.
            bool fresh = ItemText(note, "QN_PendingReleaseStatus").empty();
            if (isDoc && fresh && ItemText(note, "QN_RescanFlag") == "1")
                docId = qid;
            else if (!isDoc && NSFItemIsPresent(note, "$REF", 4))
                copyId = qid;
            NSFNoteClose(note);
        }
        ASSERT_NE(copyId, 0u);
        ASSERT_NE(docId, 0u);
        Script rescan;
        if (infected)
            rescan.steps = {Found("Bad.Virus"), Ev(AVM_CLOSED)};
        DBHANDLE savedDb = db_;
        // Scan works on db_, so pointing it at the quarantine makes the copy's ID mean the note
        // there. It is put back below because the next round makes its mail in the user's database
        // again.
        db_ = quarantine;
        Report report = Scan(config, &rescan, copyId, 3);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        db_ = savedDb;
        EXPECT_EQ(+report.stats.dwFilesScanned, 1u);
        // A clean copy takes no action and only its document changes; an infected one is logged
        // and stays.
        EXPECT_EQ(+report.stats.dwAction, infected ? 3u : 0u);
        NOTEHANDLE doc = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(quarantine, docId, 0, &doc), NOERROR);
        // The release status is written to the quarantine document and not to the copy that was
        // scanned.
        EXPECT_EQ(ItemText(doc, "QN_PendingReleaseStatus"), infected ? "" : "1");
        EXPECT_FALSE(ItemText(doc, "QN_SourceDatabase").empty());
        NSFNoteClose(doc);
        // Leave only this round's documents behind for the next.
        for (NOTEID qid : QuarantineNotes(quarantine))
            NSFNoteDelete(quarantine, qid, 0);
        NSFDbClose(quarantine);
    }
}

// Notes whose items cannot be read: a sealed one (0x3365) and one with a value damaged in the file
// (the runtime's 0x249), by scan type.  Only sealed mail takes its own road; nothing unread is ever
// stamped, released or saved, and a damaged one is logged with its status and told on the console.
class UnreadNoteTest : public ScanNoteTest {
  protected:
    enum Kind { kSealed, kDamaged };
    NOTEID UnreadNote(Kind kind, SCANTYPE type) {
        // Only type 4 gets held mail. Categories is there in both cases so that there is a value
        // to damage.
        NOTEID id = type == 4 ? HeldMail({}, {{"Categories", "x"}}) : Note({{"Categories", "x"}});
        if (kind == kSealed) {
            NOTEHANDLE note = Open(id);
            NSFItemSetText(note, "$Seal", "sealed", MAXWORD);
            EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            NSFNoteClose(note);
        } else {
            // Done in the database file after the note was saved and closed. The note itself can
            // still be opened; reading its items is what fails.
            testsupport::DamageItemValue(instance_->dataDir() + "/mail/user.nsf", id, "Categories");
        }
        return id;
    }
    // The console lines that tell of a note that could not be read.
    size_t NotReadLines() {
        // Reads the whole console log from the start, so it gives a total that keeps growing. A
        // test with several rows has to compare it with the total before its scan.
        std::ifstream log(instance_->dataDir() + "/console.log");
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(Text(0x3765) + " " + Text(0x33D4)) != std::string::npos ? 1 : 0;
        return count;
    }
    // The lines of the log entry for a damaged note, with the runtime's message and its status
    // number in the second. The last one is a single blank.
    std::vector<std::string> NotReadDetails() {
        return {Text(0x337B) + ":\t" + Text(0x33D2), Text(0x33D3) + ":\tInvalid item value (0x249)",
                Text(0x3394) + ":\t\t" + Text(0x339A), " "};
    }
};

TEST_F(UnreadNoteTest, ByScanTypeAndStatus) {
    struct Row {
        Kind kind;
        SCANTYPE type;
        bool ignoreEncrypted; // TALVEX_VHX_QUARANTINE_RESCAN_IGNORE "encrypted"
        bool deleted;
        DWORD action;
        const char* logged; // LogActionTaken of the one log document; nullptr: none
        WORD notScanned;    // the statistics' word 0
        size_t lines;       // console lines
    };
    // In pairs of a sealed and a damaged note for each type. The damaged one gives the same result
    // in every row: kept, action 3, logged and told once. The sealed one depends on the type:
    // deleted for 4 and 5, not logged for 3, and with encryption ignored for 3 it takes no action
    // at all.
    const Row rows[] = {
        {kSealed, 0, false, false, 3, "3", 1, 1},     {kDamaged, 0, false, false, 3, "3", 1, 1},
        {kSealed, 1, false, false, 3, "3", 1, 0},     {kDamaged, 1, false, false, 3, "3", 1, 1},
        {kSealed, 2, false, false, 3, "3", 1, 0},     {kDamaged, 2, false, false, 3, "3", 1, 1},
        {kSealed, 3, false, false, 3, nullptr, 0, 0}, {kDamaged, 3, false, false, 3, "3", 1, 1},
        {kSealed, 3, true, false, 0, nullptr, 0, 0},  {kDamaged, 3, true, false, 3, "3", 1, 1},
        {kSealed, 4, false, true, 2, "2", 0, 0},      {kDamaged, 4, false, false, 3, "3", 1, 1},
        {kSealed, 5, false, true, 2, "2", 0, 0},      {kDamaged, 5, false, false, 3, "3", 1, 1},
    };
    for (const Row& row : rows) {
        const std::string where = std::string(row.kind == kSealed ? "sealed" : "damaged") + " type " +
                                  std::to_string(row.type) +
                                  (row.ignoreEncrypted ? " ignoring encryption" : "");
        // Set in every round, because a value from an earlier row would otherwise stay in force
        // for the rows after it.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_QUARANTINE_RESCAN_IGNORE"),
                                            CVH_UT_String(row.ignoreEncrypted ? "encrypted" : ""));
        Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
        const NOTEID id = UnreadNote(row.kind, row.type);
        const size_t linesBefore = NotReadLines();
        const Report report = ScanOnce(config, id, row.type);
        EXPECT_EQ(report.calls, 1) << where;
        EXPECT_EQ(+report.stats.dwAction, row.action) << where;
        EXPECT_EQ(+report.stats.wReserved, row.notScanned) << where;
        EXPECT_EQ(!Exists(id), row.deleted) << where;
        if (!row.deleted) {
            EXPECT_FALSE(Stamped(id)) << where;
            // Notes of the other types were never held, so there is nothing to check for them.
            if (row.type == 4) {
                EXPECT_TRUE(Held(id)) << where;
            }
        }
        auto docs = LogDocuments();
        EXPECT_EQ(docs.size(), row.logged != nullptr ? 1u : 0u) << where;
        // The count above is only an expectation and the test goes on after it fails, so it is
        // asked again here before the first document is used.
        if (row.logged != nullptr && docs.size() == 1) {
            EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{row.logged}) << where;
            char szId[16];
            // The log writes the note ID in hexadecimal capitals without leading zeros. Eight
            // digits and the terminator fit the buffer.
            std::snprintf(szId, sizeof szId, "%X", static_cast<unsigned>(id));
            EXPECT_EQ(docs[0]["LogNoteID"], std::vector<std::string>{szId}) << where;
            if (row.kind == kDamaged) {
                EXPECT_EQ(docs[0]["LogExceptionDetails"], NotReadDetails()) << where;
            }
        }
        EXPECT_EQ(NotReadLines() - linesBefore, row.lines) << where;
        EmptyLog();
    }
}

// Held mail that fails again and again is told of once, logged once and stays held; once saved again
// it is a new version of the note and told of again.
TEST_F(UnreadNoteTest, ARetryOfTheSameNoteIsNotReportedAgain) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", kMoveDelete}};
    const NOTEID id = UnreadNote(kDamaged, 4);
    // Each round has a session of its own, so what was already reported has to be remembered
    // outside the session. The statistics still count the note every time; only the log entry and
    // the console line are left out.
    for (int i = 0; i < 3; ++i) {
        const Report report = ScanOnce(config, id, 4);
        EXPECT_EQ(+report.stats.wReserved, 1) << i;
        EXPECT_TRUE(Held(id)) << i;
        EXPECT_FALSE(Stamped(id)) << i;
    }
    EXPECT_EQ(NotReadLines(), 1u);
    EXPECT_EQ(LogDocuments().size(), 1u);

    NOTEHANDLE note = Open(id);
    // The save gives the note a new modification time and leaves the damaged value in it, so it
    // fails again but counts as another version.
    NSFItemSetText(note, "Subject", "saved again", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    ScanOnce(config, id, 4);
    EXPECT_TRUE(Held(id));
    EXPECT_EQ(NotReadLines(), 2u);
    EXPECT_EQ(LogDocuments().size(), 2u);
}

// The action for objects that cannot be scanned decides what becomes of held mail that could not be
// read: it may go to quarantine and be deleted, but nothing releases it unread.
TEST_F(UnreadNoteTest, TheUnscannableActionDecidesAndNeverReleases) {
    struct Row {
        const char* primary;
        bool unscannable;
        bool deleted;
        DWORD action;
        size_t quarantined; // documents in the quarantine database
    };
    // The flag off makes even move and delete behave like logging. "C" cannot clean what was not
    // read and takes the action for failure. "MA" puts document and copy into the quarantine, yet
    // the mail is kept and stays held with action 3.
    const Row rows[] = {
        {"L", true, false, 3, 0},          {"MA", true, false, 3, 2}, {kMoveDelete, true, true, 2, 2},
        {kMoveDelete, false, false, 3, 0}, {"C", true, true, 2, 2},
    };
    for (const Row& row : rows) {
        const std::string where = std::string(row.primary) + (row.unscannable ? " on" : " off");
        Config config{{"WhatToScan", "F"},
                      {"ScanAllAttachments", "A"},
                      {"AttachScanAction", row.primary},
                      {"AttachScanActionOnFail", kMoveDelete},
                      {"UnscannableFlag", row.unscannable ? "1" : "0"}};
        const NOTEID id = UnreadNote(kDamaged, 4);
        const Report report = ScanOnce(config, id, 4);
        EXPECT_EQ(+report.stats.dwAction, row.action) << where;
        EXPECT_EQ(!Exists(id), row.deleted) << where;
        if (!row.deleted) {
            EXPECT_TRUE(Held(id)) << where;
            EXPECT_FALSE(Stamped(id)) << where;
            // Moving an attachment normally leaves an alert in the mail. This one was not read, so
            // nothing may be saved into it.
            EXPECT_EQ(testsupport::NoteItemText("mail/user.nsf", id, "$FILE"), "") << where << ": no alert";
        }
        DBHANDLE quarantine = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        const std::vector<NOTEID> notes = QuarantineNotes(quarantine);
        // Either nothing or two notes: the quarantine document and the copy of the mail.
        EXPECT_EQ(notes.size(), row.quarantined) << where;
        for (NOTEID qid : notes)
            NSFNoteDelete(quarantine, qid, 0);
        NSFDbClose(quarantine);
        auto docs = LogDocuments();
        ASSERT_EQ(docs.size(), 1u) << where;
        EXPECT_EQ(docs[0]["LogActionTaken"], std::vector<std::string>{row.deleted ? "2" : "3"}) << where;
        EmptyLog();
    }
}

TEST(ReportedNotes, RemembersUpToItsLimitAndForgetsTheOldestFirst) {
    // Room for two entries. After the report of b the two newest are mail1.box with a and mail.box
    // with b. Reporting a of mail.box again pushes out the mail1.box entry, so b is still known in
    // the last line.
    CVH_NS_ReportedNotes notes(2);
    const UNID a{{{1, 2}}, {{3, 4}}}, b{{{5, 6}}, {{7, 8}}};
    const TIMEDATE first{{10, 20}}, later{{11, 20}};
    EXPECT_TRUE(notes.FirstReport("mail.box", 4, a, first));
    EXPECT_FALSE(notes.FirstReport("mail.box", 4, a, first));
    EXPECT_TRUE(notes.FirstReport("mail.box", 4, a, later)) << "changed since";
    EXPECT_TRUE(notes.FirstReport("mail1.box", 4, a, first)) << "another database";
    EXPECT_TRUE(notes.FirstReport("mail.box", 8, b, first));
    EXPECT_TRUE(notes.FirstReport("mail.box", 4, a, first)) << "forgotten for the newer ones";
    EXPECT_FALSE(notes.FirstReport("mail.box", 8, b, first));
}

} // namespace

namespace {

// The saves of one scan in their order: the log document's last save, and the held mail's release.
std::vector<std::string>& SaveOrder() {
    static std::vector<std::string> order;
    return order;
}

// Called before every note update while registered and looks at the note about to be saved. A log
// document is known by its action item, a mail by its routing state; other notes are passed over.
// ERR_EM_CONTINUE lets the real update go on, so watching does not change the scan.
STATUS RecordSave(EMRECORD* record) {
    NOTEHANDLE note = EM_ARGS(record, EMARGS_NSFNOTEUPDATE)->hNote;
    if (NSFItemIsPresent(note, "LogActionTaken", 14))
        SaveOrder().push_back("log " + ItemText(note, "LogActionTaken"));
    else if (NSFItemIsPresent(note, VH_ITEM_ROUTINGSTATE,
                              static_cast<WORD>(std::strlen(VH_ITEM_ROUTINGSTATE))))
        SaveOrder().push_back(ItemText(note, VH_ITEM_ROUTINGSTATE) == VH_ROUTING_DEAD ? "mail held"
                                                                                      : "mail released");
    return ERR_EM_CONTINUE;
}

// A scanner that stops between the two must leave the mail held (to be scanned again), never
// delivered without its log document.
TEST_F(ScanNoteTest, HeldMailIsReleasedOnlyAfterItsLogDocumentIsSaved) {
    Config config{{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}, {"AttachScanAction", "C"}};
    Script script;
    script.steps = {Found("Cleanable"), WriteAt(0, "CLEAN"), Cut(5), Repaired("Cleanable")};
    NOTEID id = HeldMail({{"infected.com", "VIRUSBYTES"}});
    // Cleared after the mail was made and before the callback is registered, so the list holds the
    // saves of the scan only.
    SaveOrder().clear();
    RECURSION_ID recursion = 0;
    HEMREGISTRATION registration = 0;
    // Registration needs a recursion ID, by which the extension manager keeps a callback from
    // being entered again through its own calls.
    ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
    ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RecordSave, recursion, &registration), NOERROR);
    Report report = Scan(config, &script, id, 4);
    // Removed right after the scan, before any check that could end the test early and leave the
    // callback in place for later tests.
    EMDeregister(registration);
    EXPECT_EQ(+report.stats.dwAction, 1u);
    EXPECT_FALSE(Held(id));
    ASSERT_FALSE(SaveOrder().empty());
    // The release is the very last save of the scan, so nothing about this mail is still unwritten
    // when it goes out.
    EXPECT_EQ(SaveOrder().back(), "mail released");
    auto log = std::find(SaveOrder().begin(), SaveOrder().end(), "log 1");
    auto released = std::find(SaveOrder().begin(), SaveOrder().end(), "mail released");
    // If no log document with action 1 was saved, the first search gives the end of the list,
    // which is never before anything, so a missing entry fails here as well as a late one.
    EXPECT_LT(log, released) << testing::PrintToString(SaveOrder());
}

} // namespace
