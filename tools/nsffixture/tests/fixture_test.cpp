// Fixture files: what the reader refuses, and the shipped fixtures written and read back through the store.
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/kfm.h"
#include "notesrt/notesrt.h"
#include "notesrt/nsfsearch.h"
#include "testsupport/temp_instance.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace nsffixture;

// Checks the fixture code from both ends. The reader tests feed JSON text to ParseFixture and
// compare the exact error message, without needing an instance. The store tests each start a
// temporary instance, write a shipped file or inline JSON into it, and read the result back
// through the runtime's own calls, down to record layouts and item lengths. Several of them pick
// documents by their place in an id table, so the order of notes in a fixture matters to the test
// that reads it. One test runs the built program as a separate process.
const std::string kFixtures = std::string(TALVEX_SOURCE_DIR) + "/data/fixtures";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pastes comma-separated item objects into a fixture of one database, t.nsf, with one note. That
// is why errors for wrapped cases start with databases[0].notes[0].items[0], and why tests that
// write such a fixture open "t.nsf".
std::string Wrap(const std::string& items) {
    return R"({"databases": [{"path": "t.nsf", "notes": [{"items": [)" + items + "]}]}]}";
}

TEST(FixtureReaderTest, MistakesAreNamedWithTheirPlace) {
    // Each case holds one mistake and the whole message expected for it. The message begins with
    // the path of the faulty element, with indexes counted from 0, or with "the file" for the top
    // level. Text that is no JSON at all has no such path and gets an offset instead: for "{" the
    // reader wants a member name at offset 1.
    struct Case {
        std::string json;
        const char* message;
    } cases[] = {
        {"[]", "the file: must be an object"},
        {R"({"databases": []})", "the file: needs a non-empty array \"databases\""},
        {R"({"databases": [{"path": "../x.nsf"}]})",
         "databases[0].path: must be a relative path inside the data directory"},
        {R"({"databases": [{"path": "/etc/x.nsf"}]})",
         "databases[0].path: must be a relative path inside the data directory"},
        {R"({"databases": [{"path": "a.nsf", "nots": []}]})", "databases[0]: unknown member \"nots\""},
        {R"({"databases": [{"path": "a.nsf", "quotaKB": -1}]})",
         "databases[0].quotaKB: must be a whole number from 0 to 4294967295"},
        {Wrap(R"({"name": "A"})"),
         "databases[0].notes[0].items[0]: needs a value: one of text, textlist, number, "
         "numberlist, time, timelist, richtext, attachment, mimepart, rfc822text, fields, formula, records, "
         "ole"},
        {Wrap(R"({"name": "A", "text": "x", "number": 1})"),
         "databases[0].notes[0].items[0]: has more than one value kind"},
        {Wrap(R"({"name": "A", "time": "2026-02-30"})"),
         "databases[0].notes[0].items[0].time: is no calendar date"},
        {Wrap(R"({"name": "A", "time": "21.12.2026"})"),
         "databases[0].notes[0].items[0].time: must be YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ"},
        {Wrap(R"({"name": "A", "attachment": "../../etc/passwd"})"),
         "databases[0].notes[0].items[0].attachment: must be a relative path inside the fixture's directory"},
        {Wrap(R"({"name": "A", "attachment": "a.bin", "compression": 4})"),
         "databases[0].notes[0].items[0].compression: must be a whole number from 0 to 3"},
        {Wrap(R"({"name": "A", "text": "x", "compression": 1})"),
         "databases[0].notes[0].items[0]: \"compression\" does not go with this value kind"},
        {Wrap(R"({"name": "A", "records": [{"action": "T"}]})"),
         "databases[0].notes[0].items[0].records[0]: an action needs one of \"formula\" and \"lotusscript\""},
        {Wrap(R"({"name": "A", "records": [{"shown": "x"}]})"),
         "databases[0].notes[0].items[0].records[0]: needs one of text, filehotspot, button, action, ole"},
        {Wrap(R"({"name": "A", "formula": 1})"), "databases[0].notes[0].items[0]: must be a string"},
        {Wrap(R"({"name": "A", "text": "x", "font": 3})"),
         "databases[0].notes[0].items[0]: \"font\" does not go with this value kind"},
        {Wrap(R"({"name": "A", "richtext": [], "doclinks": [{"replica": "12", "note": "00"}]})"),
         "databases[0].notes[0].items[0].doclinks[0].replica: must be 16 hexadecimal digits"},
        {Wrap(R"({"name": "A", "mimepart": {"type": 256}})"),
         "databases[0].notes[0].items[0].mimepart.type: must be a whole number from 0 to 255"},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"class": "view", "title": "V"}]}]})",
         "databases[0].notes[0]: a view needs \"title\" and \"selection\""},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"class": "agent"}]}]})",
         "databases[0].notes[0].class: must be \"document\", \"form\" or \"view\""},
        {"{", "not JSON: a member name expected at offset 1"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        std::string error;
        EXPECT_FALSE(ParseFixture(c.json, "", &fixture, &error)) << c.json;
        EXPECT_EQ(error, c.message) << c.json;
        // A refused file must leave the caller's fixture without databases, so nothing half-read
        // can be passed on to WriteFixture.
        EXPECT_TRUE(fixture.databases.empty());
    }
}

TEST(FixtureReaderTest, ContainedPaths) {
    // Both slash kinds may separate components. "..a/b" passes because ".." counts only as a whole
    // component, not as the start of a name.
    for (const char* good : {"a.nsf", "talvex/vhxconfig.nsf", "a\\b.nsf", "..a/b"}) {
        EXPECT_TRUE(IsContainedPath(good)) << good;
    }
    // One case for each way out of the directory or to an ambiguous name: empty path, leading
    // separator of either kind, ".." in the middle or at the end, empty component ("a//b", "a/"),
    // "." component, and a drive prefix.
    for (const char* bad : {"", "/a", "\\a", "a/../b", "a//b", "./a", "a/", "c:/a", "a/.."}) {
        EXPECT_FALSE(IsContainedPath(bad)) << bad;
    }
}

