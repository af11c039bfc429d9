// The engine's parts on their own: the signature-file parser's refusals and what it keeps, the
// automaton across chunk boundaries and overlapping patterns, and the zip walker's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "engine.h"
#include "htmltext.h"
#include "matcher.h"
#include "rtfobjects.h"
#include "sigfile.h"
#include "zip_builder.h"
#include "zipwalk.h"

namespace {

using txscan::ParseSignatureFile;
using txscan::SignatureFile;

// The input puts a comment, a CRLF, an empty line and leading blanks before TXSIG, so the header
// has to be the first meaningful line and not the first line of the text.
TEST(SignatureFileTest, KeepsEveryFieldOfAGoodFile) {
    SignatureFile file;
    std::string error;
    ASSERT_TRUE(ParseSignatureFile("# comment\r\n\n  TXSIG 1\r\ndat 4321\ndate 2026-02-28\next COM exe $X_1\n"
                                   "sig A.One virus repair,damaged 41424344\nsig B-2 joke macro,slow 0a0B\n",
                                   true, &file, &error))
        << error;
    EXPECT_EQ(file.datVersion, 4321u);
    // The three date fields fold into one number, 2026 * 10000 + 2 * 100 + 28 = 20260228, so a
    // single comparison checks them all.
    EXPECT_EQ(file.year * 10000 + file.month * 100 + file.day, 20260228);
    EXPECT_EQ(file.extensions, (std::vector<std::string>{"COM", "exe", "$X_1"}));
    ASSERT_EQ(file.signatures.size(), 2u);
    EXPECT_EQ(file.signatures[0].name, "A.One");
    EXPECT_TRUE(file.signatures[0].repairable && file.signatures[0].damaged);
    EXPECT_FALSE(file.signatures[0].macro || file.signatures[0].slow);
    EXPECT_EQ(file.signatures[0].bytes, (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(file.signatures[1].type, txscan::SigType::Joke);
    EXPECT_TRUE(file.signatures[1].macro && file.signatures[1].slow);
    // Hex digits are taken in either case, and two bytes are long enough for a pattern; the next
    // test has a single byte refused.
    EXPECT_EQ(file.signatures[1].bytes, (std::vector<uint8_t>{0x0a, 0x0b}));
}

// The texts in bad are whole files that fail on their header lines. Those in badBodies are
// appended to a good head, so that the appended lines are what gets refused.
TEST(SignatureFileTest, RefusesDamagedFilesWithAReason) {
    const std::string head = "TXSIG 1\ndat 5\n";
    // 258 digits make 129 bytes. The count is even and 'a' is a hex digit, so the length is the
    // only thing left to refuse.
    const std::string longHex(2 * 129, 'a');
    const char* const bad[] = {"", "TXSIG 2\ndat 5\n", "dat 5\nTXSIG 1\n", "TXSIG 1\n"};
    // The last entry holds a zero byte inside its hex digits. It needs the explicit length, since
    // a string built from the bare literal would end at that zero, and the literal is split so
    // that \0 and the 41 after it are not read as one octal escape.
    const std::string badBodies[] = {
        "dat 6\n", // twice
        "dat 0\n",
        "dat 100000\n",
        "dat 12a\n",
        "date 2026-13-01\n",
        "date 26-01-01\n",
        "ext TOOLONGX\n",
        "ext A.B\n",
        "ext\n",
        "sig A virus - 41\n",  // one byte
        "sig A virus - 414\n", // odd
        "sig A virus - 41zz\n",
        "sig A virus - " + longHex + "\n",
        "sig A worm - 4141\n",
        "sig A virus fast 4141\n",
        "sig A virus repair, 4141\n",
        "sig A virus - 4141 extra\n",
        "sig A\"b virus - 4141\n",
        "sig A virus - 4141\nsig A test - 4242\n", // name twice
        "bogus line\n",
        std::string("sig A virus - 41\0"
                    "41\n",
                    21),
    };
    SignatureFile file;
    std::string error;
    for (const char* text : bad) {
        // The same string serves all the calls, so it is emptied first; a reason found afterwards
        // then comes from this call and not from the one before.
        error.clear();
        EXPECT_FALSE(ParseSignatureFile(text, true, &file, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
    for (const std::string& body : badBodies) {
        error.clear();
        EXPECT_FALSE(ParseSignatureFile(head + body, true, &file, &error)) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
    // Extension lines belong to the main file only.
    EXPECT_FALSE(ParseSignatureFile(head + "ext COM\n", false, &file, &error));
    // The loop runs to 1024 inclusive and so writes 1025 signatures, S0 to S1024. Their names all
    // differ, which keeps the refusal of a repeated name out of play and leaves the count as the
    // cause.
    std::string many = head;
    for (int i = 0; i <= 1024; ++i)
        many += "sig S" + std::to_string(i) + " virus - 4141\n";
    EXPECT_FALSE(ParseSignatureFile(many, true, &file, &error));
}

// Feeds the text in pieces through one cursor, which carries the automaton's state and offset from
// piece to piece. The ends collected are therefore counted from the start of the whole text, and a
// pattern split between two pieces is still found.
std::vector<std::pair<uint32_t, uint64_t>> Matches(const txscan::Matcher& m, const std::string& text,
                                                   size_t chunk) {
    std::vector<std::pair<uint32_t, uint64_t>> found;
    txscan::Matcher::Cursor cursor;
    for (size_t at = 0; at < text.size(); at += chunk) {
        // The last piece may be shorter: 12 characters in chunks of 5 are fed as 5, 5 and 2.
        size_t n = std::min(chunk, text.size() - at);
        m.Feed(cursor, reinterpret_cast<const uint8_t*>(text.data() + at), n, [&](uint32_t p, uint64_t end) {
            found.push_back({p, end});
            return true;
        });
    }
    return found;
}

// Zero and the bound itself, 3600000, are accepted. A value above the bound is not lowered to it
// but replaced by the default, as are a missing or empty value, a sign, a trailing blank and a
// number too big for 32 bits.
TEST(EngineSettingsTest, TheSlowWaitIsANumberOfMillisecondsWithinItsBound) {
    const std::pair<const char*, uint32_t> cases[] = {{nullptr, txscan::kDefaultSlowMs},
                                                      {"", txscan::kDefaultSlowMs},
                                                      {"0", 0},
                                                      {"1500", 1500},
                                                      {"3600000", 3600000},
                                                      {"3600001", txscan::kDefaultSlowMs},
                                                      {"-5", txscan::kDefaultSlowMs},
                                                      {"12 ", txscan::kDefaultSlowMs},
                                                      {"99999999999", txscan::kDefaultSlowMs}};
    for (const auto& [pszValue, expected] : cases)
        EXPECT_EQ(txscan::SlowMsFrom(pszValue), expected) << (pszValue != nullptr ? pszValue : "(none)");
}

TEST(MatcherTest, FindsOverlappingPatternsAcrossChunks) {
    auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    txscan::Matcher m({bytes("he"), bytes("she"), bytes("hers"), bytes("his")});
    // Each pair is a pattern's index and the offset just past its last byte. In "ushers; this"
    // both "she" and "he" end at 4, the longer one reported first; "hers" ends at 6 and "his" at
    // 12. The order is compared too.
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {{1, 4}, {0, 4}, {2, 6}, {3, 12}};
    // A chunk of 1 splits all the patterns, while 64 exceeds the text and feeds it in one call;
    // the result must not depend on the size.
    for (size_t chunk : {1, 2, 3, 5, 64})
        EXPECT_EQ(Matches(m, "ushers; this", chunk), expected) << chunk;
}

// "aa" ends at 2, 3 and so on in the six letters. The callback returns true for the first match
// and false for the second, so the cursor must rest at 3, right after the byte that completed the
// second match, and not at the end of the buffer.
TEST(MatcherTest, StopsWhenAsked) {
    txscan::Matcher m({std::vector<uint8_t>{'a', 'a'}});
    txscan::Matcher::Cursor cursor;
    int calls = 0;
    const std::string text = "aaaaaa";
    EXPECT_FALSE(m.Feed(cursor, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        [&](uint32_t, uint64_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cursor.offset, 3u);
}

TEST(ZipWalkTest, RefusesWhatDoesNotAddUp) {
    std::string zip = ziptest::Build({{"a.txt", std::string(1000, 'q'), 8}});
    std::vector<txscan::ZipMember> members;
    {
        txscan::MemorySource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
        ASSERT_EQ(txscan::ReadZipDirectory(source, &members), txscan::ZipDirectory::Ok);
        ASSERT_EQ(members.size(), 1u);
        std::string out;
        EXPECT_EQ(txscan::StreamZipMember(source, members[0],
                                          [&](const uint8_t* d, size_t n, uint64_t) {
                                              out.append(reinterpret_cast<const char*>(d), n);
                                              return true;
                                          }),
                  txscan::ZipMemberResult::Ok);
        EXPECT_EQ(out, std::string(1000, 'q'));
        // A directory that declares less than the member inflates to is never exceeded.
        txscan::ZipMember lying = members[0];
        lying.size = 10;
        size_t produced = 0;
        // Some bytes may be handed over before the mismatch shows, so the test bounds their number
        // and does not demand that there are none.
        EXPECT_EQ(txscan::StreamZipMember(source, lying,
                                          [&](const uint8_t*, size_t n, uint64_t) {
                                              produced += n;
                                              return true;
                                          }),
                  txscan::ZipMemberResult::Corrupt);
        EXPECT_LE(produced, 10u);
    }
    // An end record without a comment is 22 bytes long. With it gone nothing marks the data as a
    // zip, so the answer is NotZip and not Corrupt.
    std::string noEnd = zip.substr(0, zip.size() - 22);
    txscan::MemorySource cut(reinterpret_cast<const uint8_t*>(noEnd.data()), noEnd.size());
    EXPECT_EQ(txscan::ReadZipDirectory(cut, &members), txscan::ZipDirectory::NotZip);
    std::string shortDir = zip;
    shortDir[shortDir.size() - 12] = static_cast<char>(0x7F); // directory size past the end record
    txscan::MemorySource bad(reinterpret_cast<const uint8_t*>(shortDir.data()), shortDir.size());
    EXPECT_EQ(txscan::ReadZipDirectory(bad, &members), txscan::ZipDirectory::Corrupt);
    // The tail kept is 73 bytes: the 22-byte end record, the 46-byte fixed part of the directory
    // entry and the 5 letters of "a.txt". The directory is thus intact while data in front of it
    // is missing; either refusal will do.
    std::string truncated = zip.substr(0, 40) + zip.substr(zip.size() - 22 - 46 - 5);
    txscan::MemorySource gone(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size());
    EXPECT_NE(txscan::ReadZipDirectory(gone, &members), txscan::ZipDirectory::Ok);
}

TEST(HtmlTextTest, ResolvesReferencesAndLeavesTheRest) {
    struct Case {
        std::string in;
        bool any;
        std::string out;
    };
    // The code 233 comes out as the single byte E9, whereas 20AC and 1F600 come out as UTF-8 of
    // three and four bytes. In the last case one reference resolves, and the lone ampersand at the
    // end is copied through.
    const Case cases[] = {
        {"plain text", false, ""},
        {"&#84;&#x41;&#X4c; &amp;&lt;&gt;&quot;&apos;", true, "TAL &<>\"'"},
        {"&#233; &#x20AC; &#x1F600;", true, "\xE9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // not references: no ';', unknown name, no digits, beyond U+10FFFF, too long, at the very end
        {"&#84 &bogus; &#; &#x; &#x110000; &#00000000000084; &", false, ""},
        {"a&#65;&", true, "aA&"},
    };
    for (const Case& c : cases) {
        // The preset text shows that the output is left alone when the function returns false.
        std::string out = "untouched";
        EXPECT_EQ(txscan::ResolveCharacterReferences(reinterpret_cast<const uint8_t*>(c.in.data()),
                                                     c.in.size(), &out),
                  c.any)
            << c.in;
        EXPECT_EQ(out, c.any ? c.out : "untouched") << c.in;
    }
}

TEST(RtfObjectsTest, DecodesEachObjectWithinTheLimit) {
    auto decode = [](const std::string& rtf, uint64_t limit, bool* cut) {
        return txscan::DecodeRtfObjects(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size(), limit, cut);
    };
    // Starts as true so that the EXPECT_FALSE after the first call proves that the function clears
    // the flag itself.
    bool cut = true;
    // Line ends, blanks and control words between the digits; upper and lower case; an odd digit at
    // the end is dropped.
    EXPECT_EQ(decode("{\\rtf1{\\object{\\*\\objdata 4142\r\n43\\par 4a4B}}{\\*\\objdata 31323}}", 100, &cut),
              (std::vector<std::string>{"ABCJK", "12"}));
    EXPECT_FALSE(cut);
    EXPECT_TRUE(decode("{\\rtf1 no objects}", 100, &cut).empty());
    // The limit counts decoded bytes over the whole input: the first object gives two of its three
    // bytes, and the second then adds no entry at all.
    EXPECT_EQ(decode("{\\*\\objdata 414243}{\\*\\objdata 4445}", 2, &cut), (std::vector<std::string>{"AB"}));
    EXPECT_TRUE(cut);
    EXPECT_TRUE(decode("\\objdata", 100, &cut).empty()); // at the very end
}

} // namespace
