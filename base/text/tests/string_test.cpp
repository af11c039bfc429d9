// The wide string: storage, comparison, substrings, search, changes, buffers, native form, formatting.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>
#include "base/text/CVH_UT_String.h"

namespace {

// Checks the wide string and character classes, with tables of cases for the pure functions and
// single tests where state carries over between calls. A string has a wide buffer, a narrow buffer
// for its native and LMBCS forms, and a lock that lasts from a request for a writable buffer to
// the matching release. The token position lies outside the strings, one per thread. Text copies
// through GetWide, which ignores the lock, so it can be used at any point of a test.
std::u16string Text(const CVH_String& s) {
    return std::u16string(s.GetWide());
}

// --- comparison -----------------------------------------------------------------------------------

TEST(StringCompare, EmptyNullAndEmptyTextAreEqualAndLeast) {
    CVH_UT_String empty;
    CVH_UT_String emptyText(u"");
    // The typed pointer selects the wide operators; a bare nullptr would fit the narrow ones as
    // well.
    const WCHAR* pNull = nullptr;
    EXPECT_TRUE(empty == pNull);
    EXPECT_TRUE(empty == u"");
    EXPECT_TRUE(empty == emptyText);
    EXPECT_TRUE(pNull == empty);
    EXPECT_TRUE(empty < u"a");
    EXPECT_TRUE(empty < "a");
    EXPECT_FALSE(empty < pNull);
    EXPECT_TRUE(empty <= pNull);
    EXPECT_TRUE(u"a" > empty);
}

struct CompareCase {
    const char16_t* left;
    const char16_t* right;
    // Negative when left comes before right, 0 when they are equal, positive when it comes after.
    int sign;
};

class StringCompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(StringCompareTable, OrdersByCodeUnits) {
    const CompareCase& c = GetParam();
    CVH_UT_String left(c.left);
    CVH_UT_String right(c.right);
    // The checks alternate between string and pointer operands, so one table covers string with
    // string, string with pointer and pointer with string.
    EXPECT_EQ(left == right, c.sign == 0);
    EXPECT_EQ(left != c.right, c.sign != 0);
    EXPECT_EQ(left < right, c.sign < 0);
    EXPECT_EQ(left <= c.right, c.sign <= 0);
    EXPECT_EQ(left > right, c.sign > 0);
    EXPECT_EQ(c.left >= right, c.sign >= 0);
}

// In the last case U+10000 is stored as D800 DC00. Its first unit D800 is below FFFF, so it sorts
// before U+FFFF although its code point is higher.
INSTANTIATE_TEST_SUITE_P(Cases, StringCompareTable,
                         ::testing::Values(CompareCase{u"abc", u"abc", 0}, CompareCase{u"abc", u"abd", -1},
                                           CompareCase{u"ab", u"abc", -1}, CompareCase{u"b", u"abc", 1},
                                           CompareCase{u"B", u"a", -1},     // no case folding
                                           CompareCase{u"\u00e9", u"z", 1}, // code-unit order
                                           CompareCase{u"\xd800\xdc00", u"\xffff", -1}));

TEST(StringCompare, NarrowOperandIsConvertedFirst) {
    CVH_UT_String s(u"gr\u00f6\u00dfe");
    // The literal is split because a hex escape swallows every hex digit that follows: without the
    // gap, the "e" would become part of \x9f.
    EXPECT_TRUE(s == "gr\xc3\xb6\xc3\x9f"
                     "e");
    EXPECT_TRUE("gr\xc3\xb6\xc3\x9f"
                "e" == s);
    // An invalid native text counts as the empty text.
    EXPECT_TRUE(CVH_UT_String() == "\xff");
    EXPECT_TRUE(s > "\xff");
}

TEST(StringCompare, EqualsWithAndWithoutCase) {
    EXPECT_TRUE(CVH_UT_String(u"Names.NSF").Equals(CVH_UT_String(u"names.nsf"), FALSE));
    EXPECT_FALSE(CVH_UT_String(u"Names.NSF").Equals(CVH_UT_String(u"names.nsf"), TRUE));
    EXPECT_TRUE(CVH_UT_String().Equals(CVH_UT_String(u""), TRUE));
    EXPECT_FALSE(CVH_UT_String(u"ab").Equals(CVH_UT_String(u"abc"), FALSE));
    // Ignoring case reaches beyond ASCII: U+00C9 equals U+00E9.
    EXPECT_TRUE(CVH_UT_String(u"\u00c9t\u00c9").Equals(CVH_UT_String(u"\u00e9t\u00e9"), FALSE));
}

// --- substrings and search ------------------------------------------------------------------------

struct SubCase {
    // Names the method to call; b is used for Mid alone.
    const char* what;
    const char16_t* text;
    UINT a;
    UINT b;
    const char16_t* expected;
};

class StringSubstringTable : public ::testing::TestWithParam<SubCase> {};

TEST_P(StringSubstringTable, GivesThePart) {
    const SubCase& c = GetParam();
    CVH_UT_String s(c.text);
    CVH_UT_String result;
    if (std::strcmp(c.what, "Left") == 0)
        result = s.Left(c.a);
    else if (std::strcmp(c.what, "Right") == 0)
        result = s.Right(c.a);
    else
        result = s.Mid(c.a, c.b);
    EXPECT_EQ(Text(result), c.expected);
    // The length is checked beside the text, because a wrong stored length would not show in a
    // text read up to its terminator.
    EXPECT_EQ(result.GetLength(), std::u16string(c.expected).size());
    EXPECT_EQ(Text(s), c.text) << "the source is left unchanged";
}

// A count of 0 means no limit: Left(0) and Right(0) of "abc" give "abc", and Mid(1, 0) of "abcdef"
// gives "bcdef". A count that is too large is cut to what is there. A Mid start past the end moves
// back to the last character, so 9 in "abcdef" gives "f", while an empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringSubstringTable,
    ::testing::Values(SubCase{"Left", u"abc", 0, 0, u"abc"}, SubCase{"Left", u"abc", 10, 0, u"abc"},
                      SubCase{"Left", u"abc", 2, 0, u"ab"}, SubCase{"Left", u"abc", 3, 0, u"abc"},
                      SubCase{"Right", u"abc", 0, 0, u"abc"}, SubCase{"Right", u"abc", 4, 0, u"abc"},
                      SubCase{"Right", u"abc", 1, 0, u"c"}, SubCase{"Mid", u"abcdef", 2, 3, u"cde"},
                      SubCase{"Mid", u"abcdef", 9, 0, u"f"}, SubCase{"Mid", u"abcdef", 9, 4, u"f"},
                      SubCase{"Mid", u"abcdef", 4, 10, u"ef"}, SubCase{"Mid", u"abcdef", 1, 0, u"bcdef"},
                      SubCase{"Mid", u"abc", 5, 0, u"c"}, SubCase{"Mid", u"", 0, 0, u""},
                      SubCase{"Mid", u"", 3, 1, u""}));