// Gives each test an instance of its own, so databases and ID files written by one test cannot
// collide with those of another. Write puts a shipped fixture into the instance, Open opens a
// database and remembers the handle, and Entries and Text read it back.
class FixtureStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { instance_ = std::make_unique<testsupport::TempInstance>(); }
    // Runs before the members are destroyed, so the databases are closed while the instance still
    // exists. Tests therefore do not close what Open returned, but they do have to close their
    // notes.
    void TearDown() override {
        for (DBHANDLE db : opened_) {
            NSFDbClose(db);
        }
    }
    void Write(const std::string& file) {
        std::string error;
        // ASSERT returns from this helper only. The calling test goes on to its next statement,
        // where the missing database shows up as further failures.
        ASSERT_EQ(WriteFixtureFile(kFixtures + "/" + file, &error), NOERROR) << error;
    }
    DBHANDLE Open(const char* path) {
        DBHANDLE db = NULLHANDLE;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work
        // in void functions only. The same holds for the other helpers and callbacks here that
        // return something.
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR) << path;
        opened_.push_back(db);
        return db;
    }
    // The note ids of a view's entries in order, or of the entries matching a key.
    std::vector<NOTEID> Entries(DBHANDLE db, const char* view, const char* key = nullptr) {
        NOTEID viewId = 0;
        EXPECT_EQ(NIFFindDesignNote(db, view, NOTE_CLASS_VIEW, &viewId), NOERROR) << view;
        HCOLLECTION collection = 0;
        // The database is passed twice because the view's design note and the documents it indexes
        // are in the same file.
        EXPECT_EQ(
            NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
        // An all-zero position stands before the first entry. The read below skips one entry
        // forward before it starts returning, which lands on entry 1.
        COLLECTIONPOSITION position{};
        // Without a key this asks for as many entries as there are; with a key NIFFindByKey
        // replaces it by the number of matches, so the read stops after the last match.
        DWORD count = 0xFFFFFFFF;
        if (key != nullptr) {
            // The key is an item table with one nameless item: table header, item header, then the
            // value. For the key "srv1" the value is 2 + 4 = 6 bytes and, with two headers of 4
            // bytes each, the header's length field is 14.
            std::string table(sizeof(ITEM_TABLE) + sizeof(ITEM), '\0');
            // The two leading bytes are the type word of a text value, low byte first. The
            // explicit length 2 is needed because the first byte is zero and would otherwise end
            // the string at once.
            std::string value = std::string("\x00\x05", 2) + key;
            ITEM_TABLE header{static_cast<WORD>(table.size() + value.size()), 1};
            ITEM item{0, static_cast<WORD>(value.size())};
            std::memcpy(table.data(), &header, sizeof header);
            std::memcpy(table.data() + sizeof header, &item, sizeof item);
            table += value;
            // A key without a match is an empty result and not a test failure, so the caller's
            // size check decides. The collection has to be closed on this way out too.
            if (NIFFindByKey(collection, table.data(), FIND_CASE_INSENSITIVE, &position, &count) != NOERROR) {
                NIFCloseCollection(collection);
                return {};
            }
            // The read moves one entry on before it returns anything, so it must start one before
            // the match: for a match at 3 the position becomes 2 and the first id read is that of
            // 3. A match at 1 gives 0, the same start as a read without a key. Only the top-level
            // number is changed.
            position.Tumbler[0] -= 1; // read from the match on
        }
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        WORD signal = 0;
        // With the note id as the only thing asked for, the buffer is a plain array of NOTEID,
        // which the copy below relies on. Another mask bit would put more data between the ids.
        EXPECT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, count,
                                 READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal),
                  NOERROR);
        std::vector<NOTEID> ids;
        // The handle stays null when no buffer was handed out, and the list is then empty.
        // Otherwise the ids are copied before the block is unlocked and freed.
        if (buffer != NULLHANDLE) {
            const NOTEID* p = OSLock(NOTEID, buffer);
            ids.assign(p, p + returned);
            OSUnlock(buffer);
            OSMemFree(buffer);
        }
        NIFCloseCollection(collection);
        return ids;
    }
    static std::string Text(NOTEHANDLE note, const char* item) {
        // Zero-filled, so the result is "" when nothing is written into it. The size limits what
        // comes back to 255 characters; use this for short values or for a match near the start of
        // a longer one.
        char buffer[256] = {};
        NSFItemGetText(note, item, buffer, sizeof buffer);
        return buffer;
    }
    std::unique_ptr<testsupport::TempInstance> instance_;
    std::vector<DBHANDLE> opened_;
};

TEST_F(FixtureStoreTest, DirectoryHasTheServerAndTwoPeople) {
    Write("names.json");
    DBHANDLE db = Open("names.nsf");
    // The keys of this test differ in letter case from each other, "cn=srv1/o=org1" here and
    // "CN=Srv1/O=Org1" below; the lookup in Entries ignores case.
    std::vector<NOTEID> servers = Entries(db, "($Servers)", "cn=srv1/o=org1");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(Entries(db, "Configurations", "CN=Srv1/O=Org1").size(), 1u);
    std::vector<NOTEID> people = Entries(db, "People");
    // ASSERT because people[0] is used below; with an empty list the test must stop here.
    ASSERT_EQ(people.size(), 2u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, people[0], 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "MailFile"), "mail/aadams.nsf") << "sorted by last name";
    EXPECT_EQ(NSFItemGetTextListEntries(note, "FullName"), 2);
    NSFNoteClose(note);
    ASSERT_EQ(Entries(db, "($Users)", "CN=Bob Baker/O=Org1").size(), 1u);
}

