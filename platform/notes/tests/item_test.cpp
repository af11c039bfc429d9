// Items: value layouts of every type kept byte for byte, the walk with BLOCKIDs, append, delete and
// the typed get and set calls.
#include "store_fixture.h"
#include "notesrt/attach.h"
#include "testsupport/nsf_damage.h"
#include "testsupport/temp_dir.h"
#include <fstream>
#include <functional>
#include <cstring>

namespace {

using storetest::StoreTest;
using Bytes = std::string;

// Items are written to a note through the API and compared with byte strings that Word and Raw put
// together by hand. The fixture keeps one database and one open note; Reload saves and reopens
// that note, so checks after it see what the database stored and not what the old handle had in
// memory. Value fetches one item with its type word, and Walk lists the names in order and checks
// how the walk ends. The tests go from value layouts and refused input through walking, deleting
// and damaged values to the typed calls, the item scan and a note with no room left.
Bytes Word(WORD w) {
    return Bytes{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}
// Copies the bytes as they lie in memory, so it suits plain values such as double and TIMEDATE and
// gives the byte order of the machine.
template <typename T> Bytes Raw(const T& value) {
    return Bytes(reinterpret_cast<const char*>(&value), sizeof value);
}

class ItemTest : public StoreTest {
  protected:
    void SetUp() override {
        // The base class goes first, as CreateDb needs what it sets up.
        StoreTest::SetUp();
        db_ = CreateDb("items.nsf");
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
    }
    void TearDown() override {
        // The note is closed before the base class takes down what lies beneath it.
        NSFNoteClose(note_);
        StoreTest::TearDown();
    }
    // Saves, closes and opens the note again from the database.
    void Reload() {
        ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
        NOTEID id = 0;
        // The id has to be read before the close, since the handle is of no use afterwards.
        // BLOCKIDs taken before a reload belong to the old handle and must be fetched again.
        NSFNoteGetInfo(note_, _NOTE_ID, &id);
        ASSERT_EQ(NSFNoteClose(note_), NOERROR);
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note_), NOERROR);
    }
    // The whole value (type word first) of the first item of a name.
    Bytes Value(const char* name) {
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        // A missing item gives a marker in place of a value, so the caller's comparison fails and
        // shows it.
        if (NSFItemInfo(note_, name, 0, &item, &type, &value, &length) != NOERROR) {
            return "<missing>";
        }
        // The bytes are copied while the block is locked; the pointer must not be used after the
        // unlock.
        Bytes bytes(OSLockBlock(const char, value), length);
        OSUnlockBlock(value);
        // The type is reported twice, as an argument and as the first word of the value, and the
        // two must agree.
        EXPECT_EQ(Word(type), bytes.substr(0, 2));
        return bytes;
    }
    std::vector<std::string> Walk() {
        std::vector<std::string> names;
        BLOCKID item{};
        // A null name walks all items.
        STATUS status = NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr);
        while (status == NOERROR) {
            // Room for 64 characters and the terminator; a longer name would be listed cut.
            char name[65];
            WORD length = 0;
            EXPECT_EQ(
                NSFItemQuery(note_, item, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr),
                NOERROR);
            names.emplace_back(name, length);
            // The same BLOCKID is the previous item going in and the next one coming out.
            status = NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
        }
        // ERR takes off the flag bits of the status. The check tells the normal end of the walk
        // from a failure in the middle.
        EXPECT_EQ(ERR(status), ERR_ITEM_NOT_FOUND);
        return names;
    }
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(ItemTest, EveryTypeKeepsItsLayoutAcrossASave) {
    TIMEDATE t1{{0x11111111, 0x01020304}}, t2{{0x22222222, 0x01020305}};
    TIMEDATE_PAIR pair{t1, t2};
    double one = 1.5, two = -2.25, three = 1e300;
    struct Case {
        const char* name;
        WORD type;
        Bytes payload;
    };
    // Payloads are written without their type word. "List" is a count of 3, the lengths 1, 0 and
    // 3, and then the texts run together as "abcd", 12 bytes in all, with an empty entry in the
    // middle. A range starts with the number of single values and the number of pairs: "Times" has
    // two times and one pair. Payloads with zero bytes are given a length, as a plain literal
    // would end at the first zero.
    const std::vector<Case> cases = {
        {"Text", TYPE_TEXT, "Subject line"},
        {"EmptyText", TYPE_TEXT, ""},
        {"List", TYPE_TEXT_LIST, Word(3) + Word(1) + Word(0) + Word(3) + "a" + "bcd"},
        {"EmptyList", TYPE_TEXT_LIST, Word(0)},
        {"Number", TYPE_NUMBER, Raw(one)},
        {"Numbers", TYPE_NUMBER_RANGE, Word(3) + Word(0) + Raw(one) + Raw(two) + Raw(three)},
        {"Time", TYPE_TIME, Raw(t1)},
        {"Times", TYPE_TIME_RANGE, Word(2) + Word(1) + Raw(t1) + Raw(t2) + Raw(pair)},
        {"Body", TYPE_COMPOSITE, Bytes("\x81\xff\x0a\x00\x00binary\0with nul", 20)},
        {"$FILE", TYPE_OBJECT, Bytes("\x00\x00\x07\x00\x00\x00rest", 10)},
        {"MimePart", TYPE_MIME_PART, Bytes("\x02\x00\x04\x00\x00\x00", 6)},
        {"RFC822", TYPE_RFC822_TEXT, Bytes("\x0a\x00\x02\x00\x00\x00", 6)},
        {"$Action", TYPE_ACTION, Bytes(300, '\xAB')},
        {"Formula", TYPE_FORMULA, "@All"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(NSFItemAppend(note_, ITEM_SUMMARY, c.name, 0, c.type, c.payload.data(),
                                static_cast<DWORD>(c.payload.size())),
                  NOERROR)
            << c.name;
    }
    // From here on the values come from the saved note.
    Reload();
    for (const Case& c : cases) {
        EXPECT_EQ(Value(c.name), Word(c.type) + c.payload) << c.name;
        BLOCKID item{};
        DWORD length = 0;
        ASSERT_EQ(NSFItemInfo(note_, c.name, 0, &item, nullptr, nullptr, &length), NOERROR);
        // The reported length includes the type word: "Subject line" has 12 bytes and gives 14.
        EXPECT_EQ(length, c.payload.size() + 2) << c.name;
        WORD flags = 0;
        // Outputs that are not wanted are passed as null; here the flags alone are asked for.
        NSFItemQuery(note_, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        EXPECT_EQ(flags, ITEM_SUMMARY) << c.name;
    }
}

TEST_F(ItemTest, MalformedValuesAreRefused) {
    struct Case {
        WORD type;
        Bytes payload;
    };
    // Each payload disagrees with its own counts or with the size of its type. The lists promise
    // two entries and hold one, carry a byte too many, or lack even the count. The number has 4
    // bytes and the time 9 where 8 are needed. The number range promises two numbers and holds
    // one; the time range promises a time and a pair, 24 bytes, and holds 8.
    const std::vector<Case> cases = {
        {TYPE_TEXT_LIST, Word(2) + Word(1) + Word(1) + "a"},
        {TYPE_TEXT_LIST, Word(1) + Word(1) + "ab"},
        {TYPE_TEXT_LIST, ""},
        {TYPE_NUMBER, "1234"},
        {TYPE_TIME, "123456789"},
        {TYPE_NUMBER_RANGE, Word(2) + Word(0) + Bytes(8, '\0')},
        {TYPE_TIME_RANGE, Word(1) + Word(1) + Bytes(8, '\0')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            NSFItemAppend(note_, 0, "Bad", 0, c.type, c.payload.data(), static_cast<DWORD>(c.payload.size())),
            ERR_ITEM_VALUE)
            << c.type;
    }
    // A refused append must not leave an item behind.
    EXPECT_FALSE(NSFItemIsPresent(note_, "Bad", 0));
    EXPECT_EQ(NSFItemAppend(note_, 0, "", 0, TYPE_TEXT, "x", 1), ERR_ITEM_NAME);
    // One character over the longest allowed name.
    std::string longName(MAXITEMNAME + 1, 'n');
    EXPECT_EQ(NSFItemSetText(note_, longName.c_str(), "x", 1), ERR_ITEM_NAME);
}

TEST_F(ItemTest, WalkKeepsOrderAndDuplicatesAndEndsWithItemNotFound) {
    // Each item has its own name as its text, and two names come twice with others in between, so
    // merging or sorting them would show.
    for (const char* name : {"Body", "$FILE", "Body", "Subject", "$FILE"}) {
        ASSERT_EQ(NSFItemAppend(note_, 0, name, 0, TYPE_TEXT, name, static_cast<DWORD>(strlen(name))),
                  NOERROR);
    }
    Reload();
    EXPECT_EQ(Walk(), (std::vector<std::string>{"Body", "$FILE", "Body", "Subject", "$FILE"}));

    BLOCKID item{};
    int files = 0;
    for (STATUS s = NSFItemInfo(note_, "$file", 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
         s = NSFItemInfoNext(note_, item, "$file", 0, &item, nullptr, nullptr, nullptr)) {
        ++files;
    }
    EXPECT_EQ(files, 2) << "a named walk finds every item of the name, any case";

    // One delete by name takes both "Body" items, though it is spelled in another case.
    ASSERT_EQ(NSFItemDelete(note_, "BODY", 0), NOERROR);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"$FILE", "Subject", "$FILE"}));
    EXPECT_EQ(NSFItemDelete(note_, "Body", 0), ERR_ITEM_NOT_FOUND);
    ASSERT_EQ(NSFItemInfo(note_, "$FILE", 0, &item, nullptr, nullptr, nullptr), NOERROR);
    // Deleting by BLOCKID takes this one item and leaves the later "$FILE" in place.
    ASSERT_EQ(NSFItemDeleteByBLOCKID(note_, item), NOERROR);
    // The BLOCKID of a deleted item is refused and must not hit another item.
    EXPECT_EQ(NSFItemDeleteByBLOCKID(note_, item), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"Subject", "$FILE"}));
    Reload();
    EXPECT_EQ(Walk(), (std::vector<std::string>{"Subject", "$FILE"}));

    // Starts again at the first item each time, because the BLOCKID of a deleted item cannot carry
    // the walk on.
    while (NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr) == NOERROR) {
        NSFItemDeleteByBLOCKID(note_, item);
    }
    EXPECT_EQ(ERR(NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr)), ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, QueryCutsLongNamesToTheBuffer) {
    // The name is stored in full, as the lookup below finds it by all 70 characters; just the copy
    // into the buffer is cut.
    std::string name(70, 'x');
    ASSERT_EQ(NSFItemSetText(note_, name.c_str(), "v", 1), NOERROR);
    BLOCKID item{}, value{};
    ASSERT_EQ(NSFItemInfo(note_, name.c_str(), 0, &item, nullptr, nullptr, nullptr), NOERROR);
    char buffer[65];
    // Filled with a visible character, so a missing terminator would show in the comparison.
    std::memset(buffer, '#', sizeof buffer);
    WORD length = 0, type = 0;
    DWORD valueLength = 0;
    ASSERT_EQ(NSFItemQuery(note_, item, buffer, sizeof buffer, &length, nullptr, &type, &value, &valueLength),
              NOERROR);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(std::string(buffer), std::string(64, 'x'));
    EXPECT_EQ(type, TYPE_TEXT);
    // Two bytes of type word and one of text.
    EXPECT_EQ(valueLength, 3u);
    // The text starts at offset 2, behind the type word.
    EXPECT_EQ(OSLockBlock(const char, value)[2], 'v');
    OSUnlockBlock(value);
}