struct FindCase {
    const char16_t* text;
    const char16_t* what;
    // Both positions count from the start of the text, also the one from ReverseFind; -1 means no
    // match.
    int first;
    int last;
};

class StringFindTable : public ::testing::TestWithParam<FindCase> {};

TEST_P(StringFindTable, FindsFirstAndLast) {
    const FindCase& c = GetParam();
    CVH_UT_String s(c.text);
    EXPECT_EQ(s.Find(CVH_UT_String(c.what)), c.first);
    EXPECT_EQ(s.ReverseFind(CVH_UT_String(c.what)), c.last);
    EXPECT_EQ(Text(s), c.text);
}

// Matches may overlap: "aa" in "aaa" is found first at 0 and last at 1. A search text longer than
// the string gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, StringFindTable,
                         ::testing::Values(FindCase{u"abcbc", u"bc", 1, 3}, FindCase{u"abcbc", u"x", -1, -1},
                                           FindCase{u"abcbc", u"abcbcx", -1, -1},
                                           FindCase{u"aaa", u"aa", 0, 1}, FindCase{u"a\\b\\c", u"\\", 1, 3},
                                           FindCase{u"abc", u"abc", 0, 0}));

TEST(StringFind, StringWithoutBufferFindsNothing) {
    CVH_UT_String none;
    EXPECT_EQ(none.Find(CVH_UT_String(u"a")), -1);
    EXPECT_EQ(none.ReverseFind(CVH_UT_String(u"a")), -1);
}

// An even and an odd length are both needed: in "abcd" each character has a partner to swap with,
// in "abc" the middle one stays where it is.
TEST(StringFind, ReverseTextReversesInPlace) {
    char16_t text[] = u"abcd";
    CVH_String::ReverseText(text);
    EXPECT_EQ(std::u16string(text), u"dcba");
    char16_t odd[] = u"abc";
    CVH_String::ReverseText(odd);
    EXPECT_EQ(std::u16string(odd), u"cba");
}