TEST_F(FixtureStoreTest, ADatabaseKeepsItsSizeLimit) {
    nsffixture::Fixture fixture;
    std::string error;
    // One database with a limit and one without, so the default is checked next to the set value.
    // The first path also has a directory part.
    ASSERT_TRUE(nsffixture::ParseFixture(
        R"({"databases": [{"path": "talvex/log.nsf", "quotaKB": 2048}, {"path": "plain.nsf"}]})", "",
        &fixture, &error))
        << error;
    ASSERT_EQ(nsffixture::WriteFixture(fixture, &error), NOERROR) << error;
    DBQUOTAINFO quota{};
    ASSERT_EQ(NSFDbQuotaGet("talvex/log.nsf", &quota), NOERROR);
    EXPECT_EQ(quota.SizeLimit, 2048u);
    // quota still holds 2048 from the first database, so the 0 expected below also shows that this
    // call filled the structure anew.
    ASSERT_EQ(NSFDbQuotaGet("plain.nsf", &quota), NOERROR);
    EXPECT_EQ(quota.SizeLimit, 0u);
}

TEST_F(FixtureStoreTest, MailboxHoldsPlainMimeAndAttachmentMessages) {
    Write("mailbox.json");
    DBHANDLE db = Open("mail.box");
    DHANDLE table = NULLHANDLE;
    TIMEDATE until;
    // A zero time lies before every note, so the table takes in all documents of the database.
    TIMEDATE since{};
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table), NOERROR);
    std::vector<NOTEID> ids;
    DWORD id = 0;
    // TRUE starts the scan and FALSE continues it. The ids come out ascending, and the checks
    // below take them as the fixture's order: plain message, MIME message, message with an
    // attachment.
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
        ids.push_back(id);
    }
    IDDestroyTable(table);
    ASSERT_EQ(ids.size(), 3u);

    NOTEHANDLE note = NULLHANDLE;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), NOERROR);
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    DHANDLE text = NULLHANDLE;
    DWORD textLength = 0;
    // The value is passed whole, type word included. With 0xFFFF characters a line nothing here is
    // wrapped, so each "\r\n" in the result comes from the paragraphs of the message; the empty
    // line between them is an empty paragraph.
    ASSERT_EQ(ConvertItemToText(value, length, "\r\n", 0xFFFF, &text, &textLength, FALSE), NOERROR);
    EXPECT_EQ(std::string(OSLock(char, text), textLength), "Hello Bob,\r\n\r\nthis is a plain message.");
    // The text buffer belongs to the caller after the conversion: unlock first, then free.
    OSUnlock(text);
    OSMemFree(text);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db, ids[1], 0, &note), NOERROR);
    std::vector<BYTE> partTypes;
    // A MIME message has one item named Body for each part, so the loop follows all items of that
    // name. NSFItemInfoNext reads item as the place to continue from and then overwrites it with
    // the one found.
    for (STATUS s = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length)) {
        ASSERT_EQ(type, TYPE_MIME_PART);
        MIME_PART part{};
        // An item value starts with its type word and the structure follows it. ODSReadMemory then
        // converts the stored form into the host's structure and moves the pointer past it.
        void* p = OSLockBlock(char, value) + sizeof(WORD);
        ODSReadMemory(&p, _MIME_PART, &part, 1);
        // ByteCount covers everything after the fixed structure, so type word, structure and
        // ByteCount have to add up to the item's length with nothing left over.
        EXPECT_EQ(length, sizeof(WORD) + sizeof part + part.ByteCount);
        partTypes.push_back(part.PartType);
        OSUnlockBlock(value);
    }
    // The order of the items is part of the check: the prolog first, the two bodies next and the
    // epilog last.
    EXPECT_EQ(partTypes,
              (std::vector<BYTE>{MIME_PART_PROLOG, MIME_PART_BODY, MIME_PART_BODY, MIME_PART_EPILOG}));
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_RFC822_TEXT);
    RFC822ITEMDESC desc{};
    void* p = OSLockBlock(char, value) + sizeof(WORD);
    ODSReadMemory(&p, _RFC822ITEMDESC, &desc, 1);
    // The braces make a DWORD copy of the field. EXPECT_EQ takes its arguments by reference, which
    // does not work for a field of a packed structure.
    EXPECT_EQ(DWORD{desc.Flags}, 10u);
    // Four strings lie one after another behind the descriptor: native form, name, delimiter and
    // body. The lengths of the first three lead to the body, which must still be the encoded word
    // and not its decoded text.
    EXPECT_EQ(
        std::string(static_cast<char*>(p) + desc.NotesNativeLength + desc.NameLength + desc.DelimiterLength,
                    desc.BodyLength),
        "=?iso-8859-1?Q?MIME_message?=");
    OSUnlockBlock(value);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db, ids[2], 0, &note), NOERROR);
    // The item's id is all that extraction needs, so type, value and length are not asked for.
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
    std::string target = instance_->dataDir() + "/report.out";
    // The null argument is the decryption key: this attachment is not encrypted. The file goes
    // into the instance's own directory, which keeps the source tree unchanged.
    ASSERT_EQ(NSFNoteExtractFile(note, item, target.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(target), ReadFile(kFixtures + "/files/report.txt"));
    NSFNoteClose(note);
}