// A value that only a damaged file holds: the note opens, the walk goes on past it, and the query
// names the item but reports the damage.
TEST_F(ItemTest, QueryReportsAValueDamagedInTheFile) {
    // The item to be damaged stands between two good ones, so the walk has to get past it.
    ASSERT_EQ(NSFItemSetText(note_, "Subject", "hello", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemCreateTextList(note_, "Categories", "one", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "Body", "text", MAXWORD), NOERROR);
    Reload();
    NOTEID id = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    // Works on the stored file, so the note must have been saved before. It returns the value as
    // it was, which is checked here and put back at the end.
    const Bytes before = testsupport::DamageItemValue(DataDir() + "/items.nsf", id, "Categories");
    EXPECT_EQ(before, Word(TYPE_TEXT_LIST) + Word(1) + Word(3) + "one");
    // The open note may still have the good value in memory; opening it again reads the damaged
    // one.
    ASSERT_EQ(NSFNoteClose(note_), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note_), NOERROR);

    std::vector<std::pair<std::string, STATUS>> queried;
    BLOCKID item{};
    for (STATUS s = NSFItemInfo(note_, nullptr, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
         s = NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr)) {
        char name[65] = {};
        WORD length = 0, type = 0;
        // The status goes in first with an empty name, and the name is filled in on the next line,
        // since the query has to finish before its outputs can be used.
        queried.emplace_back(
            "", NSFItemQuery(note_, item, name, sizeof name, &length, nullptr, &type, nullptr, nullptr));
        queried.back().first = std::string(name, length) + "/" + std::to_string(type);
    }
    // The damaged item still gives its name and type; its status alone differs.
    const std::vector<std::pair<std::string, STATUS>> expected = {
        {"Subject/" + std::to_string(TYPE_TEXT), NOERROR},
        {"Categories/" + std::to_string(TYPE_TEXT_LIST), ERR_ITEM_VALUE},
        {"Body/" + std::to_string(TYPE_TEXT), NOERROR}};
    EXPECT_EQ(queried, expected);

    // Put back, the value reads as it was written.
    testsupport::WriteStoredItemValue(DataDir() + "/items.nsf", id, "Categories", before);
    // Opened again so that the restored value is read from the file.
    ASSERT_EQ(NSFNoteClose(note_), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note_), NOERROR);
    ASSERT_EQ(NSFItemInfo(note_, "Categories", 0, &item, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFItemQuery(note_, item, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), NOERROR);
}