// --- changing members -----------------------------------------------------------------------------

struct TrimCase {
    const char16_t* text;
    BOOL left;
    BOOL right;
    const char16_t* expected;
};

class StringTrimTable : public ::testing::TestWithParam<TrimCase> {};

TEST_P(StringTrimTable, RemovesWhiteSpace) {
    const TrimCase& c = GetParam();
    CVH_UT_String s(c.text);
    s.Trim(c.left, c.right);
    EXPECT_EQ(Text(s), c.expected);
    EXPECT_EQ(s.GetLength(), std::u16string(c.expected).size());
}

// White space goes beyond ASCII here: the ideographic space U+3000 and the no-break space U+00A0
// are removed too. Spaces inside the text stay, and a text of spaces alone becomes empty.
INSTANTIATE_TEST_SUITE_P(Cases, StringTrimTable,
                         ::testing::Values(TrimCase{u" \tx \r\n", TRUE, TRUE, u"x"},
                                           TrimCase{u"   ", TRUE, TRUE, u""}, TrimCase{u"", TRUE, TRUE, u""},
                                           TrimCase{u"  a b  ", TRUE, FALSE, u"a b  "},
                                           TrimCase{u"  a b  ", FALSE, TRUE, u"  a b"},
                                           TrimCase{u"\u3000x\u00a0", TRUE, TRUE, u"x"}));

TEST(StringChange, ReplaceNeverGoesBeyondTheText) {
    CVH_UT_String s(u"a/b/c", 0, 256);
    s.Reserve(20);
    // The text "a/b/c" fills units 0 to 4 and its terminator is unit 5, so unit 6 lies behind the
    // text but still within the 20 requested.
    s.GetBuffer(20)[6] = u'/'; // a slash after the terminator must stay
    s.ReleaseBuffer();
    ASSERT_EQ(s.GetLength(), 5u);
    EXPECT_EQ(s.Replace(CVH_Char(u'/'), CVH_Char(u'_'), 100), 2u);
    EXPECT_EQ(Text(s), u"a_b_c");
    EXPECT_EQ(s.GetWide()[6], u'/');
    // The last argument limits the characters looked at, not the replacements: the underscores
    // stand at 1 and 3, and a limit of 2 covers units 0 and 1, so one is replaced.
    EXPECT_EQ(s.Replace(CVH_Char(u'_'), CVH_Char(u'-'), 2), 1u);
    EXPECT_EQ(Text(s), u"a-b_c");
}

TEST(StringChange, SlashDirection) {
    CVH_UT_String s(u"c:\\notes/data\\mail.box");
    // The result counts the characters changed. Two backslashes are turned here and the slash
    // already in place is not counted; the way back then turns all three.
    EXPECT_EQ(s.ToForwardSlashes(), 2u);
    EXPECT_EQ(Text(s), u"c:/notes/data/mail.box");
    EXPECT_EQ(s.ToBackslashes(), 3u);
    EXPECT_EQ(Text(s), u"c:\\notes\\data\\mail.box");
}

TEST(StringChange, CaseMapping) {
    CVH_UT_String s(u"Talvex-\u00e9t\u00e9 \u0436 1");
    s.MakeUpper();
    EXPECT_EQ(Text(s), u"TALVEX-\u00c9T\u00c9 \u0416 1");
    s.MakeLower();
    EXPECT_EQ(Text(s), u"talvex-\u00e9t\u00e9 \u0436 1");
}

TEST(StringChange, EmptyAndFreeExtra) {
    // The minimum of 100 characters gives a capacity of 101, since the terminator has a unit of
    // its own. FreeExtra shrinks it to 3 + 1, and Empty drops the buffer altogether, after which
    // GetWide still gives an empty text.
    CVH_UT_String s(u"abc", 100, 256);
    EXPECT_EQ(s.GetCapacity(), 101u);
    s.FreeExtra();
    EXPECT_EQ(s.GetCapacity(), 4u);
    EXPECT_EQ(Text(s), u"abc");
    s.Empty();
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(Text(s), u"");
}

TEST(StringChange, SetAndGetCharacters) {
    CVH_UT_String s(u"abc");
    s.SetAt(1, CVH_Char(u'X'));
    EXPECT_EQ(static_cast<WCHAR>(s.GetAt(1)), u'X');
    EXPECT_EQ(Text(s), u"aXc");
}