TEST_F(FixtureStoreTest, ConfigurationHasTheServerSpecificDocument) {
    Write("vhxconfig.json");
    DBHANDLE db = Open("talvex/vhxconfig.nsf");
    // This view is looked up by the server's short name, where the Directory views above take the
    // full one.
    std::vector<NOTEID> found = Entries(db, "(ServerSpecific)", "srv1");
    ASSERT_EQ(found.size(), 1u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, found[0], 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Form"), "VHXConfig");
    NSFNoteClose(note);
    EXPECT_EQ(Entries(db, "(OnAccess)").size(), 6u);
}

TEST_F(FixtureStoreTest, ExistingDatabasesAreKeptAndFailedOnesLeaveNothing) {
    Write("names.json");
    std::string error;
    // names.nsf is there from the first write, so the second one has to refuse it and name it in
    // the error. The check after it counts the people again to show that nothing was added or
    // deleted.
    EXPECT_EQ(WriteFixtureFile(kFixtures + "/names.json", &error), ERR_DB_EXISTS);
    EXPECT_NE(error.find("names.nsf: the database exists already"), std::string::npos) << error;
    EXPECT_EQ(Entries(Open("names.nsf"), "People").size(), 2u) << "the existing database is untouched";

    Fixture fixture;
    // The missing attachment gets through ParseFixture, which looks at the form of the path. It
    // comes to light when the note is written, after t.nsf has been created, and that is the state
    // this test needs.
    ASSERT_TRUE(
        ParseFixture(Wrap(R"({"name": "Form", "text": "x"}, {"name": "$FILE", "attachment": "missing.bin"})"),
                     instance_->dataDir(), &fixture, &error))
        << error;
    EXPECT_EQ(WriteFixture(fixture, &error), ERR_NOT_FOUND_FILE);
    // The message leads from the database to the note by its index and to the item by its name,
    // which lets a reader find the place in the JSON.
    EXPECT_NE(error.find("t.nsf: note 0: item \"$FILE\""), std::string::npos) << error;
    DBHANDLE db = NULLHANDLE;
    EXPECT_NE(NSFDbOpen("t.nsf", &db), NOERROR) << "the half-written database is gone";
}

TEST_F(FixtureStoreTest, EveryValueKindReadsBack) {
    Fixture fixture;
    std::string error;
    // All kinds go into one note. "DL" mixes one single date with one pair, and "R" has a
    // paragraph and a document link, so both variable layouts are covered.
    ASSERT_TRUE(ParseFixture(Wrap(R"(
        {"name": "T", "text": "x"}, {"name": "TL", "textlist": ["a", "b"]}, {"name": "N", "number": 2.5},
        {"name": "NL", "numberlist": [1, 2]}, {"name": "D", "time": "1601-01-01T00:00:01Z"},
        {"name": "DL", "timelist": ["1601-01-02"], "ranges": [["1601-01-01", "1601-01-03"]]},
        {"name": "R", "richtext": ["p"], "doclinks": [{"replica": "0000000100000002",
          "note": "0000000300000004000000050000000A"}]})"),
                             "", &fixture, &error))
        << error;
    ASSERT_EQ(WriteFixture(fixture, &error), NOERROR) << error;
    DBHANDLE db = Open("t.nsf");
    DHANDLE table = NULLHANDLE;
    TIMEDATE until, since{};
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table), NOERROR);
    DWORD id = 0;
    // The fixture has a single note, so the first id is the one wanted.
    ASSERT_TRUE(IDScan(table, TRUE, &id));
    IDDestroyTable(table);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    // Lengths include the 2-byte type word. "T" is 2 + 1. "TL" is 2, a 2-byte count, two 2-byte
    // lengths and two characters, 10 in all. "NL" is 2, a 4-byte range header and two 8-byte
    // numbers, 22 in all. "DL" adds 8 for the single date and 16 for the pair. Every kind but rich
    // text is expected as a summary item.
    struct Expect {
        const char* name;
        WORD type;
        DWORD length;
        WORD flags;
    } expects[] = {
        {"T", TYPE_TEXT, 3, ITEM_SUMMARY},
        {"TL", TYPE_TEXT_LIST, 10, ITEM_SUMMARY},
        {"N", TYPE_NUMBER, 10, ITEM_SUMMARY},
        {"NL", TYPE_NUMBER_RANGE, 22, ITEM_SUMMARY},
        {"D", TYPE_TIME, 10, ITEM_SUMMARY},
        {"DL", TYPE_TIME_RANGE, 2 + 4 + 8 + 16, ITEM_SUMMARY},
        {"R", TYPE_COMPOSITE, 2 + 2 + 10 + 1 + 1 + 48, 0},
    };
    for (const Expect& e : expects) {
        BLOCKID item{}, value{};
        WORD type = 0, flags = 0;
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note, e.name, 0, &item, &type, &value, &length), NOERROR) << e.name;
        // NSFItemInfo does not report flags, so they are asked for separately. The comparison
        // below is for equality, so an extra flag fails as much as a missing one.
        NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(length, e.length) << e.name;
        EXPECT_EQ(flags, e.flags) << e.name;
    }
    TIMEDATE t{};
    ASSERT_TRUE(NSFItemGetTime(note, "D", &t));
    // The low word counts hundredths of a second, so one second is 100.
    EXPECT_EQ(t.Innards[0], 100u) << "one second after the epoch of the stamps";
    NSFNoteClose(note);
}

