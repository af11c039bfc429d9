// The Huffman decoder over hand-made streams: the table's rules, the code's length, the output's bound,
// the checksum, and the bytes after an early end.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include "docscan/CVH_NS_HuffDecoder.h"
#include "notesrt/osmem.h"

namespace {

// One above the largest byte value, so the end symbol cannot be confused with a leaf for a byte.
constexpr WORD kEnd = 0x100;

// A table entry refers to an inner node by the complement of its number: node 0 is 0xFFFF, node 1
// is 0xFFFE. The cast cuts the int that ~ yields back to 16 bits.
WORD Ref(WORD node) {
    return static_cast<WORD>(~node);
}

// Low byte first: 0x0182 is stored as 82 01.
void PutWord(std::string* s, WORD w) {
    s->push_back(static_cast<char>(w & 0xFF));
    s->push_back(static_cast<char>(w >> 8));
}

// A stream: checksum, the table length (that of the entries unless given), the entries, the code.
std::string Stream(DWORD checksum, const std::vector<WORD>& entries, const std::string& code,
                   int tableLength = -1) {
    std::string s;
    PutWord(&s, static_cast<WORD>(checksum & 0xFFFF));
    PutWord(&s, static_cast<WORD>(checksum >> 16));
    // The length counts bytes, not entries: two entries give 4. Cases pass their own value to make
    // the header disagree with the table that follows.
    PutWord(&s, static_cast<WORD>(tableLength >= 0 ? tableLength : 2 * entries.size()));
    for (WORD e : entries)
        PutWord(&s, e);
    return s + code;
}

// A rejected stream gives nullopt, which keeps it apart from an output of zero bytes. The source
// block stays the caller's and is freed here after decoding, as is the result.
std::optional<std::string> Decode(const std::string& stream, DWORD declared) {
    MEMHANDLE source = NULLHANDLE;
    EXPECT_EQ(OSMemAlloc(0, static_cast<DWORD>(stream.size() > 0 ? stream.size() : 1), &source), NOERROR);
    std::copy(stream.begin(), stream.end(), OSLock(char, source));
    OSUnlock(source);
    CVH_NS_HuffDecoder decoder;
    MEMHANDLE out = decoder.Decode(source, declared, CVH_UT_String("a.bin"));
    OSMemFree(source);
    if (out == NULLHANDLE)
        return std::nullopt;
    DWORD size = 0;
    OSMemGetSize(out, &size);
    // The length comes from the block's size, since the output may hold NULs, including the zeros
    // that fill it up after an early end.
    std::string bytes(OSLock(char, out), size);
    OSUnlock(out);
    OSMemFree(out);
    return bytes;
}

// A chain of inner nodes: bit 1 goes one node deeper, bit 0 gives 'B'; the last node holds the end
// symbol on bit 1.  The end symbol's code has inner + 1 bits.
std::vector<WORD> Chain(WORD inner) {
    // The first pair is the root, and the pair after it is node 0. In a pair, the first entry is
    // taken on bit 1 and the second on bit 0.
    std::vector<WORD> table{Ref(0), 'B'};
    for (WORD n = 0; n + 1 < inner; ++n) {
        table.push_back(Ref(static_cast<WORD>(n + 1)));
        table.push_back('B');
    }
    table.push_back(kEnd);
    table.push_back('B');
    return table;
}

// Codes are read from the highest bit down, and the checksum is the sum of the output bytes. With
// {'A', end}, 0xC0 is 1, 1, 0: two A's and the end, sum 2 * 0x41 = 0x82. In the one-node case 0x58
// is 0, 10, 11: A, B, end. In the 257-bit case the 33 bytes hold 264 bits, so it is the code's
// length that rejects it, not the end of the input.
TEST(HuffDecoderTest, StreamsAreDecodedOrRejectedAsTheirTableAndCodeSay) {
    // The length is given explicitly because the constructor would otherwise stop at the first
    // NUL.
    const std::string aa = std::string("AA\0\0\0", 5);
    struct Case {
        const char* what;
        std::string stream;
        DWORD declared;
        std::optional<std::string> expected;
    } cases[] = {
        {"A A end on 0xC0, zero after the early end", Stream(0x82, {'A', kEnd}, "\xC0"), 5, aa},
        {"a wrong checksum", Stream(0x81, {'A', kEnd}, "\xC0"), 5, std::nullopt},
        {"exactly the declared size", Stream(0x104, {'A', kEnd}, "\xF0"), 5, std::string("AAAA\0", 5)},
        {"more output than declared", Stream(0x186, {'A', kEnd}, "\xFC\x00"), 5, std::nullopt},
        {"no end symbol before the input ends", Stream(0, {'A', kEnd}, "\xFF\xFF"), 40, std::nullopt},
        {"a table length of 2", Stream(0x41, {'A'}, "\x80"), 5, std::nullopt},
        {"an odd table length", Stream(0x82, {'A', kEnd, 0}, "\xC0", 5), 9, std::nullopt},
        {"a table length equal to the declared size", Stream(0x82, {'A', kEnd}, "\xC0"), 4, std::nullopt},
        {"a table longer than the stream", Stream(0x82, {'A', kEnd}, "", 40), 60, std::nullopt},
        {"a checksum cut short", std::string("\x82\x00", 2), 5, std::nullopt},
        {"node 0 referred to twice", Stream(0, {Ref(0), Ref(0), 'A', kEnd}, "\x00"), 20, std::nullopt},
        {"a pair after the last node", Stream(0, {Ref(0), 'A', 'B', kEnd, 'C', 'D'}, "\x00"), 20,
         std::nullopt},
        {"a pair of a node never referred to", Stream(0, {'A', kEnd, 'B', 'C'}, "\x00"), 20, std::nullopt},
        {"a referred node without a pair", Stream(0, {Ref(0), kEnd}, "\x80"), 20, std::nullopt},
        {"one inner node", Stream(0x41 + 0x42, {Ref(0), 'A', kEnd, 'B'}, "\x58"), 20,
         std::string("AB") + std::string(18, '\0')},
        {"a larger leaf value is its low 8 bits", Stream(0x41, {0x141, kEnd}, "\x80"), 5,
         std::string("A\0\0\0\0", 5)},
        {"a 256-bit code", Stream(0, Chain(255), std::string(32, '\xFF')), 2000, std::string(2000, '\0')},
        {"a 257-bit code", Stream(0, Chain(256), std::string(33, '\xFF')), 2000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.stream, c.declared), c.expected) << c.what;
    }
}

TEST(HuffDecoderTest, InputStopsAtTheSourceBlockNotAtTheDeclaredSize) {
    std::string stream = Stream(0x82, {'A', kEnd}, "\xC0");
    EXPECT_EQ(Decode(stream, 5), std::string("AA\0\0\0", 5)) << "a stream longer than its object";
    // Without its last byte the stream has no code left, so the end symbol never comes, although
    // the declared size of 40 exceeds the block.
    EXPECT_EQ(Decode(stream.substr(0, stream.size() - 1), 40), std::nullopt);
    EXPECT_EQ(Decode(stream, 0), std::nullopt);
    CVH_NS_HuffDecoder decoder;
    EXPECT_EQ(decoder.Decode(NULLHANDLE, 10, CVH_UT_String("a")), NULLHANDLE);
}

} // namespace