// --- reservation ----------------------------------------------------------------------------------

TEST(StringReserve, FirstAllocationExactThenRoundedToTheStep) {
    // Minimum 0 and step 256. The first Reserve allocates just what is needed, 10 + 1; later ones
    // round up to the step, so 300 + 1 becomes 512.
    CVH_UT_String s(0, 256);
    s.Reserve(10);
    EXPECT_EQ(s.GetCapacity(), 11u);
    s.Reserve(300);
    EXPECT_EQ(s.GetCapacity(), 512u);
    s.Reserve(10);
    EXPECT_EQ(s.GetCapacity(), 512u) << "never shrinks";

    CVH_UT_String t(0, 256);
    t.Reserve(10);
    // A repeated request is not a no-op: once a buffer exists the need is rounded first, so 11
    // units become 256 although 11 would do.
    t.Reserve(10);
    EXPECT_EQ(t.GetCapacity(), 256u);
}

TEST(StringReserve, MinimumAndZeroStep) {
    CVH_UT_String s(u"ab", 50, 0); // step 0 counts as 1
    EXPECT_EQ(s.GetCapacity(), 51u);
    s.Reserve(60);
    // Rounding goes to the next multiple above the need, even when the need is a multiple itself:
    // 60 characters and the terminator are 61 units, and step 1 makes that 62.
    EXPECT_EQ(s.GetCapacity(), 62u);
    CVH_UT_String c(CVH_Char(u'x'));
    EXPECT_GE(c.GetCapacity(), 2u);
    EXPECT_EQ(Text(c), u"x");
}

TEST(StringReserve, TextKeptWhenGrowing) {
    CVH_UT_String s(u"keep", 0, 4);
    s.Reserve(1000);
    EXPECT_EQ(Text(s), u"keep");
    EXPECT_EQ(s.GetLength(), 4u);
}

// --- assignment and concatenation -----------------------------------------------------------------

TEST(StringAssign, EmptySourceFreesEmptyTextKeepsBuffer) {
    CVH_UT_String s(u"abc");
    // A source without a buffer and a null pointer free the buffer, whereas the empty text further
    // down keeps it and sets the length to 0.
    s = CVH_UT_String();
    EXPECT_EQ(s.GetCapacity(), 0u);
    s = u"abc";
    s = static_cast<const WCHAR*>(nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
    s = u"abc";
    s = u"";
    EXPECT_GT(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetLength(), 0u);
    s = "\xc3\xa9t\xc3\xa9";
    EXPECT_EQ(Text(s), u"\u00e9t\u00e9");
    // C3 opens a two-byte character whose second byte is absent, so the text does not convert and
    // the string ends up empty.
    s = "\xc3"; // broken native text
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(StringAssign, FromItsOwnText) {
    CVH_UT_String s(u"abcdef", 0, 1);
    // The source points into the string's own buffer, so the assignment must not free or overwrite
    // it before the text is copied. Starting at unit 2, "abcdef" leaves "cdef".
    s = s.GetWide() + 2;
    EXPECT_EQ(Text(s), u"cdef");
    // Source and target are the same string, and its length changes during the append: 4 units
    // must be added once, giving 8.
    s += s;
    EXPECT_EQ(Text(s), u"cdefcdef");
    CVH_UT_String copy(s);
    copy = copy;
    EXPECT_EQ(Text(copy), u"cdefcdef");
}

TEST(StringAssign, AppendNarrow) {
    CVH_UT_String s(u"ab");
    s += "c\xc3\xa9";
    EXPECT_EQ(Text(s), u"abc\u00e9");
    // FF and FE occur nowhere in UTF-8. Unlike an assignment, which empties the string on broken
    // text, the append leaves it as it was.
    s += "\xff\xfe";
    EXPECT_EQ(Text(s), u"abc\u00e9") << "a text that does not convert appends nothing";
    EXPECT_EQ(s.GetLength(), 4u);
}

struct ConcatCase {
    const char* what;
    CVH_UT_String result;
    const char16_t* expected;
};

TEST(StringConcat, EveryOperandKind) {
    CVH_UT_String s(u"s");
    // The results are built while the table is set up, and the same s serves in many of them, so
    // no operator may change its operand. The single characters are wrapped in CVH_Char where the
    // other side is a plain literal, since the built-in + would do pointer arithmetic there.
    // Doubles come out with six decimals, as %f writes them.
    const ConcatCase cases[] = {
        {"char+wide", CVH_Char(u'c') + u"w", u"cw"},
        {"char+narrow", CVH_Char(u'c') + "n", u"cn"},
        {"char+string", CVH_Char(u'c') + s, u"cs"},
        {"wide+char", u"w" + CVH_Char(u'c'), u"wc"},
        {"wide+string", u"w" + s, u"ws"},
        {"narrow+char", "n" + CVH_Char(u'c'), u"nc"},
        {"narrow+string", "n\xc3\xa9" + s, u"n\u00e9s"},
        {"string+string", s + s, u"ss"},
        {"string+wide", s + u"w", u"sw"},
        {"string+narrow", s + "n", u"sn"},
        {"string+char", s + CVH_Char(u'c'), u"sc"},
        {"string+WCHAR", s + u'\\', u"s\\"},
        {"WCHAR+string", u'\\' + s, u"\\s"},
        {"string+long", s + -42L, u"s-42"},
        {"long+string", 7L + s, u"7s"},
        {"string+double", s + 1.5, u"s1.500000"},
        {"double+string", -0.25 + s, u"-0.250000s"},
        {"broken narrow", s + "\xc3", u"s"},
        {"broken narrow left", "\xff" + s, u"s"},
        {"empty+empty", CVH_UT_String() + CVH_UT_String(), u""},
    };
    for (const ConcatCase& c : cases)
        EXPECT_EQ(Text(c.result), c.expected) << c.what;
}

// --- classification -------------------------------------------------------------------------------

struct TypeCase {
    char16_t ch;
    int kind;
    BOOL expected;
};

class CharTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CharTypeTable, Classifies) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(CVH_Char(c.ch).IsType(c.kind), c.expected) << "char " << int(c.ch) << " kind " << c.kind;
}