// The design note's formula comes back line for line; each attachment is stored compressed as asked
// and extracts to the file's bytes.
TEST_F(FixtureStoreTest, DesignCodeHasACompiledFormulaAScriptAndCompressedAttachments) {
    Write("designcode.json");
    DBHANDLE db = Open("design.nsf");
    NOTEID formId = 0;
    ASSERT_EQ(NIFFindDesignNote(db, "Order", NOTE_CLASS_FORM, &formId), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, formId, 0, &note), NOERROR);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$Formula", 8, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_FORMULA);
    MEMHANDLE text = NULLHANDLE;
    WORD textLength = 0;
    ASSERT_EQ(NSFFormulaDecompile(OSLockBlock(char, value) + sizeof(WORD),
                                  static_cast<WORD>(length - sizeof(WORD)), FALSE, &text, &textLength),
              NOERROR);
    OSUnlockBlock(value);
    // The statements come back with ";" and a line break between them and nothing after the last
    // one. The REM string contains "@Command" as text and must not be confused with the real call
    // below it.
    EXPECT_EQ(std::string(OSLock(char, text), textLength),
              "a := 1;\nREM \"@Command\";\n@Command([FileSave]);\nb := 2");
    OSUnlock(text);
    OSMemFree(text);
    // Text returns at most 255 characters, so the line looked for must stand near the start of the
    // script.
    EXPECT_NE(Text(note, "$$FormScript").find("Kill \"a\""), std::string::npos);
    NSFNoteClose(note);

    DHANDLE table = NULLHANDLE;
    TIMEDATE until, since{};
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table), NOERROR);
    DWORD id = 0;
    // The first document carries the three attachments; the second, opened further down, is the
    // hotspot mail.
    ASSERT_TRUE(IDScan(table, TRUE, &id));
    IDDestroyTable(table);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    const std::string original = ReadFile(kFixtures + "/files/report.txt");
    struct Expect {
        const char* name;
        WORD compression;
    } expects[] = {{"huff.txt", COMPRESS_HUFF}, {"lz1.txt", COMPRESS_LZ1}, {"both.txt", COMPRESS_HUFF_LZ1}};
    // Each round checks the status of the lookup made before it and ends with the next lookup.
    // After three rounds status belongs to a fourth lookup, which has to fail.
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length);
    for (const Expect& e : expects) {
        ASSERT_EQ(status, NOERROR) << e.name;
        FILEOBJECT file{};
        void* p = OSLockBlock(char, value) + sizeof(WORD);
        ODSReadMemory(&p, _FILEOBJECT, &file, 1);
        // The file name follows the fixed structure directly and has no terminator, so its length
        // comes from the structure. It is copied before the value is unlocked.
        std::string name(static_cast<char*>(p), file.FileNameLength);
        OSUnlockBlock(value);
        EXPECT_EQ(name, e.name);
        // The mask keeps the bits that name the compression and drops the others the field may
        // carry.
        EXPECT_EQ(file.CompressionType & COMPRESS_MASK, e.compression) << e.name;
        // FileSize is the size before compression, so it equals the source file's size in all
        // three cases.
        EXPECT_EQ(DWORD{file.FileSize}, original.size()) << e.name;
        std::string out = instance_->dataDir() + "/" + e.name;
        ASSERT_EQ(NSFNoteExtractFile(note, item, out.c_str(), nullptr), NOERROR) << e.name;
        EXPECT_EQ(ReadFile(out), original) << e.name;
        status = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length);
    }
    EXPECT_NE(status, NOERROR) << "three attachments, no more";
    NSFNoteClose(note);

    // The hotspot mail: its records in order, read back through the stored layouts.
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table), NOERROR);
    ASSERT_TRUE(IDScan(table, TRUE, &id));
    // The scan gave the attachment note first; this second step moves on to the hotspot mail.
    ASSERT_TRUE(IDScan(table, FALSE, &id));
    IDDestroyTable(table);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "hotspots");
    EXPECT_EQ(Text(note, "$$Memo_StoredForm"), "Sub Initialize\n  Kill \"b\"\nEnd Sub");
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    std::vector<std::string> seen;
    // EnumCompositeBuffer takes a plain function pointer, so the lambda must not capture anything,
    // and the result list travels through context. Each record of interest becomes one line of
    // text; records with other signatures are passed over without a trace.
    auto record = [](char* p, WORD signature, DWORD recordLength, void* context) -> STATUS {
        auto& out = *static_cast<std::vector<std::string>*>(context);
        // ODSReadMemory moves read past the fixed part to the record's variable data, while p
        // stays at the start of the record for the text case below.
        void* read = p;
        if (signature == SIG_CD_HOTSPOTBEGIN) {
            CDHOTSPOTBEGIN begin{};
            ODSReadMemory(&read, _CDHOTSPOTBEGIN, &begin, 1);
            std::string data(static_cast<char*>(read), begin.DataLength);
            if (begin.Type == HOTSPOTREC_TYPE_FILE) {
                // The data of a file hotspot is two strings, each ended by a zero byte. For
                // "outer.txt" and "Report.txt" that is 9 + 1 + 10 + 1 = 21 bytes: the first zero
                // is at 9, so the second string starts at 10 and is 21 - 9 - 2 = 10 characters
                // long.
                out.push_back("file " + data.substr(0, data.find('\0')) + " " +
                              data.substr(data.find('\0') + 1, data.size() - data.find('\0') - 2));
            } else if (begin.Flags & HOTSPOTREC_RUNFLAG_LOTUSSCRIPT) {
                // A script button stores its source as plain text, so it can be compared directly.
                out.push_back("script button " + data);
            } else {
                // A formula button stores compiled code, which is turned back into text here so
                // that the expected list stays readable.
                MEMHANDLE text = NULLHANDLE;
                WORD textLength = 0;
                EXPECT_EQ(NSFFormulaDecompile(data.data(), begin.DataLength, FALSE, &text, &textLength),
                          NOERROR);
                out.push_back("formula button " + std::string(OSLock(char, text), textLength));
                OSUnlock(text);
                OSMemFree(text);
            }
        } else if (signature == SIG_CD_ACTION) {
            CDACTION action{};
            ODSReadMemory(&read, _CDACTION, &action, 1);
            // The title is padded to an even length before the formula: "Run" takes 3 + 1 bytes,
            // "Go" takes 2. The sum must give the record's full length.
            EXPECT_EQ(recordLength,
                      sizeof action + action.TitleLength + (action.TitleLength & 1) + action.FormulaLength);
            out.push_back(std::string(action.Type == ACTION_LOTUSSCRIPT ? "script" : "formula") + " action " +
                          std::string(static_cast<char*>(read), action.TitleLength));
        } else if (signature == SIG_CD_OLEBEGIN) {
            CDOLEBEGIN begin{};
            ODSReadMemory(&read, _CDOLEBEGIN, &begin, 1);
            out.push_back("ole " + std::string(static_cast<char*>(read), begin.AttachNameLength));
        } else if (signature == SIG_CD_OLEEND) {
            out.push_back("ole end");
        } else if (signature == SIG_CD_HOTSPOTEND) {
            out.push_back("end");
        } else if (signature == SIG_CD_TEXT) {
            // The text fills the rest of the record behind the fixed header and has no terminator,
            // so its length comes from the record's.
            out.push_back("text " + std::string(p + sizeof(CDTEXT), recordLength - sizeof(CDTEXT)));
        }
        // A status other than NOERROR would end the enumeration and become its result.
        return NOERROR;
    };
    ASSERT_EQ(EnumCompositeBuffer(value, length, record, &seen), NOERROR);
    // The order shows the nesting: the inner file hotspot opens before the outer one has ended,
    // hence two "end" lines in a row. Buttons have an end record of their own, actions have none.
    const std::vector<std::string> expected = {"text see the files",
                                               "file outer.txt Report.txt",
                                               "text outer",
                                               "file inner.txt inner.txt",
                                               "end",
                                               "end",
                                               "formula button x := 1;\n@Command([FileSave])",
                                               "end",
                                               "script button Sub Click\n  Kill \"a\"\nEnd Sub",
                                               "end",
                                               "formula action Run",
                                               "script action Go",
                                               "ole sheet.ole",
                                               "ole end"};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(NSFItemInfo(note, "$OLEOBJINFO", 11, &item, &type, &value, &length), NOERROR);
    CDOLEOBJ_INFO info{};
    void* read = OSLockBlock(char, value) + sizeof(WORD);
    ODSReadMemory(&read, _CDOLEOBJ_INFO, &info, 1);
    // The names are stored back to back without separators. Object name, description and field
    // name, 9 + 5 + 4 = 18 characters, are compared as one string, so a wrong length in one of
    // them changes the result.
    std::string names(static_cast<char*>(read),
                      info.FileObjNameLength + info.DescriptionNameLength + info.FieldNameLength);
    OSUnlockBlock(value);
    EXPECT_EQ(names, "sheet.oleSheetBody");
    EXPECT_EQ(info.OleObjClass[1], 0x02);
    EXPECT_EQ(info.OleObjClass[15], 0x46);
    EXPECT_EQ(WORD{info.DisplayFormat}, 3);
    EXPECT_EQ(DWORD{info.Flags}, 1u);
    std::string out = instance_->dataDir() + "/sheet.out";
    ASSERT_EQ(NSFNoteExtractOLE2Object(note, "sheet.ole", out.c_str(), nullptr, 0, 0), NOERROR);
    // The object was filled with the same bytes as report.txt, so the text read earlier serves for
    // the comparison.
    EXPECT_EQ(ReadFile(out), original);
    NSFNoteClose(note);
}

