// The shared UTF-8/UTF-16 code points: what is well formed, and how long an ill-formed sequence is.
#include <gtest/gtest.h>

#include <string>

#include "plutf/utf.h"

namespace {

// Tests the plutf conversions in both directions, first with single code points that must survive
// a round trip, then with fixed byte and unit strings. Decoders report how much input they used,
// and the tests check that length beside the decoded value. Ill-formed input is covered twice: as
// a length from the decoder, and as U+FFFD in the whole-string conversions.
TEST(UtfTest, WellFormedSequencesDecodeAndEncodeBack) {
    // The values sit where the UTF-8 length changes (0x7F takes one byte, 0x80 two, 0x800 three,
    // 0x10000 four) and on both sides of the surrogate gap.
    for (char32_t cp :
         {char32_t(0), char32_t(0x41), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800),
          char32_t(0xD7FF), char32_t(0xE000), char32_t(0xFFFD), char32_t(0x10000), char32_t(0x10FFFF)}) {
        std::string bytes;
        plutf::AppendUtf8(bytes, cp);
        char32_t back = 0;
        EXPECT_EQ(plutf::DecodeUtf8(bytes, &back), bytes.size()) << std::hex << unsigned(cp);
        EXPECT_EQ(unsigned(back), unsigned(cp));
        std::u16string units;
        plutf::AppendUtf16(units, cp);
        size_t count = 0;
        EXPECT_EQ(unsigned(plutf::DecodeUtf16(units, &count)), unsigned(cp));
        EXPECT_EQ(count, units.size());
    }
}

TEST(UtfTest, IllFormedSequencesGiveTheLengthOfTheirValidBeginning) {
    struct Case {
        const char* bytes;
        size_t illFormed;
    } cases[] = {
        {"\x80", 1},             // a continuation byte alone
        {"\xC0\x80", 1},         // overlong
        {"\xE0\x80\x80", 1},     // overlong
        {"\xED\xA0\x80", 1},     // an encoded surrogate
        {"\xF4\x90\x80\x80", 1}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 1}, // no such lead
        {"\xE2\x82", 2},         // cut off
        {"\xE2\x82x", 2},        // broken off
        {"\xF0\x9F\x98", 3},
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        size_t illFormed = 0;
        // Zero means nothing was decoded, and illFormed then tells how far to skip. E2 82 could
        // still begin a character, so it counts 2; in E0 80 the second byte can never follow E0,
        // so only 1.
        EXPECT_EQ(plutf::DecodeUtf8(c.bytes, &cp, &illFormed), 0u) << c.bytes;
        EXPECT_EQ(illFormed, c.illFormed) << c.bytes;
        EXPECT_FALSE(plutf::IsUtf8(c.bytes));
    }
    EXPECT_TRUE(plutf::IsUtf8("a\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST(UtfTest, LoneSurrogatesStayAloneAndBecomeReplacementsInUtf8) {
    size_t count = 0;
    EXPECT_EQ(unsigned(plutf::DecodeUtf16(u"\xD800x", &count)), 0xD800u);
    EXPECT_EQ(count, 1u);
    // A low surrogate before a high one is no pair, so the first unit comes back alone.
    EXPECT_EQ(unsigned(plutf::DecodeUtf16(u"\xDC00\xD800", &count)), 0xDC00u);
    EXPECT_EQ(plutf::Utf8FromUtf16(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_EQ(plutf::Utf8FromUtf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(UtfTest, Utf8BecomesUtf16WithOneReplacementPerIllFormedSequence) {
    EXPECT_EQ(plutf::Utf16FromUtf8("a\xF0\x9F\x98\x80\xC3\xA9"), u"a\xD83D\xDE00\u00E9");
    EXPECT_EQ(plutf::Utf16FromUtf8("x\xF0\x9F"
                                   "y\xFF"),
              u"x\uFFFDy\uFFFD");
}

} // namespace