// Classification covers more than ASCII: U+65E5 is a letter without having case, and U+00D7 counts
// as punctuation. The space is printable but not graphic. The last two cases use 11 and -1, which
// are no known kinds and give FALSE.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharTypeTable,
    ::testing::Values(TypeCase{u'a', VH_CHAR_ALNUM, TRUE}, TypeCase{u'7', VH_CHAR_ALNUM, TRUE},
                      TypeCase{u'_', VH_CHAR_ALNUM, FALSE}, TypeCase{u'Z', VH_CHAR_ALPHA, TRUE},
                      TypeCase{u'5', VH_CHAR_ALPHA, FALSE}, TypeCase{u'9', VH_CHAR_DIGIT, TRUE},
                      TypeCase{u'a', VH_CHAR_DIGIT, FALSE}, TypeCase{u'F', VH_CHAR_XDIGIT, TRUE},
                      TypeCase{u'g', VH_CHAR_XDIGIT, FALSE}, TypeCase{u'!', VH_CHAR_PUNCT, TRUE},
                      TypeCase{u' ', VH_CHAR_PUNCT, FALSE}, TypeCase{u'\t', VH_CHAR_SPACE, TRUE},
                      TypeCase{u'\r', VH_CHAR_SPACE, TRUE}, TypeCase{u'x', VH_CHAR_SPACE, FALSE},
                      TypeCase{0x7F, VH_CHAR_CNTRL, TRUE}, TypeCase{u'\n', VH_CHAR_CNTRL, TRUE},
                      TypeCase{u' ', VH_CHAR_PRINT, TRUE}, TypeCase{u'\t', VH_CHAR_PRINT, FALSE},
                      TypeCase{u' ', VH_CHAR_GRAPH, FALSE}, TypeCase{u'~', VH_CHAR_GRAPH, TRUE},
                      TypeCase{u'q', VH_CHAR_LOWER, TRUE}, TypeCase{u'Q', VH_CHAR_LOWER, FALSE},
                      TypeCase{u'Q', VH_CHAR_UPPER, TRUE}, TypeCase{u'1', VH_CHAR_UPPER, FALSE},
                      TypeCase{0x00E9, VH_CHAR_ALPHA, TRUE}, TypeCase{0x00E9, VH_CHAR_LOWER, TRUE},
                      TypeCase{0x00C9, VH_CHAR_UPPER, TRUE}, TypeCase{0x65E5, VH_CHAR_ALPHA, TRUE},
                      TypeCase{0x3000, VH_CHAR_SPACE, TRUE}, TypeCase{0x00D7, VH_CHAR_PUNCT, TRUE},
                      TypeCase{u'a', 11, FALSE}, TypeCase{u'a', -1, FALSE}));