TEST_F(ItemTest, AppendByBlockTakesTheBlockOver) {
    // Unlike NSFItemAppend, this call takes a block that already starts with the type word. The
    // list holds "ab" and "c".
    const Bytes value = Word(TYPE_TEXT_LIST) + Word(2) + Word(2) + Word(1) + "abc";
    MEMHANDLE block = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, static_cast<DWORD>(value.size()), &block), NOERROR);
    std::memcpy(OSLock(char, block), value.data(), value.size());
    OSUnlock(block);
    BLOCKID bid{block, 0}, item{};
    // On success the block belongs to the note, so this test does not free it.
    ASSERT_EQ(NSFItemAppendByBLOCKID(note_, ITEM_SUMMARY, "SendTo", 0, bid, static_cast<DWORD>(value.size()),
                                     &item),
              NOERROR);
    // Another item is added first, to show that a later change to the note does not disturb the
    // block.
    ASSERT_EQ(NSFItemSetText(note_, "Other", "x", 1), NOERROR);
    EXPECT_EQ(Bytes(OSLockBlock(const char, bid), value.size()), value)
        << "the caller's block stays readable";
    OSUnlockBlock(bid);
    EXPECT_EQ(NSFItemGetTextListEntries(note_, "SendTo"), 2);
    Reload();
    EXPECT_EQ(Value("SendTo"), value);

    BLOCKID bad{block, 0};
    // A BLOCKID without a block is refused.
    EXPECT_EQ(NSFItemAppendByBLOCKID(note_, 0, "X", 0, BLOCKID{0, 0}, 4, nullptr), ERR_BAD_PARAM);
    MEMHANDLE small = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, 4, &small), NOERROR);
    bad.pool = small;
    // Five bytes are claimed from a block of four.
    EXPECT_EQ(NSFItemAppendByBLOCKID(note_, 0, "X", 0, bad, 5, nullptr), ERR_BAD_PARAM)
        << "past the block's end";
    // The append was refused, so the block still belongs to the caller.
    OSMemFree(small);
}

