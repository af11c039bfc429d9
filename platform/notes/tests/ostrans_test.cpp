// LMBCS translation: the self-test bytes, exact encodings, round trips of every UTF-16 unit, output
// limits that never split a character, and invalid input.
#include "notesrt/ostrans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sizes travel as WORD, so the input must stay below 64 KiB. The buffer starts out full of 0xEE: a
// byte the translation counts but does not write then shows up in the result and fails the
// comparison.
std::string Translate(WORD mode, const std::string& in, WORD outLength = 0xFFFF) {
    std::string out(outLength, '\xEE');
    WORD n = OSTranslate(mode, in.data(), WORD(in.size()), out.data(), outLength);
    EXPECT_LE(n, outLength);
    out.resize(n);
    return out;
}

// Puts the low byte first whatever the host's byte order, so U+65E5 gives E5 65.
std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes;
}

TEST(OSTranslate, SelfTestOfTheUnicodeGroup) {
    // A 0x14 group holds the high byte, then the low byte: 14 1E D4 is U+1ED4, which comes out as
    // D4 1E.
    const char in[] = {0x14, 0x1E, char(0xD4), 0x14, 0x1E, char(0xA3)};
    char out[18] = {};
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, in, sizeof in, out, sizeof out);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(out, n), std::string("\xD4\x1E\xA3\x1E", 4));
}

struct Encoding {
    std::u16string text;
    std::string lmbcs;
};

class LmbcsEncoding : public testing::TestWithParam<Encoding> {};

TEST_P(LmbcsEncoding, EncodesAndDecodesExactly) {
    const Encoding& e = GetParam();
    // The same pair is checked in both directions, so the LMBCS side must be the exact form the
    // encoder chooses, not just one the decoder accepts.
    EXPECT_EQ(Translate(OS_TRANSLATE_UNICODE_TO_LMBCS, Utf16Bytes(e.text)), e.lmbcs);
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, e.lmbcs), Utf16Bytes(e.text));
}

// The prefix depends on which byte of the unit is zero. U+00E9 has a zero high byte and becomes 16
// E9; U+0100 has a zero low byte and becomes 15 01; U+65E5 needs both bytes after 14. U+0014 to
// U+0016 are written as groups because bare they would read as prefixes. U+1F600 is the units D83D
// DE00, so it mixes two groups: 14 D8 3D, then 15 DE.
INSTANTIATE_TEST_SUITE_P(Groups, LmbcsEncoding,
                         testing::Values(Encoding{u"Abc/=", "Abc/="},
                                         Encoding{u"\u0014\u0015\u0016", "\x16\x14\x16\x15\x16\x16"},
                                         Encoding{u"\u00E9\u00FF", "\x16\xE9\x16\xFF"},
                                         Encoding{u"\u0100\u1E00", "\x15\x01\x15\x1E"},
                                         Encoding{u"\u65E5\u672C", "\x14\x65\xE5\x14\x67\x2C"},
                                         Encoding{u"\U0001F600", "\x14\xD8\x3D\x15\xDE"}, Encoding{u"", ""}));

TEST(OSTranslate, EveryUnitRoundTripsWithoutANulByte) {
    std::u16string all;
    // Starts at 1 because U+0000 is itself a NUL. The range includes the surrogates, nearly all of
    // them unpaired here, and they must survive too.
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        all += char16_t(u);
    }
    // In chunks: a WORD counts the bytes of one call.
    for (size_t start = 0; start < all.size(); start += 4096) {
        std::string in = Utf16Bytes(all.substr(start, 4096));
        std::string lmbcs = Translate(OS_TRANSLATE_UNICODE_TO_LMBCS, in);
        ASSERT_EQ(lmbcs.find('\0'), std::string::npos) << "chunk at " << start;
        ASSERT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs), in) << "chunk at " << start;
    }
}

TEST(OSTranslate, NativeRoundTripsThroughLmbcs) {
    const std::string native = "Gr\u00FC\u00DFe /\u65E5\u672C/ \U0001F600 end";
    std::string lmbcs = Translate(OS_TRANSLATE_NATIVE_TO_LMBCS, native);
    // The middle form is compared as well, since two faults that cancel out would pass a plain
    // round trip.
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs),
              Utf16Bytes(u"Gr\u00FC\u00DFe /\u65E5\u672C/ \U0001F600 end"));
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs), native);
}

// "a", U+65E5, U+1F600 and "b" in each form, with the byte counts at which its characters end.
struct Limits {
    WORD mode;
    std::string in;
    std::vector<WORD> boundaries;
};

class OutputLimit : public testing::TestWithParam<Limits> {};

TEST_P(OutputLimit, StopsAtTheLastWholeCharacter) {
    const Limits& l = GetParam();
    std::string full = Translate(l.mode, l.in);
    // Ties the table to the real output: its last boundary must be the full length.
    ASSERT_EQ(full.size(), l.boundaries.back());
    for (WORD limit = 0; limit <= full.size(); ++limit) {
        WORD expected = 0;
        // Boundaries ascend, so the last one that fits wins. For UTF-16 to LMBCS a limit of 8
        // expects 4 bytes: the first half of U+1F600 would fit at 7, but the character ends at 9.
        for (WORD b : l.boundaries) {
            if (b <= limit) {
                expected = b;
            }
        }
        EXPECT_EQ(Translate(l.mode, l.in, limit), full.substr(0, expected)) << "limit " << limit;
    }
}