TEST(CharType, AllOfAKind) {
    EXPECT_TRUE(CVH_UT_String(u"0123").IsAllType(VH_CHAR_DIGIT));
    EXPECT_FALSE(CVH_UT_String(u"01a3").IsAllType(VH_CHAR_DIGIT));
    // At least one character is required, so a string without a buffer and an empty one both give
    // FALSE instead of passing because nothing contradicts.
    EXPECT_FALSE(CVH_UT_String().IsAllType(VH_CHAR_DIGIT));
    EXPECT_FALSE(CVH_UT_String(u"").IsAllType(VH_CHAR_ALNUM));
    EXPECT_TRUE(CVH_UT_String(u"ab12").IsAllType(VH_CHAR_ALNUM));
}

// --- tokens ---------------------------------------------------------------------------------------

std::vector<std::u16string> Tokens(CVH_UT_String& s, const char16_t* delimiters) {
    std::vector<std::u16string> tokens;
    CVH_UT_String token;
    CVH_UT_String delims(delimiters);
    // The result is TRUE when no token is left, hence the negated condition. GetNextToken gets no
    // string and goes on from the position this thread's GetFirstToken left, so two such loops
    // cannot be nested on one thread.
    for (BOOL done = s.GetFirstToken(delims, token); !done; done = CVH_String::GetNextToken(delims, token))
        tokens.push_back(Text(token));
    EXPECT_EQ(token.GetLength(), 0u) << "the last call empties the token";
    return tokens;
}

TEST(StringTokens, RunsOfDelimitersAreSkipped) {
    // Leading, trailing and repeated delimiters yield no empty tokens, and any character of the
    // delimiter text separates.
    CVH_UT_String s(u",,load  talvexconfig,, now,");
    EXPECT_EQ(Tokens(s, u" ,"), (std::vector<std::u16string>{u"load", u"talvexconfig", u"now"}));
    CVH_UT_String none(u" , ");
    EXPECT_TRUE(Tokens(none, u" ,").empty());
    CVH_UT_String noBuffer;
    EXPECT_TRUE(Tokens(noBuffer, u" ").empty());
    // Without delimiters nothing can split the text, so it comes back as one token.
    CVH_UT_String whole(u"one");
    EXPECT_EQ(Tokens(whole, u""), (std::vector<std::u16string>{u"one"}));
}

TEST(StringTokens, EachThreadKeepsItsOwnPosition) {
    CVH_UT_String mine(u"a b c");
    CVH_UT_String delims(u" ");
    CVH_UT_String token;
    ASSERT_FALSE(mine.GetFirstToken(delims, token));
    EXPECT_EQ(Text(token), u"a");
    std::vector<std::u16string> theirs;
    // Runs a complete token loop between two calls of this thread. With a shared position, the
    // GetNextToken below would no longer find "b".
    std::thread other([&] {
        CVH_UT_String s(u"x y");
        theirs = Tokens(s, u" ");
    });
    // The join puts the other loop wholly before the next call here, and makes it valid to read
    // theirs.
    other.join();
    EXPECT_EQ(theirs, (std::vector<std::u16string>{u"x", u"y"}));
    ASSERT_FALSE(CVH_String::GetNextToken(delims, token));
    EXPECT_EQ(Text(token), u"b");
    ASSERT_FALSE(CVH_String::GetNextToken(delims, token));
    EXPECT_EQ(Text(token), u"c");
    EXPECT_TRUE(CVH_String::GetNextToken(delims, token));
}

// --- buffers and locking --------------------------------------------------------------------------

TEST(StringBuffer, LockedStringHandsOutNothing) {
    CVH_UT_String s(u"abc");
    // From here to ReleaseBuffer the string is locked. Requests for a buffer, the native and LMBCS
    // forms and the conversion to const WCHAR* all give null, so callers have to expect it.
    WCHAR* p = s.GetBuffer(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.GetBuffer(10), nullptr);
    EXPECT_EQ(s.GetNativeBuffer(10), nullptr);
    EXPECT_EQ(s.GetLMBCSBuffer(10), nullptr);
    EXPECT_EQ(static_cast<const WCHAR*>(s), nullptr);
    EXPECT_EQ(s.GetNative(), nullptr);
    EXPECT_EQ(s.GetLMBCS(), nullptr);
    EXPECT_EQ(Text(s), u"abc") << "GetWide ignores the lock";
    std::u16string written = u"hello";
    std::copy(written.begin(), written.end(), p);
    // std::copy wrote just the five letters. Without this terminator the release would take
    // whatever follows in the buffer as part of the text.
    p[5] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 5u);
    EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(s)), u"hello");
    EXPECT_NE(s.GetBuffer(1), nullptr) << "released strings can be locked again";
    s.ReleaseBuffer();
}