TEST_F(ItemTest, TypedGetAndSet) {
    ASSERT_EQ(NSFItemSetText(note_, "Subject", "Hello world", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "subject", "Replaced", MAXWORD), NOERROR);
    EXPECT_EQ(Walk(), std::vector<std::string>{"subject"}) << "set replaces every item of the name";
    char small[5];
    // The result counts the copied characters without the terminator: 4 of the 8 in "Replaced".
    EXPECT_EQ(NSFItemGetText(note_, "Subject", small, sizeof small), 4);
    EXPECT_STREQ(small, "Repl");
    EXPECT_EQ(NSFItemGetText(note_, "Missing", small, sizeof small), 0);
    // The buffer held "Repl" from the call before, so a missing item has to empty it.
    EXPECT_STREQ(small, "");

    double number = 0;
    const double written = 42.5;
    ASSERT_EQ(NSFItemSetNumber(note_, "Count", &written), NOERROR);
    TIMEDATE when{{123, 456}}, read{};
    ASSERT_EQ(NSFItemSetTime(note_, "When", &when), NOERROR);
    EXPECT_FALSE(NSFItemGetNumber(note_, "Subject", &number)) << "a text is no number";
    // A getter does not convert: a number is no time either.
    EXPECT_FALSE(NSFItemGetTime(note_, "Count", &read));
    Reload();
    EXPECT_TRUE(NSFItemGetNumber(note_, "COUNT", &number));
    EXPECT_EQ(number, 42.5);
    EXPECT_TRUE(NSFItemGetTime(note_, "when", &read));
    // The time is compared byte for byte.
    EXPECT_EQ(std::memcmp(&read, &when, sizeof when), 0);
    EXPECT_EQ(Value("Count"), Word(TYPE_NUMBER) + Raw(written));
}