// The literal is split because "b" is a hex digit and would be read as part of \xDE.
const std::string kLmbcs = "a\x14\x65\xE5\x14\xD8\x3D\x15\xDE"
                           "b";

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputLimit,
    testing::Values(
        Limits{OS_TRANSLATE_UNICODE_TO_LMBCS, Utf16Bytes(u"a\u65E5\U0001F600b"), {0, 1, 4, 9, 10}},
        Limits{OS_TRANSLATE_NATIVE_TO_LMBCS, "a\u65E5\U0001F600b", {0, 1, 4, 9, 10}},
        Limits{OS_TRANSLATE_LMBCS_TO_UNICODE, kLmbcs, {0, 2, 4, 8, 10}},
        Limits{OS_TRANSLATE_LMBCS_TO_NATIVE, kLmbcs, {0, 1, 4, 8, 9}}));

struct Invalid {
    const char* what;
    WORD mode;
    std::string in;
    std::u16string expected; // as UTF-16, after translating the result to UTF-16 when needed
};

class InvalidInput : public testing::TestWithParam<Invalid> {};

// Results are brought to UTF-16 so that one expected text serves each mode; native output takes
// two steps, by way of LMBCS.
TEST_P(InvalidInput, IsReplacedOrDropped) {
    const Invalid& c = GetParam();
    std::string out = Translate(c.mode, c.in);
    if (c.mode == OS_TRANSLATE_NATIVE_TO_LMBCS || c.mode == OS_TRANSLATE_UNICODE_TO_LMBCS) {
        out = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, out);
    } else if (c.mode == OS_TRANSLATE_LMBCS_TO_NATIVE) {
        std::string lmbcs = Translate(OS_TRANSLATE_NATIVE_TO_LMBCS, out);
        out = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs);
    }
    EXPECT_EQ(out, Utf16Bytes(c.expected)) << c.what;
}

// In native text, C0 AF gives a U+FFFD for each byte, but the cut-off E6 97 gives just one. A
// cut-off LMBCS group and an odd last UTF-16 byte vanish without a replacement. In 14 00 41 only
// the 14 is replaced, and the NUL and "A" are then read as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidInput,
    testing::Values(
        Invalid{"stray byte", OS_TRANSLATE_NATIVE_TO_LMBCS,
                "a\xFF"
                "b",
                u"a\uFFFDb"},
        Invalid{"cut-off sequence", OS_TRANSLATE_NATIVE_TO_LMBCS, "a\xE6\x97", u"a\uFFFD"},
        Invalid{"overlong form", OS_TRANSLATE_NATIVE_TO_LMBCS, "\xC0\xAF", u"\uFFFD\uFFFD"},
        Invalid{"encoded surrogate", OS_TRANSLATE_NATIVE_TO_LMBCS, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Invalid{"cut-off group", OS_TRANSLATE_LMBCS_TO_UNICODE, "a\x14\x65", u"a"},
        Invalid{"cut-off two-byte group", OS_TRANSLATE_LMBCS_TO_UNICODE, "a\x16", u"a"},
        Invalid{"NUL inside a group", OS_TRANSLATE_LMBCS_TO_UNICODE, std::string("\x14\0A", 3),
                std::u16string(u"\uFFFD\0A", 3)},
        Invalid{"byte above 0x7F", OS_TRANSLATE_LMBCS_TO_UNICODE, "\x80z", u"\uFFFDz"},
        Invalid{"lone surrogate to native", OS_TRANSLATE_LMBCS_TO_NATIVE, "\x14\xD8\x3Dx", u"\uFFFDx"},
        Invalid{"odd UTF-16 byte", OS_TRANSLATE_UNICODE_TO_LMBCS, std::string("A\0B", 3), u"A"}));

TEST(OSTranslate, RefusesWhatItCannotTranslate) {
    char out[8];
    // An unknown mode or a null buffer yields 0, the same count as an empty translation.
    EXPECT_EQ(OSTranslate(7, "abc", 3, out, sizeof out), 0);
    EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, nullptr, 3, out, sizeof out), 0);
    EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "abc", 3, nullptr, 8), 0);
}

TEST(NLSStringSize, CountsBytesOfTerminatedAndCountedTexts) {
    WORD size = 0;
    auto bytes = [](const char* s) { return reinterpret_cast<const BYTE*>(s); };
    // With NLS_NULLTERM the size includes the terminator: 1 + 3 + 1 + 1 = 6, and 1 for the empty
    // text.
    ASSERT_EQ(NLS_string_size(bytes("a\x14\x65\xE5z"), NLS_NULLTERM, &size, nullptr), NLS_SUCCESS);
    EXPECT_EQ(size, 6);
    ASSERT_EQ(NLS_string_size(bytes(""), NLS_NULLTERM, &size, nullptr), NLS_SUCCESS);
    EXPECT_EQ(size, 1);
    // Here the count is in characters, not bytes: "a" and one three-byte group make 4, with no
    // terminator added.
    ASSERT_EQ(NLS_string_size(bytes("a\x14\x65\xE5z"), 2, &size, nullptr), NLS_SUCCESS);
    EXPECT_EQ(size, 4);
    // A count beyond the text stops at its NUL.
    ASSERT_EQ(NLS_string_size(bytes("ab"), 5, &size, nullptr), NLS_SUCCESS);
    EXPECT_EQ(size, 2);
    EXPECT_NE(NLS_string_size(nullptr, NLS_NULLTERM, &size, nullptr), NLS_SUCCESS);
}

} // namespace
