// The archive encoding: length prefixes of every form, UTF-16 text, and input cut short.
#include "logcommon/archive.h"

#include <gtest/gtest.h>

namespace {

using logcommon::ArchiveReader;
using logcommon::ArchiveWriter;
using Bytes = std::vector<uint8_t>;

// Reads one text from the start of bytes; ok, if given, receives the reader's state after it.
std::string ReadText(const Bytes& bytes, bool* ok = nullptr) {
    ArchiveReader in(bytes.data(), bytes.size());
    std::string text = in.GetText();
    if (ok) {
        *ok = in.Ok();
    }
    return text;
}

// The same length as one byte, as FF with a word, and as FF FF FF with a dword. The reader has to
// accept the longer forms even where the writer would choose the short one.
TEST(Archive, EveryPrefixFormCarriesTheLength254) {
    const std::string text(254, 'x');
    for (const Bytes& prefix :
         {Bytes{0xFE}, Bytes{0xFF, 0xFE, 0x00}, Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00}}) {
        Bytes bytes = prefix;
        bytes.insert(bytes.end(), text.begin(), text.end());
        bool ok = false;
        EXPECT_EQ(ReadText(bytes, &ok), text);
        EXPECT_TRUE(ok);
    }
}

TEST(Archive, Utf16TextReadsLikeItsAnsiForm) {
    // After FF FE FF the count is in UTF-16 units, so 3 stands for six bytes here.
    EXPECT_EQ(ReadText({0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0, 'c', 0}), ReadText({0x03, 'a', 'b', 'c'}));
    // The units 00E4 and 20AC come back as UTF-8, two and three bytes long.
    EXPECT_EQ(ReadText({0xFF, 0xFE, 0xFF, 0x02, 0xE4, 0x00, 0xAC, 0x20}), "ä€");
}

// 254 is the longest one-byte length because FF announces a word. In that word FFFE would read as
// the wide text mark and FFFF announces a dword, so FFFD is the longest word length and FFFE
// already needs the dword.
TEST(Archive, TheWriterUsesTheShortestPrefix) {
    struct Case {
        size_t length;
        Bytes prefix;
    };
    for (const Case& c :
         {Case{0, {0x00}}, Case{254, {0xFE}}, Case{255, {0xFF, 0xFF, 0x00}}, Case{0xFFFD, {0xFF, 0xFD, 0xFF}},
          Case{0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}}}) {
        ArchiveWriter out;
        out.PutText(std::string(c.length, 'y'));
        const Bytes& bytes = out.Bytes();
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(ReadText(bytes), std::string(c.length, 'y'));
    }
    ArchiveWriter wide;
    wide.PutWideText("abc");
    EXPECT_EQ(wide.Bytes(), (Bytes{0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0, 'c', 0}));
}

TEST(Archive, NumbersAreLittleEndian) {
    ArchiveWriter out;
    out.PutDword(0x04030201);
    out.PutWord(0x0605);
    out.PutDouble(1.5);
    // 1.5 is 3FF8000000000000 as a double, so its bytes end in F8 3F.
    EXPECT_EQ(out.Bytes(), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    ArchiveReader in(out.Bytes().data(), out.Bytes().size());
    EXPECT_EQ(in.GetDword(), 0x04030201u);
    EXPECT_EQ(in.GetWord(), 0x0605);
    EXPECT_EQ(in.GetDouble(), 1.5);
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.Remaining(), 0u);
}

// Lengths that promise more than is there fail without reading past the end (ASan watches the
// exact-size copies).
TEST(Archive, InputCutShortFailsAndStaysFailed) {
    // Among the cases are a prefix cut in its word or dword, a wide text ending in half a unit, a
    // count of 7FFFFFFF units, and a second wide mark where the length belongs.
    for (const Bytes& bytes :
         {Bytes{}, Bytes{0x05, 'a', 'b'}, Bytes{0xFF}, Bytes{0xFF, 0x10}, Bytes{0xFF, 0xFF, 0xFF, 1, 0},
          Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, Bytes{0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'},
          Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
          Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x01, 'a', 0}}) {
        Bytes exact(bytes); // a heap block of exactly this size
        ArchiveReader in(exact.data(), exact.size());
        EXPECT_EQ(in.GetText(), "");
        EXPECT_FALSE(in.Ok());
        // Once failed, the reader answers zero and does not recover.
        EXPECT_EQ(in.GetDword(), 0u);
        EXPECT_FALSE(in.Ok());
    }
}

} // namespace