TEST_F(ItemTest, TextListAppendWithAndWithoutDuplicates) {
    // The first append also creates the item. TRUE keeps duplicates, so "EICAR" is stored twice;
    // with FALSE the third one is dropped without an error, while "Other" is new and goes in.
    ASSERT_EQ(NSFItemAppendTextList(note_, "LogVirusName", "EICAR", MAXWORD, TRUE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "LogVirusName", "EICAR", MAXWORD, TRUE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "LogVirusName", "EICAR", MAXWORD, FALSE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "LogVirusName", "Other", MAXWORD, FALSE), NOERROR);
    Reload();
    // Three entries of five bytes each, in the order they were added.
    EXPECT_EQ(Value("LogVirusName"),
              Word(TYPE_TEXT_LIST) + Word(3) + Word(5) + Word(5) + Word(5) + "EICAREICAROther");
    char entry[16];
    // Entries count from 0, so 2 is the last of three and 3 gives an empty result.
    EXPECT_EQ(NSFItemGetTextListEntry(note_, "LogVirusName", 2, entry, sizeof entry), 5);
    EXPECT_STREQ(entry, "Other");
    EXPECT_EQ(NSFItemGetTextListEntry(note_, "LogVirusName", 3, entry, sizeof entry), 0);

    ASSERT_EQ(NSFItemSetText(note_, "Single", "one", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_, "Single", "two", MAXWORD, FALSE), NOERROR);
    EXPECT_EQ(Value("Single"), Word(TYPE_TEXT_LIST) + Word(2) + Word(3) + Word(3) + "onetwo")
        << "a text becomes a list";
    // Creating a list drops the two entries the item had and starts over with one.
    ASSERT_EQ(NSFItemCreateTextList(note_, "Single", "fresh", MAXWORD), NOERROR);
    EXPECT_EQ(NSFItemGetTextListEntries(note_, "Single"), 1);

    const double n = 1;
    NSFItemSetNumber(note_, "Num", &n);
    // A text can become a list, but a number cannot and is refused.
    EXPECT_EQ(NSFItemAppendTextList(note_, "Num", "x", MAXWORD, TRUE), ERR_ITEM_VALUE);
}