TEST_F(FixtureStoreTest, SignedMailHasItsDefaultFormResponseReadersSignaturesSealAndMimeAttachment) {
    // The Directory comes first: the signatures checked below are judged by the keys it holds.
    Write("names.json");
    Write("signedmail.json");
    DBHANDLE db = Open("mail/signed.nsf");
    // The default form and its field records.
    NOTEID formId = 0;
    // Asks for the note the database itself names as its default form, so this checks the
    // "default" mark and not the form's name.
    ASSERT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &formId), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, formId, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "$TITLE"), "Memo");
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$Body", 5, &item, nullptr, &value, &length), NOERROR);
    struct Field {
        WORD flags;
        std::string name;
    };
    std::vector<Field> fields;
    ASSERT_EQ(EnumCompositeBuffer(
                  value, length,
                  [](char* record, WORD signature, DWORD size, void* context) -> STATUS {
                      EXPECT_EQ(signature, 0xFF8A);
                      // The record is read as seven raw words here, 14 bytes in all. The third
                      // holds the field's flags and the seventh the length of the name, which
                      // follows immediately.
                      WORD words[7];
                      std::memcpy(words, record, sizeof words);
                      // The name must end inside the record: "SharedOne" needs 14 + 9 = 23 bytes.
                      EXPECT_LE(sizeof words + words[6], size);
                      static_cast<std::vector<Field>*>(context)->push_back(
                          Field{words[2], std::string(record + sizeof words, words[6])});
                      return NOERROR;
                  },
                  &fields),
              NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "SharedOne");
    EXPECT_EQ(fields[0].flags, 0x0800);
    EXPECT_EQ(fields[1].name, "OwnField");
    EXPECT_EQ(fields[1].flags, 0);

    DHANDLE table = NULLHANDLE;
    // The null argument means that the time of the reading is not wanted.
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, TIMEDATE{}, nullptr, &table), NOERROR);
    std::vector<NOTEID> ids;
    DWORD id = 0;
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id))
        ids.push_back(id);
    IDDestroyTable(table);
    // The documents are used by position from here on: 0 the topic, 1 its response, 2 the sealed
    // and signed mail, 3 the mail signed by Eve, 4 the MIME message with an attachment.
    ASSERT_EQ(ids.size(), 5u);
    auto open = [&](size_t i) {
        NOTEHANDLE n = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db, ids[i], 0, &n), NOERROR);
        return n;
    };

    // The topic's readers item and the response's reference to it.
    note = open(0);
    WORD flags = 0;
    ASSERT_EQ(NSFItemInfo(note, "Readers", 7, &item, nullptr, nullptr, nullptr), NOERROR);
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(flags, ITEM_READERS | ITEM_SUMMARY);
    ORIGINATORID topic{};
    // The topic's id is copied out before the note is closed, since the response is compared with
    // it afterwards.
    NSFNoteGetInfo(note, _NOTE_OID, &topic);
    NSFNoteClose(note);
    note = open(1);
    WORD type = 0;
    ASSERT_EQ(NSFItemInfo(note, "$REF", 4, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_NOTEREF_LIST);
    // Type word, list header and exactly one 16-byte id: 2 + 2 + 16 = 20 bytes.
    ASSERT_EQ(length, sizeof(WORD) + sizeof(LIST) + sizeof(UNID));
    // An ORIGINATORID begins with the same fields as a UNID and adds sequence data after them, so
    // comparing the first 16 bytes is enough.
    EXPECT_EQ(std::memcmp(OSLockBlock(char, value) + sizeof(WORD) + sizeof(LIST), &topic, sizeof(UNID)), 0);
    OSUnlockBlock(value);
    NSFNoteClose(note);

    // Sealed for the server and signed by Alice; Eve's signature holds under no key of the Directory.
    note = open(2);
    char signer[MAXUSERNAME + 1] = {};
    // The signature is checked while the note is still sealed, so it has to hold over the
    // encrypted form.
    EXPECT_EQ(NSFNoteVerifySignature(note, nullptr, nullptr, signer, nullptr), NOERROR);
    EXPECT_STREQ(signer, "CN=Alice Adams/O=Org1");
    // Sealing takes the Body out of the readable items; it comes back with NSFNoteDecrypt below.
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
    ENCRYPTION_KEY key{};
    ASSERT_EQ(NSFNoteDecrypt(note, 0, &key), NOERROR) << "server.id is the ID in use";
    EXPECT_EQ(Text(note, "Body"), "the report is attached");
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
    std::string out = instance_->dataDir() + "/report.out";
    // The attachment is encrypted with the note's own key, so the key that NSFNoteDecrypt returned
    // has to be passed along.
    ASSERT_EQ(NSFNoteExtractFile(note, item, out.c_str(), &key), NOERROR);
    EXPECT_EQ(ReadFile(out), ReadFile(kFixtures + "/files/report.txt"));
    NSFNoteClose(note);
    note = open(3);
    EXPECT_EQ(NSFNoteVerifySignature(note, nullptr, nullptr, signer, nullptr), ERR_SIG_UNVERIFIED);
    NSFNoteClose(note);

    // The MIME part names its attachment, whose bytes are the encoded body as carried.
    note = open(4);
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_MIME_PART);
    MIME_PART part{};
    // The structure is copied as stored, and the rest is then taken from behind it: first the
    // part's headers, then the name of the attachment that holds the body.
    std::memcpy(&part, OSLockBlock(char, value) + sizeof(WORD), sizeof part);
    std::string rest(OSLockBlock(char, value) + sizeof(WORD) + sizeof part,
                     length - sizeof(WORD) - sizeof part);
    OSUnlockBlock(value);
    const DWORD partFlags = part.Flags; // copies: the packed fields are not aligned
    const WORD headersLength = part.HeadersLength;
    EXPECT_EQ(partFlags, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT);
    EXPECT_EQ(rest.substr(headersLength), "payload.b64");
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
    out = instance_->dataDir() + "/payload.out";
    // This note is not sealed, so there is no key to pass.
    ASSERT_EQ(NSFNoteExtractFile(note, item, out.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(out), "SGVsbG8sIHdvcmxkIQ0KAA==\r\n");
    NSFNoteClose(note);

    std::string error;
    // mail/signed.nsf exists by now as well. That the ID error is the one reported shows that ID
    // files are dealt with before databases.
    EXPECT_EQ(WriteFixtureFile(kFixtures + "/signedmail.json", &error), ERR_ID_EXISTS)
        << "an ID file is never written over";
}