TEST(StringBuffer, ReleaseWithoutTerminatorStaysInsideTheBuffer) {
    CVH_UT_String s(0, 1);
    WCHAR* p = s.GetBuffer(4);
    UINT capacity = s.GetCapacity();
    // Fills all units, leaving no terminator. The release has to use the last one for it, so the
    // length is capacity - 1.
    for (UINT i = 0; i < capacity; ++i)
        p[i] = u'x';
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), capacity - 1);
}

TEST(StringBuffer, NativeBufferRoundTrip) {
    CVH_UT_String s(u"old");
    char* p = s.GetNativeBuffer(20);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "old");
    // The size allows the longest native character for each unit of capacity and one more, so any
    // text that fits the wide buffer fits here too.
    EXPECT_GE(s.GetNarrowSize(), (s.GetCapacity() + 1) * CVH_String::NativeMaxCharBytes());
    std::strcpy(p, "gr\xc3\xb6\xc3\x9f"
                   "e \xe6\x97\xa5");
    s.ReleaseNativeBuffer();
    EXPECT_EQ(Text(s), u"gr\u00f6\u00dfe \u65e5");
    // Length counts UTF-16 units, not bytes: the 11 native bytes hold 7 characters of one unit
    // each.
    EXPECT_EQ(s.GetLength(), 7u);
    EXPECT_EQ(s.GetNarrowSize(), 0u) << "freed without keep narrow";
}

TEST(StringBuffer, NativeBufferLongerThanReservedIsNotLost) {
    CVH_UT_String s;
    char* p = s.GetNativeBuffer(2);
    size_t size = s.GetNarrowSize();
    // The narrow buffer is larger than the 2 characters asked for. Filled with one-byte
    // characters, it holds more text than the wide buffer was reserved for, so the release must
    // enlarge that instead of cutting.
    std::memset(p, 'a', size - 1);
    p[size - 1] = 0;
    s.ReleaseNativeBuffer();
    EXPECT_EQ(s.GetLength(), size - 1);
    EXPECT_GE(s.GetCapacity(), size);
}

TEST(StringBuffer, BrokenNativeTextGivesEmptyText) {
    CVH_UT_String s(u"before");
    char* p = s.GetNativeBuffer(10);
    // E6 97 is the start of a three-byte character. The release drops the whole text, and neither
    // "ab" nor the earlier "before" survives.
    std::strcpy(p, "ab\xe6\x97");
    s.ReleaseNativeBuffer();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(Text(s), u"");
}

TEST(StringBuffer, KeepNarrowReusesTheBuffer) {
    CVH_UT_String s(u"a long enough text");
    s.SetKeepNarrow(TRUE);
    const char* first = s.GetNative();
    s = u"short";
    // With keep narrow set, the shorter text fits into the narrow buffer already there, so the
    // address stays the same.
    EXPECT_EQ(s.GetNative(), first);
    EXPECT_STREQ(s.GetNative(), "short");
    char* p = s.GetNativeBuffer(4);
    std::strcpy(p, "x");
    s.ReleaseNativeBuffer();
    EXPECT_GT(s.GetNarrowSize(), 0u) << "kept after release";
    EXPECT_EQ(Text(s), u"x");
}

// --- native form ----------------------------------------------------------------------------------

TEST(StringNative, ConvertsToUtf8WhateverTheLocale) {
    // One character for each UTF-8 length: U+00E9 takes two bytes, U+65E5 three, the surrogate
    // pair four and the "!" one.
    CVH_UT_String s(u"\u00e9\u65e5\xd83d\xde00!");
    EXPECT_STREQ(s.GetNative(), "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80!");
    EXPECT_STREQ(s.GetAnsi(), "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80!");
    EXPECT_STREQ(CVH_UT_String().GetNative(), "");
    CVH_UT_String back(s.GetNative());
    EXPECT_EQ(Text(back), Text(s));
}

