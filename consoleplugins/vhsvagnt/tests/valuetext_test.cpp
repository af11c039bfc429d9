// The anti-virus plug-in's value encodings both ways, and the content-rule references of a
// banned-content list.
#include "consoleplugins/vhsvagnt/SvValueText.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace svvalue;

// 2^32 is held at INT32_MAX, where keeping the low 32 bits would give 0. NaN needs a case of its
// own, as C++ leaves its conversion to an integer undefined.
TEST(SvValueTextTest, NumbersGoAsTruncated32BitIntegers) {
    struct Case {
        double number;
        int32_t sent;
    } cases[] = {{7.9, 7}, {-7.9, -7}, {0.0, 0}, {4294967296.0, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(NumberToConsole(c.number), c.sent) << c.number;
}

// The same kind of text is sent in two ways: the item's type, not its content, decides whether ';'
// becomes '|'.
TEST(SvValueTextTest, TextsAndListsToTheConsole) {
    struct Case {
        bool list;
        const char* item;
        const char* sent;
    } cases[] = {
        {false, "L", "L"},      {false, "", "%!NULL!%"}, {true, "a;b;c", "a|b|c"},
        {true, "", "%!NULL!%"}, {false, "a;b", "a;b"}, // a text item keeps its ';'
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.list ? ListToConsole(c.item) : TextToConsole(c.item), c.sent) << c.item;
}

// The value is cut at '%' and line feeds, and a piece is replaced when the whole of it is a name.
// "100%" gives the pieces "100" and "", joined again as "100"; "SERVERNAME\r" isn't a name and
// stays.
TEST(SvValueTextTest, PlaceholdersFromTheConsole) {
    const std::string cn = "Srv1";
    const std::string full = "CN=Srv1/O=Org1";
    struct Case {
        std::string value;
        std::string stored;
    } cases[] = {
        {"%SERVERNAME%<x>", "Srv1[x]"},
        {"%servername%", "Srv1"},
        {"%FullServerName%", "CN=Srv1/O=Org1"},
        {"%notesdata%\\mail", "[NOTESDATA]\\mail"},
        {"a\nSERVERNAME\r\nb", "aSERVERNAME\rb"}, // a carriage return stays with its piece
        {"a\nSERVERNAME\nb", "aSrv1b"},
        {"100%", "100"},
        {"plain", "plain"},
        {std::string(5000, 'x'), std::string(4095, 'x')},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandPlaceholders(c.value, cn, full), c.stored) << c.value.substr(0, 40);
}

// Trailing blanks stay, and so does an empty entry in the middle, which BannedNames would drop.
TEST(SvValueTextTest, ListEntriesLoseTheirLeadingBlanks) {
    EXPECT_EQ(ListEntries("a|  b|\tc "), (std::vector<std::string>{"a", "b", "c "}));
    EXPECT_EQ(ListEntries("one"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(ListEntries("a||b"), (std::vector<std::string>{"a", "", "b"}));
}

// Without a '/' the name runs to the end; without "CN=" there is none.
TEST(SvValueTextTest, CommonNameNeedsCn) {
    EXPECT_EQ(CommonName("CN=Srv1/O=Org1"), "Srv1");
    EXPECT_EQ(CommonName("CN=Srv1"), "Srv1");
    EXPECT_EQ(CommonName("Srv1/Org1"), "");
    EXPECT_EQ(CommonName(""), "");
}

// A piece of blanks is dropped like an empty one. Numbers are padded to 8 digits, so 0x2a becomes
// 0000002A. The split refuses an empty note id, a short universal id and a text with no ';'.
TEST(SvValueTextTest, BannedReferencesBothWays) {
    EXPECT_EQ(BannedNames("Block exe|Phrase\nMissing| |"),
              (std::vector<std::string>{"Block exe", "Phrase", "Missing"}));
    BannedEntry first = MakeBannedEntry(0x2a, Unid{0x0123ABCD, 0x1, 0xFFFFFFFF, 0x10});
    BannedEntry second = MakeBannedEntry(0x10F6, Unid{0, 0, 0, 0});
    EXPECT_EQ(first.noteId, "0000002A");
    EXPECT_EQ(first.unid, "0123ABCD00000001FFFFFFFF00000010");
    std::string joined = JoinBanned({first, second});
    EXPECT_EQ(joined, "0000002A;0123ABCD00000001FFFFFFFF00000010|000010F6;00000000000000000000000000000000");
    auto split = SplitBannedEntry(joined.substr(0, joined.find('|')));
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->noteId, first.noteId);
    EXPECT_EQ(split->unid, first.unid);
    EXPECT_FALSE(SplitBannedEntry(";0123ABCD00000001FFFFFFFF00000010").has_value());
    EXPECT_FALSE(SplitBannedEntry("0000002A;0123").has_value());
    EXPECT_FALSE(SplitBannedEntry("Block exe").has_value());
    EXPECT_EQ(JoinBanned({}), "");
}

// 200 entries would need 200 * 42 - 1 = 8399 characters. At most 97 fit: 97 * 42 - 1 = 4073, while
// 98 would take 4115. An empty result fails the second check, as 1 isn't a multiple of 42.
TEST(SvValueTextTest, BannedReferencesStayWithinTheValueBufferByWholeEntries) {
    std::vector<BannedEntry> many(200, MakeBannedEntry(1, Unid{1, 2, 3, 4}));
    std::string joined = JoinBanned(many);
    EXPECT_LE(joined.size(), kValueLimit);
    EXPECT_EQ((joined.size() + 1) % 42, 0u); // every entry whole: 41 characters and its '|'
}

} // namespace