TEST(FixtureReaderTest, SigningSealingFormsAndReadersAreChecked) {
    // The cases cover members that depend on each other. "default" is refused on a note that gives
    // no class, "readers" on a number, an empty "sealFor" list is an error and not a request for
    // no sealing, and a MIME part takes its body from one source only.
    struct Case {
        std::string json;
        const char* message;
    } cases[] = {
        {R"({"ids": [{"file": "../a.id", "name": "A"}], "databases": [{"path": "a.nsf"}]})",
         "ids[0].file: must be a relative path inside the data directory"},
        {R"({"ids": [{"file": "a.id"}], "databases": [{"path": "a.nsf"}]})",
         "ids[0]: needs \"file\" and \"name\""},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"default": true}]}]})",
         "databases[0].notes[0].default: must be true or false, for a form or a view"},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"ref": "12"}]}]})",
         "databases[0].notes[0].ref: must be 32 hexadecimal digits"},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"sealFor": []}]}]})",
         "databases[0].notes[0].sealFor: must name at least one recipient"},
        {R"({"databases": [{"path": "a.nsf", "notes": [{"signWith": "/etc/a.id"}]}]})",
         "databases[0].notes[0].signWith: must be a relative path inside the data directory"},
        {Wrap(R"({"name": "A", "number": 1, "readers": true})"),
         "databases[0].notes[0].items[0].readers: must be true or false, for a text or a text list"},
        {Wrap(R"({"name": "A", "fields": [{"shared": true}]})"),
         "databases[0].notes[0].items[0].fields[0]: needs a non-empty \"name\""},
        {Wrap(R"({"name": "A", "fields": [{"name": "F", "type": "blob"}]})"),
         "databases[0].notes[0].items[0].fields[0].type: must be text, textlist, number, numberlist, time, "
         "timelist or a number"},
        {Wrap(R"({"name": "A", "fields": [{"name": "F", "default": 1}]})"),
         "databases[0].notes[0].items[0].fields[0].default: must be a string"},
        {Wrap(R"({"name": "A", "mimepart": {"body": "x", "bodyAttachment": "a"}})"),
         "databases[0].notes[0].items[0].mimepart: has a \"body\" and a \"bodyAttachment\""},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        std::string error;
        EXPECT_FALSE(ParseFixture(c.json, "", &fixture, &error)) << c.json;
        EXPECT_EQ(error, c.message) << c.json;
    }
}

TEST_F(FixtureStoreTest, TheProgramWritesFixturesAndFailsClearly) {
    std::string tool = std::string(TALVEX_BIN_DIR) + "/nsffixture";
    // iniArg passes the test's instance to the program, so the child writes into the directory
    // this process reads. Two fixtures in one call also cover the loop over files.
    std::string ok = tool + " " + instance_->iniArg() + " " + kFixtures + "/names.json " + kFixtures +
                     "/vhxconfig.json 2>/dev/null";
    EXPECT_EQ(std::system(ok.c_str()), 0);
    // Looks for the second file's database, which shows that the program went on after the first.
    // The key is in another letter case than in the configuration test.
    EXPECT_EQ(Entries(Open("talvex/vhxconfig.nsf"), "(ServerSpecific)", "Srv1").size(), 1u);
    // The same command fails on its first file, whose database is now there, and stops.
    EXPECT_NE(std::system(ok.c_str()), 0) << "the databases exist now";
    // Needs no instance: the program checks for file names before it starts the runtime.
    EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0) << "no fixture named";
}

} // namespace