TEST_F(ItemTest, ItemScanHandsEveryItemInOrderUntilAnAnswerStopsIt) {
    ASSERT_EQ(NSFItemSetText(note_, "Subject", "Hello", MAXWORD), NOERROR);
    // The name lengths are given here, without the terminator.
    ASSERT_EQ(NSFItemAppend(note_, ITEM_READERS | ITEM_SUMMARY, "Readers", 7, TYPE_TEXT, "Srv1", 4), NOERROR);
    ASSERT_EQ(NSFItemAppend(note_, 0, "Body", 4, TYPE_TEXT, "one", 3), NOERROR);
    ASSERT_EQ(NSFItemAppend(note_, 0, "Body", 4, TYPE_TEXT, "two", 3), NOERROR);
    Reload();
    struct Seen {
        std::vector<std::tuple<std::string, WORD, Bytes>> items;
        // The default is a count that is not reached, so a scan runs to its end unless a test sets
        // a limit.
        size_t stopAfter = SIZE_MAX;
    };
    // The routine captures nothing and finds its state through the context pointer, so the same
    // one serves both scans below.
    auto scan = [](WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength,
                   void* context) -> STATUS {
        auto* seen = static_cast<Seen*>(context);
        // The name comes with a length and is terminated as well.
        EXPECT_EQ(name[nameLength], '\0');
        seen->items.emplace_back(std::string(name, nameLength), flags,
                                 Bytes(static_cast<const char*>(value), valueLength));
        // The status is an arbitrary one that is not NOERROR, so it can be recognised when the
        // scan returns it.
        return seen->items.size() == seen->stopAfter ? STATUS(0x3348) : STATUS(NOERROR);
    };
    Seen all;
    ASSERT_EQ(NSFItemScan(note_, scan, &all), NOERROR);
    ASSERT_EQ(all.items.size(), 4u);
    EXPECT_EQ(std::get<0>(all.items[1]), "Readers");
    EXPECT_EQ(std::get<1>(all.items[1]), ITEM_READERS | ITEM_SUMMARY);
    EXPECT_EQ(std::get<2>(all.items[1]), Word(TYPE_TEXT) + "Srv1") << "the value with its type word";
    EXPECT_EQ(std::get<2>(all.items[3]), Word(TYPE_TEXT) + "two") << "items of one name each in its place";

    Seen some;
    some.stopAfter = 2;
    // Two of the four items are handed over; the item that brought the stop is among them.
    EXPECT_EQ(NSFItemScan(note_, scan, &some), 0x3348) << "the answer that stopped it";
    EXPECT_EQ(some.items.size(), 2u);
    EXPECT_EQ(NSFItemScan(note_, nullptr, nullptr), ERR_BAD_PARAM);
    // A handle that stands for no open note.
    EXPECT_EQ(NSFItemScan(NOTEHANDLE(0x7FFF), scan, &some), ERR_NOTE_NOT_OPEN);
}

} // namespace

namespace {

// Item serials are 16 bits: a note holds 65535 items.  One more is refused with its status and the
// note stays as it was; a full note saves and opens, and makes room again when items go.
TEST_F(ItemTest, AFullNoteRefusesMoreItemsAndStaysWhole) {
    const char x = 'x';
    // Fills the note to its limit with small items of one name, so a single delete can empty it
    // later.
    for (size_t i = 0; i < 0xFFFF; ++i)
        ASSERT_EQ(NSFItemAppend(note_, 0, "F", 1, TYPE_TEXT, &x, 1), NOERROR) << i;
    testsupport::TempDir dir;
    // The stream is closed at the end of the statement, so the file is complete before it is
    // attached.
    std::ofstream(dir / "a.txt") << "attached";
    const double n = 1;
    // The ways in which an item can be added, each under a name the note does not have yet, since
    // replacing an existing item need not take more room.
    struct Case {
        const char* what;
        std::function<STATUS()> add;
    } cases[] = {
        {"append", [&] { return NSFItemAppend(note_, 0, "G", 1, TYPE_TEXT, &x, 1); }},
        {"set a new name", [&] { return NSFItemSetText(note_, "New", "v", MAXWORD); }},
        {"set a number", [&] { return NSFItemSetNumber(note_, "Num", &n); }},
        {"start a text list", [&] { return NSFItemAppendTextList(note_, "List", "v", MAXWORD, FALSE); }},
        {"attach a file",
         [&] { return NSFNoteAttachFile(note_, "$FILE", 5, (dir / "a.txt").c_str(), "a.txt", 0); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ERR(c.add()), ERR_NOTE_ITEMS_FULL) << c.what;
    Reload();
    size_t count = 0;
    // Counts in the callback and keeps no names; the counter travels through the context pointer.
    NSFItemScan(
        note_,
        [](WORD, WORD, char*, WORD, void*, DWORD, void* counted) -> STATUS {
            ++*static_cast<size_t*>(counted);
            return NOERROR;
        },
        &count);
    // None of the refused calls has added an item or cost one.
    EXPECT_EQ(count, 0xFFFFu);
    EXPECT_EQ(ERR(NSFItemSetText(note_, "New", "v", MAXWORD)), ERR_NOTE_ITEMS_FULL) << "after opening";
    // Takes away all 65535 items at once, so "New" and "G" are the only ones left at the end.
    ASSERT_EQ(NSFItemDelete(note_, "F", 1), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_, "New", "v", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemAppend(note_, 0, "G", 1, TYPE_TEXT, &x, 1), NOERROR);
    Reload();
    EXPECT_EQ(Walk(), (std::vector<std::string>{"New", "G"}));
}

} // namespace
