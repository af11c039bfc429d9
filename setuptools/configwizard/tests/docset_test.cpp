// The document-set reader and table: both record forms, damaged files, and the shipped set.
#include "docset/CCWDocumentTable.h"
#include "tools/docsetc/docset_source.h"
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Document-set files are built here byte by byte, written to a temporary directory and read back
// through the record, file and table classes; later tests check the shipped set and the source
// parser. Put writes numbers with the low byte first and underlies the other builders: a file is
// Header followed by Fixed records for versions 0 and 1, or CountedRecord ones for versions 2 and
// 3. The header's count is given by hand and never checked against the records, which lets a test
// write files that contradict themselves.
void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Eight bytes: version, record count and four zero bytes.
std::string Header(uint16_t version, uint16_t count) {
    std::string s;
    Put(s, version, 2);
    Put(s, count, 2);
    Put(s, 0, 4);
    return s;
}
// The fixed record is always 3 * 256 + 4 + 2 = 774 bytes.
std::string Fixed(const std::string& doc, const std::string& item, const std::string& value, uint32_t number,
                  uint16_t type) {
    std::string s;
    // Shorter texts are padded with zeros and longer ones cut. A text of exactly 256 bytes fills
    // its field and leaves no closing zero, a case the reader must handle.
    for (const std::string* t : {&doc, &item, &value})
        s += t->substr(0, 256) + std::string(256 - std::min<size_t>(256, t->size()), '\0');
    Put(s, number, 4);
    Put(s, type, 2);
    return s;
}
// A counted text from raw bytes, so that odd lengths and embedded zeros can be written.
std::string Counted(const std::string& bytes) {
    std::string s;
    // The length counts bytes, not characters: U16("Doc") is written with length 6.
    Put(s, bytes.size(), 4);
    return s + bytes;
}
// Widens ASCII to two bytes per character, low byte first. The cast to unsigned char keeps a
// negative char from being sign-extended.
std::string U16(const std::string& ascii) {
    std::string s;
    for (char c : ascii)
        Put(s, static_cast<unsigned char>(c), 2);
    return s;
}
// The three texts are raw bytes, so the caller applies U16 itself and can leave it out or add a
// stray byte. Apart from the texts a record takes 18 bytes: three lengths, the number and the
// type.
std::string CountedRecord(const std::string& doc, const std::string& item, const std::string& value,
                          uint32_t number, uint16_t type) {
    std::string s = Counted(doc) + Counted(item) + Counted(value);
    Put(s, number, 4);
    Put(s, type, 2);
    return s;
}
// Narrows a text for comparison and stops at its first zero. Characters outside ASCII become '?',
// so they show up as a difference instead of being cut to some other letter.
std::string N(const CVH_UT_String& s) {
    std::string out;
    for (const WCHAR* p = s.GetWide(); *p; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

// Every file a test writes goes to the same path, so each Write replaces the one before.
class DocumentSetTest : public ::testing::Test {
  protected:
    CVH_UT_String Write(const std::string& bytes) {
        // The stream is a temporary: it is closed at the end of this statement, so the bytes are
        // on disk before the path is returned.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        return CVH_UT_String(path_.c_str());
    }
    // Declared before path_, whose initialiser uses it.
    testsupport::TempDir dir_;
    std::string path_ = dir_.Path() + "/vhxconfigwizard.cfg";
};

TEST_F(DocumentSetTest, RecordFormsAndDamagedFiles) {
    const std::string long256(256, 'L');
    // The field loads is the result of the whole file and records is what is left in memory; they
    // are independent. Five counted with four held fails but keeps four records. An unknown
    // version fails only when there is a record to read, so version 7 with a count of 0 loads. An
    // odd length such as 5 bytes gives 2 characters.
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
        unsigned records;
        std::string firstDoc, firstItem, firstValue;
        uint32_t number;
        uint16_t type;
    } cases[] = {
        {"version 0", Header(0, 1) + Fixed("Doc", "Form", "OASConfig", 100, 0), true, 1, "Doc", "Form",
         "OASConfig", 100, 0},
        {"version 1", Header(1, 1) + Fixed("Doc", "Names", "a,b", 7, 1), true, 1, "Doc", "Names", "a,b", 7,
         1},
        {"version 2", Header(2, 1) + CountedRecord(U16("D2"), U16("I"), U16("V"), 5, 2), true, 1, "D2", "I",
         "V", 5, 2},
        {"version 3", Header(3, 1) + CountedRecord(U16("D3"), U16("I"), U16("V"), 0xFFFFFFFF, 3), true, 1,
         "D3", "I", "V", 0xFFFFFFFF, 3},
        {"256 bytes without zero", Header(1, 1) + Fixed(long256, "I", long256, 1, 0), true, 1, long256, "I",
         long256, 1, 0},
        {"odd counted length drops its last byte",
         Header(3, 1) + CountedRecord(U16("Ab") + "C", U16("I"), U16("V"), 1, 0), true, 1, "Ab", "I", "V", 1,
         0},
        {"zero character ends a counted text",
         Header(3, 1) + CountedRecord(U16("Ab") + U16(std::string(1, '\0')) + U16("cd"), U16("I"), "", 1, 0),
         true, 1, "Ab", "I", "", 1, 0},
        {"L1 = 0", Header(3, 1) + CountedRecord("", U16("I"), U16("V"), 1, 9), true, 1, "", "I", "V", 1, 9},
        {"five counted, four held",
         Header(1, 5) + Fixed("A", "1", "", 1, 0) + Fixed("A", "2", "", 1, 0) + Fixed("A", "3", "", 1, 0) +
             Fixed("A", "4", "", 1, 0),
         false, 4, "A", "1", "", 1, 0},
        {"version 7", Header(7, 1) + Fixed("A", "1", "", 1, 0), false, 0, "", "", "", 0, 0},
        {"version 7 without records", Header(7, 0), true, 0, "", "", "", 0, 0},
        {"short header", std::string("\x03\x00\x01", 3), false, 0, "", "", "", 0, 0},
        {"a length past the end",
         Header(3, 1) + Counted(U16("D")).substr(0, 0) + std::string("\xFF\xFF\xFF\x7F", 4) + "xx", false, 0,
         "", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCWDocumentSetFile file;
        CVH_UT_String path = Write(c.bytes);
        EXPECT_EQ(file.Load(path.GetWide()), c.loads);
        EXPECT_EQ(file.RecordCount(), c.records);
        CCWDocumentRecord* r = file.FirstRecord();
        // Without records there is no first one, and the comparisons below would go through a null
        // pointer.
        if (!c.records) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(N(r->m_strDocName), c.firstDoc);
        EXPECT_EQ(N(r->m_strItemName), c.firstItem);
        EXPECT_EQ(N(r->m_strItemValue), c.firstValue);
        EXPECT_EQ(r->m_dwDocNumber, c.number);
        EXPECT_EQ(r->m_wItemType, c.type);
    }
}

TEST_F(DocumentSetTest, CountedRecordReportsItsBytesAndFixedItsSize) {
    // The value is 7 bytes long: three characters and one stray byte.
    std::string counted = CountedRecord(U16("Doc"), U16("It"), U16("Val") + "x", 1, 0);
    // There is no header, because ReadRecord is called directly and starts at the current file
    // position. The fixed record right behind is readable only if the first call also consumed the
    // stray byte.
    CVH_UT_String path = Write(counted + Fixed("a", "b", "c", 1, 0));
    HANDLE h = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CCWDocumentRecord record, fixed, none;
    uint32_t bytes = 0;
    EXPECT_TRUE(record.ReadRecord(h, bytes, 3));
    // Texts of 6, 4 and 7 bytes plus 18 for lengths, number and type make 35; the dropped byte is
    // counted.
    EXPECT_EQ(bytes, 6u + 4u + 7u + 18u);
    EXPECT_TRUE(fixed.ReadRecord(h, bytes, 0));
    // The count is set for each record, not added to the 35 from before.
    EXPECT_EQ(bytes, 774u);
    EXPECT_FALSE(none.ReadRecord(h, bytes, 4));
    CloseHandle(h);
}

TEST_F(DocumentSetTest, TableFoldsByNameAndNumberInFileOrder) {
    // Six records fold into four documents: Mail 120 with three items, Other 300, Mail 121 and
    // Second 300. Name and number must both agree, and records of one document need not be
    // adjacent.
    std::string bytes = Header(1, 6) + Fixed("Mail", "Form", "OASConfig", 120, 0) +
                        Fixed("Other", "X", "1", 300, 2) + Fixed("Mail", "Names", "a,b", 120, 1) +
                        Fixed("Mail", "Form", "again", 120, 0) + Fixed("Mail", "Form", "121's", 121, 0) +
                        Fixed("Second", "Y", "", 300, 0);
    CCWDocumentTable table;
    ASSERT_TRUE(table.LoadDocumentSet(Write(bytes)));
    ASSERT_EQ(table.DocumentCount(), 4);
    // A reference into the table, used only before the next load replaces the contents.
    const CCWTemplateDocument& mail = table.GetDocument(0);
    EXPECT_EQ(N(mail.strName), "Mail");
    ASSERT_EQ(mail.ItemCount(), 3);
    EXPECT_EQ(N(table.GetItem(0, 1).strName), "Names");
    EXPECT_EQ(table.GetItem(0, 1).wType, 1);
    EXPECT_EQ(N(table.GetItem(0, 2).strValue), "again"); // the same item name twice is kept twice
    // Same name but another number, so "121's" starts a document of its own.
    EXPECT_EQ(table.GetDocument(2).dwNumber, 121u);
    EXPECT_EQ(table.FindDocumentByNumber(300), 1); // the first of two documents with that number
    EXPECT_EQ(table.FindDocumentByNumber(999), CCWDocumentTable::kNotFound);

    // A second load replaces the first; an empty path and a missing file load nothing.
    ASSERT_TRUE(table.LoadDocumentSet(Write(Header(3, 0))));
    EXPECT_EQ(table.DocumentCount(), 0);
    EXPECT_FALSE(table.LoadDocumentSet(CVH_UT_String("")));
    EXPECT_FALSE(table.LoadDocumentSet(CVH_UT_String((dir_.Path() + "/missing.cfg").c_str())));
}

TEST_F(DocumentSetTest, ALockedFileIsNotRead) {
    CVH_UT_String path = Write(Header(1, 1) + Fixed("A", "B", "C", 1, 0));
    // The handle shares reading and writing, so Load can still open the file; only the lock stands
    // in its way.
    HANDLE writer = CreateFileW(path.GetWide(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Ten bytes from the start cover the whole eight-byte header, so the first read already meets
    // the lock.
    ASSERT_TRUE(LockFile(writer, 0, 0, 10, 0));
    CCWDocumentSetFile file;
    // Two attempts with a wait of 1 ms keep the expected failure quick.
    file.m_nLockAttempts = 2;
    file.m_dwLockWaitMs = 1;
    EXPECT_FALSE(file.Load(path.GetWide()));
    EXPECT_EQ(file.RecordCount(), 0u);
    // Closing the handle releases the lock. The same file object then loads, so a failed attempt
    // leaves it usable.
    CloseHandle(writer);
    EXPECT_TRUE(file.Load(path.GetWide()));
}

// The shipped set in both forms gives the same table, with the templates the updater asks for.
TEST(ShippedDocumentSetTest, BothFormsHoldEveryTemplate) {
    CCWDocumentTable v3, v1;
    ASSERT_TRUE(v3.LoadDocumentSet(CVH_UT_String(TALVEX_BIN_DIR "/vhxconfigwizard.cfg")));
    ASSERT_TRUE(v1.LoadDocumentSet(CVH_UT_String(TALVEX_TEST_BIN_DIR "/vhxconfigwizard_v1.cfg")));
    EXPECT_EQ(v3.Header()->wVersion, 3);
    EXPECT_EQ(v1.Header()->wVersion, 1);
    ASSERT_EQ(v3.DocumentCount(), v1.DocumentCount());
    // These numbers are how templates are looked up, so each has to be present in both forms.
    for (uint32_t number : {100, 101, 102, 110, 111, 112, 120, 121, 122, 200, 201, 300, 301}) {
        SCOPED_TRACE(number);
        uint16_t at = v3.FindDocumentByNumber(number);
        ASSERT_NE(at, CCWDocumentTable::kNotFound);
        // Equal positions also mean that both files hold the documents in the same order.
        ASSERT_EQ(v1.FindDocumentByNumber(number), at);
        // Must hold before the loop, which uses one index for both tables.
        ASSERT_EQ(v3.GetDocument(at).ItemCount(), v1.GetDocument(at).ItemCount());
        for (uint16_t i = 0; i < v3.GetDocument(at).ItemCount(); ++i) {
            EXPECT_EQ(N(v3.GetItem(at, i).strName), N(v1.GetItem(at, i).strName));
            EXPECT_EQ(N(v3.GetItem(at, i).strValue), N(v1.GetItem(at, i).strValue));
            EXPECT_LE(v3.GetItem(at, i).wType, 3);
        }
    }
    const CCWTemplateDocument& onAccess = v3.GetDocument(v3.FindDocumentByNumber(102));
    ASSERT_GE(onAccess.ItemCount(), 2);
    EXPECT_EQ(N(onAccess.items[0].strName), "Form");
    EXPECT_EQ(N(onAccess.items[0].strValue), "OASConfig");
    // The template holds a placeholder here, not a name that could be used as it is.
    EXPECT_EQ(N(onAccess.items[1].strValue), "%CONFIGURATIONNAME%");
}

// Each level's templates hold what the level's description promises, in the action letters the
// scanners' settings reader knows: every level cleans and deletes what cannot be cleaned.
TEST(ShippedDocumentSetTest, EachLevelTemplateHoldsItsLevelsSettings) {
    CCWDocumentTable table;
    ASSERT_TRUE(table.LoadDocumentSet(CVH_UT_String(TALVEX_BIN_DIR "/vhxconfigwizard.cfg")));
    // Names without their prefix; the values of each level below follow this same order.
    const char* const items[] = {
        "AttachScanAction", "AttachScanActionOnFail", "ScanCompressedFlag", "ScanArchivedFlag",
        "ScanOLEFlag",      "PasswordProtectedFlag",  "SuspiciousFlag",     "JokeFlag"};
    struct Level {
        uint32_t offset;
        const char* values[8];
    } const levels[] = {
        {0, {"C", "D", "0", "0", "0", "0", "0", "0"}}, // low
        {1, {"C", "D", "1", "1", "0", "1", "0", "0"}}, // medium
        {2, {"C", "D", "1", "1", "1", "1", "1", "1"}}, // high
    };
    for (auto [base, prefix] : {std::pair{100u, "OA_"}, std::pair{110u, "OD_"}, std::pair{120u, "OA_"}})
        for (const Level& level : levels) {
            // The base selects the kind of template and the offset the level: 110 + 2 = 112 is the
            // on-demand template for the high level.
            const uint32_t number = base + level.offset;
            SCOPED_TRACE(number);
            const uint16_t at = table.FindDocumentByNumber(number);
            ASSERT_NE(at, CCWDocumentTable::kNotFound);
            const CCWTemplateDocument& doc = table.GetDocument(at);
            for (size_t i = 0; i < std::size(items); ++i) {
                const std::string name = std::string(prefix) + items[i];
                // Stays in place when no item has the name, so an absent item fails with a
                // readable value.
                std::string value = "(missing)";
                // The loop does not stop at a match: if a name occurs twice, the last value is the
                // one compared.
                for (const CCWTemplateItem& item : doc.items)
                    if (N(item.strName) == name)
                        value = N(item.strValue);
                EXPECT_EQ(value, level.values[i]) << name;
            }
        }
}

TEST(DocumentSetSourceTest, BadSourceNamesItsLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"Form text x\n", "line 1: an item before the first document"},
        {"[x] Doc\n", "line 1: a document starts with [number] name"},
        {"# c\n[1] Doc\nForm blob x\n", "line 3: unknown item type \"blob\""},
        {"[1] Doc\nForm\n", "line 2: an item needs a name and a type"},
    };
    for (const auto& c : cases) {
        try {
            docsetc::ParseSource(c.text);
            // Reached only when the parser accepted the bad source.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // A text without a value gives an empty one, a number serves as a type, and the two blanks
    // inside the value are kept.
    auto records = docsetc::ParseSource("[7] D\nEmpty text\nN 9 value with  blanks\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value, "");
    EXPECT_EQ(records[1].type, 9);
    EXPECT_EQ(records[1].value, "value with  blanks");
    // In a fixed field 256 characters leave no room for a closing zero. The encoder refuses to
    // write such a text, although the reader accepts it.
    EXPECT_THROW(docsetc::Encode({docsetc::Record{std::string(256, 'x'), "i", "v", 1, 0}}, 1),
                 std::runtime_error);
}

} // namespace