namespace {

TEST_F(FixtureStoreTest, NumberRangePairsAndDeletionStubs) {
    // The second pair is lower than the first and starts below zero, so sorting or a lost sign
    // would show. The second note is to be stored as a deletion stub.
    const std::string json = R"({"databases": [{"path": "r.nsf", "notes": [
        {"items": [{"name": "N", "numberlist": [1, 2.5], "ranges": [[3, 4], [-1, 0.5]]}]},
        {"deleted": true, "items": [{"name": "Form", "text": "Gone"}]}]}]})";
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(ParseFixture(json, "", &fixture, &error)) << error;
    ASSERT_EQ(WriteFixture(fixture, &error), NOERROR) << error;
    DBHANDLE db = Open("r.nsf");
    TIMEDATE wildcard;
    // The wildcard sets no lower limit in time. The table is expected to list the stub as well as
    // the live note.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table), NOERROR);
    std::vector<NOTEID> ids;
    // ids.empty() is true in the first round only, so it doubles as the flag that starts the scan.
    for (NOTEID id; IDScan(table, ids.empty(), &id);) {
        ids.push_back(id);
    }
    IDDestroyTable(table);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0] & RRV_DELETED, 0u);
    // A stub's id carries the RRV_DELETED bit in the table, and a live note's id does not.
    EXPECT_NE(ids[1] & RRV_DELETED, 0u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), NOERROR);
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "N", 1, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_NUMBER_RANGE);
    const char* data = static_cast<const char*>(OSLockBlock(char, value)) + sizeof(WORD);
    RANGE range;
    std::memcpy(&range, data, sizeof range);
    // ListEntries counts single numbers and RangeEntries counts pairs, not the numbers in them.
    EXPECT_EQ(range.ListEntries, 2);
    EXPECT_EQ(range.RangeEntries, 2);
    // Two singles and two pairs make 2 + 2 * 2 = 6 numbers.
    double numbers[6];
    // ASSERT because the copy below reads 48 bytes; the value must be 2 + 4 + 48 = 54 bytes long
    // before that is done.
    ASSERT_EQ(length, sizeof(WORD) + sizeof range + sizeof numbers);
    std::memcpy(numbers, data + sizeof range, sizeof numbers);
    // The singles come first and the pairs after them, each with its lower end first, in the order
    // of the JSON.
    EXPECT_EQ(std::vector<double>(numbers, numbers + 6), (std::vector<double>{1, 2.5, 3, 4, -1, 0.5}));
    OSUnlockBlock(value);
    NSFNoteClose(note);
    // The bit is a mark and not part of the note's id, so it is removed before the open. The note
    // must then be reported as deleted, not as unknown.
    EXPECT_EQ(NSFNoteOpen(db, ids[1] & ~RRV_DELETED, 0, &note), ERR_NOTE_DELETED);
}

} // namespace

namespace {

// Field records: data types by name and by number, the default formula compiled in its place.
TEST_F(FixtureStoreTest, FormFieldsCarryTheirTypesAndDefaultFormulas) {
    // Four fields for four cases: a type by name with a default formula, a type by number, a type
    // by name alone, and a field with neither type nor default.
    const std::string json = R"({"databases": [{"path": "f.nsf", "notes": [{"items": [
        {"name": "$Body", "fields": [{"name": "Ports", "type": "numberlist", "default": "25 : 110"},
                                      {"name": "Odd", "type": 3}, {"name": "Times", "type": "timelist"},
                                      {"name": "Bare"}]}]}]}]})";
    Fixture fixture;
    std::string error;
    ASSERT_TRUE(ParseFixture(json, "", &fixture, &error)) << error;
    ASSERT_EQ(WriteFixture(fixture, &error), NOERROR) << error;
    DBHANDLE db = Open("f.nsf");
    TIMEDATE wildcard;
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table), NOERROR);
    NOTEID id = 0;
    ASSERT_TRUE(IDScan(table, TRUE, &id));
    IDDestroyTable(table);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    BLOCKID item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$Body", 5, &item, nullptr, &value, &length), NOERROR);
    struct Field {
        std::string name, formula;
        WORD type;
    };
    std::vector<Field> fields;
    ASSERT_EQ(EnumCompositeBuffer(
                  value, length,
                  [](char* record, WORD signature, DWORD size, void* context) -> STATUS {
                      EXPECT_EQ(signature, SIG_CD_FIELD);
                      CDFIELD field;
                      void* p = record;
                      EXPECT_EQ(ODSReadMemory(&p, _CDFIELD, &field, 1), NOERROR);
                      const char* at = static_cast<char*>(p);
                      // The variable part holds three formulas and then the name, so the name is
                      // found by adding up the three lengths. The default formula is the first of
                      // them and starts right behind the fixed structure.
                      Field out{std::string(at + field.DVLength + field.ITLength + field.IVLength,
                                            field.NameLength),
                                std::string(at, field.DVLength), 0};
                      // The type word follows the name at an even offset: "Ports" has 5 characters
                      // and one byte of padding, "Bare" has 4 and none.
                      DWORD typeAt = sizeof field + field.DVLength + field.NameLength + field.NameLength % 2;
                      // A record that ends before this place has no type word. out.type then stays
                      // 0, the value the field "Bare" is expected to show.
                      if (typeAt + 2 <= size) {
                          std::memcpy(&out.type, record + typeAt, 2);
                      }
                      static_cast<std::vector<Field>*>(context)->push_back(out);
                      return NOERROR;
                  },
                  &fields),
              NOERROR);
    NSFNoteClose(note);
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD compiledLength = 0;
    // The runtime compiles the same 8 characters here, so the stored bytes are compared with its
    // own output and no compiled form is written into the test.
    ASSERT_EQ(NSFFormulaStoreText("25 : 110", 8, &compiled, &compiledLength), NOERROR);
    const std::string expected(OSLock(char, compiled), compiledLength);
    OSUnlock(compiled);
    OSMemFree(compiled);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "Ports");
    // The list types are stored as range types, the form that holds single values as well as
    // pairs.
    EXPECT_EQ(fields[0].type, TYPE_NUMBER_RANGE);
    EXPECT_EQ(fields[0].formula, expected);
    EXPECT_EQ(fields[1].name, "Odd");
    // A type given as a number goes into the record unchanged.
    EXPECT_EQ(fields[1].type, 3);
    EXPECT_EQ(fields[2].type, TYPE_TIME_RANGE);
    EXPECT_EQ(fields[3].name, "Bare");
    EXPECT_EQ(fields[3].type, 0);
    EXPECT_TRUE(fields[3].formula.empty());
}

} // namespace