TEST(StringNative, UnpairedSurrogateKeepsThePartBeforeIt) {
    // D800 needs a second half after it but meets "c". GetNative still gives the part before,
    // while WideToNative reports the same text as an error with -1. The literal is split so that
    // "c" and "d" are not read as hex digits.
    CVH_UT_String s(u"ab\xd800"
                    u"cd");
    EXPECT_STREQ(s.GetNative(), "ab");
    EXPECT_EQ(CVH_String::WideToNative(nullptr, s.GetWide(), 0), static_cast<size_t>(-1));
}

TEST(StringNative, WideToNativeNeverSplitsACharacter) {
    char out[4] = {'#', '#', '#', '#'};
    // After "a" two of the three bytes are left, too few for the three of U+65E5, so it is left
    // out whole and a terminator follows the "a".
    EXPECT_EQ(CVH_String::WideToNative(out, u"a\u65e5", 3), 1u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], '\0');
    // Without a target the call returns the bytes needed, 1 + 3, not counting the terminator.
    EXPECT_EQ(CVH_String::WideToNative(nullptr, u"a\u65e5", 0), 4u);
    WCHAR wide[2] = {u'#', u'#'};
    EXPECT_EQ(CVH_String::NativeToWide(wide, "\xf0\x9f\x98\x80", 1), 0u) << "a pair does not fit in one unit";
    // C0 AF spells "/" in two bytes where one is enough, and ED A0 80 spells the surrogate D800;
    // UTF-8 allows neither.
    EXPECT_EQ(CVH_String::NativeToWide(nullptr, "\xc0\xaf", 0), static_cast<size_t>(-1)) << "overlong form";
    EXPECT_EQ(CVH_String::NativeToWide(nullptr, "\xed\xa0\x80", 0), static_cast<size_t>(-1)) << "surrogate";
}

// --- formatting -----------------------------------------------------------------------------------

TEST(StringFormat, ConversionsOnWideFormats) {
    struct Case {
        CVH_UT_String result;
        const char16_t* expected;
    };
    // Formats into a new string with a limit of 200 characters and checks that the returned count
    // agrees with the stored length.
    auto fmt = [](const char16_t* format, auto... args) {
        CVH_UT_String s;
        int length = s.Format(200, format, args...);
        EXPECT_EQ(length, static_cast<int>(s.GetLength()));
        return s;
    };
    // In a wide format %s and %ls take wide text, %hs and %S native text. Precision cuts a text,
    // so %.2s of "abc" gives "ab"; a star takes the width from the arguments. A null text prints
    // as "(null)", and a lone % at the end is copied as it stands.
    const Case cases[] = {
        {fmt(u"%s=%d", u"count", 42), u"count=42"},
        {fmt(u"%hs|%S", "n\xc3\xa9", "x"), u"n\u00e9|x"},
        {fmt(u"%ls", u"wide"), u"wide"},
        {fmt(u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abc"), u"[   ab][ab   ][ab]"},
        {fmt(u"%c%c", u'\u65e5', u'!'), u"\u65e5!"},
        {fmt(u"%04x %X %o %u", 255u, 0xABCu, 8u, 4000000000u), u"00ff ABC 10 4000000000"},
        {fmt(u"%ld %lld %I64d", -5L, -6LL, 7LL), u"-5 -6 7"},
        {fmt(u"%5.2f|%e", 3.14159, 1.0), u" 3.14|1.000000e+00"},
        {fmt(u"%*d|%-*d|", 4, 1, 3, 2), u"   1|2  |"},
        {fmt(u"100%%"), u"100%"},
        {fmt(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {fmt(u"cut %"), u"cut %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.result), c.expected);
}

TEST(StringFormat, LongerResultIsCut) {
    CVH_UT_String s(u"previous text");
    // The full result "abcdef-12" has 9 characters. The limit keeps 5, and the return value is
    // that cut length, unlike snprintf, which reports the full one. The limit leaves out the
    // terminator, so the capacity is at least 6.
    EXPECT_EQ(s.Format(5, u"%s-%d", u"abcdef", 12), 5);
    EXPECT_EQ(Text(s), u"abcde");
    EXPECT_GE(s.GetCapacity(), 6u);
    // A limit of 0 leaves an empty text and does not mean "no limit", as a count of 0 does for
    // Left and Mid.
    EXPECT_EQ(s.Format(0, u"%s", u"x"), 0);
    EXPECT_EQ(Text(s), u"");
}

} // namespace
