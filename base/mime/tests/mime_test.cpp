// Rendering of MIME part and RFC822 text values: transfer encodings, encoded words, charsets, header
// comments, the Japanese mode's Shift_JIS and EUC-JP, and values whose lengths lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include "notesrt/nsfdata.h"
#include "base/mime/CVH_UT_Mime.h"

namespace {

using namespace std::string_literals;

// Packs the word as its raw bytes in host order. A composite value opens with such a type word, so
// the record behind it starts at offset 2, the offset the tests patch at.
std::string Word(WORD w) {
    return std::string(reinterpret_cast<const char*>(&w), sizeof(w));
}

// Builds a value in stored order: type word, fixed record, then boundary, headers and body with
// nothing between them. The reader can tell the three apart only by the lengths in the record, so
// wByteCount has to stay the sum of the three. The lengths are cast to WORD, which limits the
// combined text to 65535 bytes. With dwFlags set to VH_MIME_PART_BODY_IN_DBOBJECT the body bytes
// stand for an object's name.
std::string MimePartValue(const std::string& strBoundary, const std::string& strHeaders,
                          const std::string& strBody, DWORD dwFlags = 0) {
    VH_MIME_PART_REC rec{};
    rec.wVersion = 2;
    rec.dwFlags = dwFlags;
    rec.cPartType = 2;
    rec.wByteCount = static_cast<WORD>(strBoundary.size() + strHeaders.size() + strBody.size());
    rec.wBoundaryLen = static_cast<WORD>(strBoundary.size());
    rec.wHeadersLen = static_cast<WORD>(strHeaders.size());
    return Word(TYPE_MIME_PART) + std::string(reinterpret_cast<const char*>(&rec), sizeof(rec)) +
           strBoundary + strHeaders + strBody;
}

// Builds a text item whose body is the last of four strings: "x", "Subject", ": " and strBody. The
// body therefore starts 1 + 7 + 2 = 10 bytes behind the record, and a reader has to add up the
// three lengths before it to get there.
std::string Rfc822Value(const std::string& strBody) {
    const std::string native = "x";
    const std::string name = "Subject";
    const std::string delim = ": ";
    VH_RFC822_DESC_REC rec{};
    rec.wVersion = 10;
    rec.dwFlags = VH_RFC822_HAS_BODY;
    rec.wNotesNativeLen = static_cast<WORD>(native.size());
    rec.wNameLen = static_cast<WORD>(name.size());
    rec.wDelimLen = static_cast<WORD>(delim.size());
    rec.wBodyLen = static_cast<WORD>(strBody.size());
    return Word(TYPE_RFC822_TEXT) + std::string(reinterpret_cast<const char*>(&rec), sizeof(rec)) + native +
           name + delim + strBody;
}

// Passes the length along with the pointer, so a value may hold NUL bytes or be cut anywhere. The
// call's own result is not looked at; the tests judge the text alone, and a value that cannot be
// rendered is expected to give an empty one.
std::u16string Render(const std::string& strValue) {
    CVH_UT_String out;
    CVH_UT_Mime::ValueToText(reinterpret_cast<const BYTE*>(strValue.data()),
                             static_cast<DWORD>(strValue.size()), &out);
    return std::u16string(out.GetWide());
}

// Takes its argument by value and returns a std::string that owns its characters, so the result
// outlives the parameter.
std::string Native(CVH_UT_String str) {
    return str.GetNative();
}

// The language mode of the process for one test, put back afterwards.
class LanguageMode {
  public:
    // The old value is copied into m_saved before setenv, because the pointer from getenv may no
    // longer hold after the environment changes. InitLanguageMode comes last, so that the mode is
    // worked out with the new locale in place.
    explicit LanguageMode(const char* pszLocale) {
        if (const char* value = std::getenv("LC_ALL"))
            m_saved = value;
        setenv("LC_ALL", pszLocale, 1);
        InitLanguageMode();
    }
    // Tells an unset LC_ALL from an empty one: an empty string was saved and is set again, while
    // no saved value means the variable is removed.
    ~LanguageMode() {
        if (m_saved)
            setenv("LC_ALL", m_saved->c_str(), 1);
        else
            unsetenv("LC_ALL");
        // Has to follow the change of the environment. Without it the process would keep this
        // test's mode, and later tests would run in it.
        InitLanguageMode();
    }

  private:
    // Empty when LC_ALL was not set at construction.
    std::optional<std::string> m_saved;
};

// The mode is switched by a member, so it is in force from the fixture's construction, before
// SetUp, until its destruction after the test body.
class JapaneseMode : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a locale that does not give
    // this mode shows up here and not as a row of wrong texts.
    void SetUp() override { ASSERT_EQ(GetLanguageMode(), VH_LANGUAGE_JAPANESE); }
    LanguageMode m_mode{"ja_JP.UTF-8"};
};

// The counterpart of JapaneseMode for a locale outside Japanese. The two differ in how undeclared
// 8-bit bytes are read: the byte B1 is a half-width katakana there, while E9 is a Latin-1 letter
// here.
class OtherMode : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(GetLanguageMode(), VH_LANGUAGE_OTHER); }
    LanguageMode m_mode{"en_US.UTF-8"};
};

// One body with its expected text. The body holds the bytes before transfer decoding, and it is a
// std::string so that a row can contain a NUL.
struct BodyCase {
    const char* name;
    std::string headers;
    std::string body;
    std::u16string text;
};

// Declares no charset and ends in a line break, so a row can put further fields before or behind
// it. Rows that prepend a Content-Type of their own end up with two; the charset then comes from
// the first, as the second names none.
const char kB64[] = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n";
const char kQP[] = "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n";

} // namespace

TEST_F(OtherMode, BodiesRenderDecodedOnOneLine) {
    // Incomplete base64 gives the whole bytes it holds: "QQ" carries 12 bits, enough for one byte,
    // 0x41, while a lone "Q" has 6 and gives nothing. Padding closes a group but not the text, so
    // "QQ==QUJD" is "A" followed by "ABC". CR, LF and NUL each turn into one blank after decoding,
    // which is why "a\r\nb" has two blanks. In the row with both tokens, "QQ=3D=3D" must stop at
    // "QQ=="; a second, base64 pass would make it "A".
    const BodyCase cases[] = {
        {"base64", kB64, "QQ==", u"A"},
        {"base64 groups", kB64, "QUJD", u"ABC"},
        {"base64 token in capitals", "Content-Transfer-Encoding: BASE64\r\n", "QUJD", u"ABC"},
        {"base64 mixed case", "Content-Transfer-Encoding: Base64\r\n", "QUJD", u"ABC"},
        {"base64 truncated group of three", kB64, "QUJ", u"AB"},
        {"base64 truncated group of two", kB64, "QQ", u"A"},
        {"base64 lone character", kB64, "Q", u""},
        {"base64 line break inside a group", kB64, "QU\r\nJD", u"ABC"},
        {"base64 word split by a line break", kB64, "SGVs\r\nbG8=", u"Hello"},
        {"base64 character outside the alphabet", kB64, "QU*JD", u"ABC"},
        {"base64 decoded NUL CR LF", kB64, "AA0K", u"   "},
        {"base64 padding then more", kB64, "QQ==QUJD", u"AABC"},
        {"base64 only padding", kB64, "====", u""},
        {"qp soft line break", kQP, "a=\r\nb", u"ab"},
        {"qp hex", kQP, "=41", u"A"},
        {"qp single digit at the end", kQP, "x=4", u"x4"},
        {"qp equals at the end", kQP, "x=", u"x"},
        {"qp bad hex", kQP, "=4g", u"4g"},
        {"qp lower-case hex", kQP, "a=3d", u"a="},
        {"qp hard line break", kQP, "a\r\nb", u"a  b"},
        {"qp encoded NUL", kQP, "a=00b", u"a b"},
        {"qp underscore stays in a body", kQP, "a_b", u"a_b"},
        {"qp token in capitals", "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n", "=41", u"A"},
        {"qp wins over base64", "Content-Transfer-Encoding: quoted-printable\r\nX: base64\r\n", "QQ=3D=3D",
         u"QQ=="},
        {"utf-8 charset", "Content-Type: text/plain; charset=UTF-8\r\n"s + kQP, "caf=C3=A9", u"caf\u00e9"},
        {"latin-1 charset", "Content-Type: text/plain; charset=iso-8859-1\r\n"s + kQP, "caf=E9",
         u"caf\u00e9"},
        {"windows-1252 charset", "Content-Type: text/plain; charset=windows-1252\r\n"s + kQP, "=80 =93x=94",
         u"\u20ac \u201cx\u201d"},
        {"undeclared charset keeps utf-8", "Content-Type: text/plain\r\n"s + kQP, "=E2=82=AC", u"\u20ac"},
        {"plain body", "Content-Type: text/plain\r\n", "line1\r\nline2", u"line1  line2"},
        {"plain body with a NUL", "Content-Type: text/plain\r\n", "a\0b"s, u"a b"},
        {"plain 8-bit utf-8", "Content-Type: text/plain; charset=utf-8\r\n", "\xc3\xbc", u"\u00fc"},
        {"comment names no encoding", "Content-Transfer-Encoding: 7bit (not base64)\r\n", "QUJD", u"QUJD"},
        {"unclosed comment hides nothing",
         "Content-Type: text/plain (\r\nContent-Transfer-Encoding: base64\r\n", "QUJD", u"ABC"},
    };
    // No boundary is given, so the headers follow the record directly. The case name is printed on
    // a mismatch, since the failing line is the same for the whole table.
    for (const BodyCase& c : cases)
        EXPECT_EQ(Render(MimePartValue("", c.headers, c.body)), c.text) << c.name;
}

// A body without headers gives nothing, even though "QUJD" would be readable text. For a body kept
// in an object the name is shown as it stands: "obj1" is not run through base64, although the
// headers declare it. Line breaks in such a name become blanks one for one, like those in a body.
TEST_F(OtherMode, PartsWithoutTextRenderEmpty) {
    EXPECT_EQ(Render(MimePartValue("", "", "QUJD")), u"") << "no headers";
    EXPECT_EQ(Render(MimePartValue("", kB64, "")), u"") << "no body";
    EXPECT_EQ(Render(Word(TYPE_TEXT) + "abc"), u"") << "not MIME";
    EXPECT_EQ(Render(""), u"") << "no value";
    // The body held in a database object: the body bytes are the object's name.
    EXPECT_EQ(Render(MimePartValue("", kB64, "obj1", VH_MIME_PART_BODY_IN_DBOBJECT)), u"obj1");
    // A name with line breaks in it is still one line.
    EXPECT_EQ(Render(MimePartValue("", "JP", "ob\rj\n1", VH_MIME_PART_BODY_IN_DBOBJECT)), u"ob j 1");
}

TEST_F(OtherMode, LengthsInTheValueAreNotTrusted) {
    // "QUJDREVG" is "ABCDEF" in two groups of four. Cutting the last four characters leaves "QUJD"
    // while the record still claims eight, so the reader has to limit the body to what is there
    // and decode "ABC".
    std::string value = MimePartValue("", kB64, "QUJDREVG");
    // Cut the value short: the record still claims every byte.
    std::string cut = value.substr(0, value.size() - 4);
    EXPECT_EQ(Render(cut), u"ABC");
    // Headers claimed longer than the data: no body.
    std::string headersOnly = MimePartValue("", kB64, "");
    // The record lies at offset 2 of a byte string, where its alignment is not assured, so it is
    // copied out, changed and copied back instead of being reached through a cast pointer.
    VH_MIME_PART_REC rec{};
    std::memcpy(&rec, headersOnly.data() + 2, sizeof(rec));
    rec.wByteCount = 0xFFFF;
    // 0xFFF0 bytes of headers within a count of 0xFFFF would leave 15 for a body by the record's
    // own reckoning, so the numbers agree with each other. They fail only against the real size of
    // the value, and that is the check this case needs.
    rec.wHeadersLen = 0xFFF0;
    std::memcpy(headersOnly.data() + 2, &rec, sizeof(rec));
    EXPECT_EQ(Render(headersOnly), u"");
    // Three bytes behind the type word are fewer than the record itself, so there are no lengths
    // to read yet. The size has to be compared with that of the record first.
    std::string shortRecord = Word(TYPE_MIME_PART) + "abc";
    EXPECT_EQ(Render(shortRecord), u"");

    std::string rfc = Rfc822Value("hello");
    // Two bytes short, the value ends inside the body. What is left of it is still rendered.
    EXPECT_EQ(Render(rfc.substr(0, rfc.size() - 2)), u"hel");
    // Three bytes behind the record cover "x" and "Su", so the value ends within the name. The
    // body would start at the tenth byte and lies wholly outside.
    EXPECT_EQ(Render(rfc.substr(0, 2 + sizeof(VH_RFC822_DESC_REC) + 3)), u"") << "body beyond the value";
}

// Nested parentheses count as one comment, so the ")" after "nested" does not end it. The blank
// before the comment remains, which leaves "text/html ;".
TEST_F(OtherMode, HeadersAreLowerCaseWithoutCommentsAndTellHtml) {
    std::string value =
        MimePartValue("--B\r\n", "Content-Type: TEXT/HTML (a (nested) one); charset=X\r\n", "b");
    std::string headers;
    ASSERT_TRUE(CVH_UT_Mime::GetMimeHeaders(reinterpret_cast<const BYTE*>(value.data()),
                                            static_cast<DWORD>(value.size()), &headers));
    // The boundary line is handed out in front of the headers and is lower-cased with them.
    // Boundaries are case-sensitive, so this copy does not serve for finding delimiter lines in a
    // body.
    EXPECT_EQ(headers, "--b\r\ncontent-type: text/html ; charset=x\r\n");
    EXPECT_TRUE(CVH_UT_Mime::IsHtmlMimePart(reinterpret_cast<const BYTE*>(value.data()),
                                            static_cast<DWORD>(value.size())));
    // "html" occurs here just inside a comment. The answer is FALSE because comments are gone
    // before the type is looked at.
    std::string plain = MimePartValue("", "Content-Type: text/plain (html)\r\n", "b");
    EXPECT_FALSE(CVH_UT_Mime::IsHtmlMimePart(reinterpret_cast<const BYTE*>(plain.data()),
                                             static_cast<DWORD>(plain.size())));
    // The same string is passed again while it still holds the headers of the first value. The
    // call has to empty it as well as fail, or a caller would go on with stale headers.
    std::string rfc = Rfc822Value("html");
    EXPECT_FALSE(CVH_UT_Mime::GetMimeHeaders(reinterpret_cast<const BYTE*>(rfc.data()),
                                             static_cast<DWORD>(rfc.size()), &headers));
    EXPECT_TRUE(headers.empty());
}

TEST_F(OtherMode, HeaderTextDecodesEncodedWords) {
    const struct {
        const char* name;
        std::string text;
        std::u16string expected;
    } cases[] = {
        {"latin-1 Q", "=?iso-8859-1?Q?caf=E9_x?=", u"caf\u00e9 x"},
        {"utf-8 B in capitals", "=?UTF-8?B?w6k=?=", u"\u00e9"},
        {"two adjacent words", "=?utf-8?b?w6k=?= =?utf-8?q?=C3=A9?=", u"\u00e9\u00e9"},
        {"windows-1252", "=?windows-1252?Q?=80?=", u"\u20ac"},
        {"us-ascii", "=?us-ascii?Q?a_b?=", u"a b"},
        {"charset nobody converts keeps its bytes", "Hi =?x-unknown?Q?abc?= there", u"Hi abc there"},
        {"unknown encoding letter", "=?iso-8859-1?X?abc?=tail", u"tail"},
        {"charset name of 1024 characters", "=?" + std::string(1024, 'a') + "?Q?x?=y", u"y"},
        {"lone =? at the end", "a=?", u"a=?"},
        {"word without its end", "=?utf-8?Q?abc", u"=?utf-8?Q?abc"},
        {"word without an encoding", "=?utf-8?abc", u"=?utf-8?abc"},
        {"base64 word cut short", "=?utf-8?B?QUJ?=", u"AB"},
        {"empty word",
         "=?utf-8?Q?"
         "?=x",
         u"x"},
        {"line breaks and NUL", "a\r\n b\0c"s, u"a   b c"},
        {"raw utf-8", "gr\xc3\xbc\xc3\x9f", u"gr\u00fc\u00df"},
        {"raw latin-1 byte", "caf\xe9", u"caf\u00e9"},
        {"raw 4-byte utf-8", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"overlong utf-8 read byte by byte", "\xc0\xaf", u"\u00c0\u00af"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(Rfc822Value(c.text)), c.expected) << c.name;
    // Without the body flag there is nothing to render.
    std::string value = Rfc822Value("abc");
    // Only the flag is cleared. The body bytes and wBodyLen stay, so the empty result shows that
    // the flag decides and not the length.
    VH_RFC822_DESC_REC rec{};
    std::memcpy(&rec, value.data() + 2, sizeof(rec));
    rec.dwFlags = 0;
    std::memcpy(value.data() + 2, &rec, sizeof(rec));
    EXPECT_EQ(Render(value), u"");
}

TEST_F(OtherMode, CharsetOfThePart) {
    // A missing, empty, unknown or overlong name, an unclosed quote and a NUL inside the quotes
    // all give iso-8859-1, and so does us-ascii. Other names come back in lower case without their
    // quotes. The NUL row needs the s suffix, as a plain literal would end before the closing
    // quote.
    const struct {
        std::string headers;
        const char* charset;
    } cases[] = {
        {"Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n", "iso-8859-1"},
        {"Content-Type: text/plain; charset=us-ascii\r\n", "iso-8859-1"},
        {"Content-Type: text/plain\r\n", "iso-8859-1"},
        {"Content-Type: text/plain; CHARSET=UTF-8\r\n", "utf-8"},
        {"Content-Type: text/plain; charset=utf-8; format=flowed\r\n", "utf-8"},
        {"Content-Type: text/plain; charset=utf-8", "utf-8"},
        {"Content-Type: text/plain; charset = \"Windows-1252\"\r\n", "windows-1252"},
        {"Content-Type: text/plain; charset=\"utf-8\r\n", "iso-8859-1"},
        {"Content-Type: text/plain; charset=koi8-r\r\n", "koi8-r"},
        {"Content-Type: text/plain; charset=shift_jis\r\n", "shift_jis"},
        {"Content-Type: text/plain; charset=x-unknown\r\n", "iso-8859-1"},
        {"Content-Type: text/plain; charset\r\n", "iso-8859-1"},
        {"Content-Type: text/plain; charset=\r\n", "iso-8859-1"},
        {"charset=\"" + std::string(1024, 'a') + "\"", "iso-8859-1"},
        {"charset=\"utf-8\0x\""s, "iso-8859-1"},
    };
    for (const auto& c : cases) {
        // The string starts with other text, so a default that was merely left unwritten would
        // show up as "untouched".
        CVH_UT_String charset("untouched");
        CVH_UT_Mime::GetMimeCharset(c.headers.data(), static_cast<DWORD>(c.headers.size()), &charset);
        EXPECT_EQ(Native(charset), c.charset) << c.headers;
    }
    // The length bounds the search: a charset beyond it is not seen.
    const char headers[] = "X: y\r\ncharset=utf-8\r\n";
    // "X: y" and its line break make exactly 6 bytes, so the limit falls right before
    // "charset=utf-8". The array goes on behind it, and a search that ran to the NUL would answer
    // utf-8.
    CVH_UT_String charset;
    CVH_UT_Mime::GetMimeCharset(headers, 6, &charset);
    EXPECT_EQ(Native(charset), "iso-8859-1");
}

// Every charset the C library converts is read through it, in words and in bodies alike.
TEST_F(OtherMode, EncodedWordsAndBodiesReadThroughTheirCharset) {
    // Adjacent words of one charset are joined as bytes before conversion: C3 from the first and
    // A9 from the second make one character, and converting them singly would break it. The blank
    // or line break between two words is dropped, but one before plain text is kept. A declared
    // charset beats the look of the bytes, so C3 A9 under ISO-8859-1 stays two characters. A byte
    // that does not convert becomes "?", while an unknown charset lets the bytes through.
    const struct {
        const char* name;
        std::string word;
        std::u16string expected;
    } cases[] = {
        {"utf-8 B", "=?UTF-8?B?w6k=?=", u"\u00e9"},
        {"iso-8859-1 Q", "=?iso-8859-1?Q?caf=E9?=", u"caf\u00e9"},
        {"iso-8859-1 bytes that look like utf-8", "=?ISO-8859-1?Q?=C3=A9?=", u"\u00c3\u00a9"},
        {"iso-8859-15", "=?iso-8859-15?Q?=A4?=", u"\u20ac"},
        {"windows-1252", "=?windows-1252?Q?=93x=94?=", u"\u201cx\u201d"},
        {"koi8-r", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"iso-2022-jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", u"\u3042"},
        {"shift_jis", "=?Shift_JIS?B?gqA=?=", u"\u3042"},
        {"gb2312", "=?gb2312?B?1tA=?=", u"\u4e2d"},
        {"utf-8 character split between two words", "=?utf-8?Q?=C3?=\r\n =?utf-8?Q?=A9?=", u"\u00e9"},
        {"adjacent words of two charsets", "=?iso-8859-1?Q?=E9?= =?koi8-r?Q?=F0?=", u"\u00e9\u041f"},
        {"a blank before plain text stays", "=?utf-8?Q?a?= b", u"a b"},
        {"unknown charset", "=?x-unknown?B?YWJj?=", u"abc"},
        {"cut word", "=?koi8-r?Q?=F0", u"=?koi8-r?Q?=F0"},
        {"byte that does not convert", "=?iso-2022-jp?Q?=FF?=", u"?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(Rfc822Value(c.word)), c.expected) << c.name;
    // The decoded word is in the system code page, UTF-8 here.
    std::string native;
    // The word is 23 characters long and the position ends at 22, on the closing "=". Reading on
    // from there means stepping one further, or the "=" would be taken for text.
    const std::string latin = "=?iso-8859-1?Q?caf=E9?=";
    DWORD dwPos = 0;
    MimeDecodeHeaderWord(latin.data(), static_cast<DWORD>(latin.size()), &dwPos, &native);
    EXPECT_EQ(native, "caf\xc3\xa9");
    EXPECT_EQ(dwPos, latin.size() - 1);

    // An undeclared charset is not the same as a declared iso-8859-1, although GetMimeCharset
    // answers iso-8859-1 for both. E2 82 AC without a declaration is one euro sign here; converted
    // from iso-8859-1 it would be three characters.
    const BodyCase bodies[] = {
        {"koi8-r", "Content-Type: text/plain; charset=koi8-r\r\n"s + kQP, "=F0=D2", u"\u041f\u0440"},
        {"iso-8859-15", "Content-Type: text/plain; charset=\"ISO-8859-15\"\r\n", "\xa4", u"\u20ac"},
        {"gb2312 base64", "Content-Type: text/plain; charset=gb2312\r\n"s + kB64, "1tA=", u"\u4e2d"},
        {"undeclared keeps utf-8", "Content-Type: text/plain\r\n", "\xe2\x82\xac", u"\u20ac"},
        {"unknown charset keeps bytes", "Content-Type: text/plain; charset=x-unknown\r\n", "abc", u"abc"},
    };
    for (const BodyCase& c : bodies)
        EXPECT_EQ(Render(MimePartValue("", c.headers, c.body)), c.text) << c.name;
}

TEST(MimeCharsetNames, TheSetDependsOnTheLanguageMode) {
    // A nullptr means that the call returns FALSE and leaves the name as it was. That does not
    // make the charset unreadable: koi8-r is refused in both modes, yet bodies and words in koi8-r
    // are converted, so callers need a second way for refused names. us-ascii and iso-2022-jp show
    // that an accepted name may be replaced by another.
    const struct {
        const char* name;
        const char* japanese; // nullptr: not converted
        const char* other;
    } cases[] = {
        {"iso-8859-1", "iso-8859-1", "iso-8859-1"},
        {"us-ascii", "iso-8859-1", "iso-8859-1"},
        {"utf-8", "utf-8", "utf-8"},
        {"windows-1252", "windows-1252", "windows-1252"},
        {"jis", "jis", nullptr},
        {"iso-2022-jp", "jis", nullptr},
        {"shift_jis", "shift_jis", nullptr},
        {"euc-jp", "euc-jp", nullptr},
        {"ISO-8859-1", nullptr, nullptr}, // the caller lower-cases first
        {"koi8-r", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
        // Lives for one pass of the loop, so LC_ALL is put back before the next locale is set.
        LanguageMode mode(locale);
        // The expected column follows the mode in force, not the locale's name.
        const bool japanese = GetLanguageMode() == VH_LANGUAGE_JAPANESE;
        for (const auto& c : cases) {
            const char* expected = japanese ? c.japanese : c.other;
            CVH_UT_String name(c.name);
            EXPECT_EQ(MimeNormaliseCharset(&name), expected != nullptr ? TRUE : FALSE)
                << c.name << " " << locale;
            // Covers refused names too: the string must still equal the input, as a caller may
            // want to try it elsewhere.
            EXPECT_EQ(Native(name), expected != nullptr ? expected : c.name) << c.name << " " << locale;
        }
    }
    EXPECT_FALSE(MimeNormaliseCharset(nullptr));
}

TEST(MimeTransferEncoding, TokensWithoutRegardToCase) {
    const struct {
        const char* headers;
        BOOL quoted;
        BOOL base64;
    } cases[] = {
        {"Content-Transfer-Encoding: quoted-printable", TRUE, FALSE},
        {"Content-Transfer-Encoding: Quoted-Printable", TRUE, FALSE},
        {"Content-Transfer-Encoding: BASE64", FALSE, TRUE},
        {"content-transfer-encoding: base64", FALSE, TRUE},
        {"Content-Transfer-Encoding: 8bit", FALSE, FALSE},
        {"", FALSE, FALSE},
    };
    for (const auto& c : cases) {
        // 7 is neither TRUE nor FALSE, so a flag the call forgot to write cannot pass for a
        // correct answer.
        BOOL quoted = 7;
        BOOL base64 = 7;
        // The result says whether one of the two encodings was found. FALSE therefore stands for
        // 8bit and for empty headers alike, and the flags are written in that case as well.
        EXPECT_EQ(MimeGetTransferEncoding(c.headers, &quoted, &base64), (c.quoted || c.base64) ? TRUE : FALSE)
            << c.headers;
        EXPECT_EQ(quoted, c.quoted) << c.headers;
        EXPECT_EQ(base64, c.base64) << c.headers;
    }
    BOOL quoted = 7;
    BOOL base64 = 7;
    // Null headers count as no encoding. Both flags still have to be cleared, since a caller may
    // read them without looking at the result.
    EXPECT_FALSE(MimeGetTransferEncoding(nullptr, &quoted, &base64));
    EXPECT_EQ(quoted, FALSE);
    EXPECT_EQ(base64, FALSE);
}

TEST(MimeComments, RemovedWholeWithQuotesAndEscapesKept) {
    // Only the parentheses and what they enclose go, so the blanks on both sides of a comment
    // remain and "a (b (c) d) e" has two. An escaped parenthesis neither opens nor closes a
    // comment. If the outer one is not closed, the text stays whole, including a closed inner
    // comment. A quote that is not closed protects the rest of the text.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a (b (c) d) e", "a  e"},
        {"a (b) c (d)", "a  c "},
        {"\"(x)\" y", "\"(x)\" y"},
        {"\"a\\\"(b)\" c", "\"a\\\"(b)\" c"},
        {"a \\( b", "a \\( b"},
        {"a (b \\) c) d", "a  d"},
        {"a (b", "a (b"},
        {"a (b (c) d", "a (b (c) d"},
        {"\"unterminated (x)", "\"unterminated (x)"},
        {"no comment", "no comment"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The call edits the string in place, so it works on a copy of the row.
        std::string text = c.in;
        MimeRemoveComments(&text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(MimeSkip, MovesToTheEndOfTheWord) {
    const char text[] = "=?cs?Q?abc?=rest";
    // Leaves out the terminating NUL, so that the length is that of the text, 16.
    const DWORD length = sizeof(text) - 1;
    // Index 5 is the "Q". The skip has to pass the "?" at 6 before it looks for the end, and it
    // stops at 11, the closing "=", the same kind of place where MimeDecodeHeaderWord leaves its
    // position.
    DWORD pos = 5; // after the charset's "?"
    MimeSkipEncodedWord(VH_SKIP_FROM_CHARSET, text, length, &pos);
    EXPECT_EQ(pos, 11u);
    // Index 7 is the first encoded character. With the encoding already behind it, the next "?="
    // is the end, so the position is again 11.
    pos = 7; // after the encoding's "?"
    MimeSkipEncodedWord(VH_SKIP_FROM_ENCODING, text, length, &pos);
    EXPECT_EQ(pos, 11u);
    pos = 7;
    // A start that is neither of the two constants moves nothing.
    MimeSkipEncodedWord(3, text, length, &pos);
    EXPECT_EQ(pos, 7u);
    // From 12, the "r" of "rest", no "?=" follows. The position then goes to the length, which
    // ends a caller's loop instead of leaving it in place.
    pos = 12;
    MimeSkipEncodedWord(VH_SKIP_FROM_ENCODING, text, length, &pos);
    EXPECT_EQ(pos, length);
}

TEST(ShiftJisEuc, PairsMapBothWays) {
    // One Shift_JIS lead byte covers two EUC rows, and the trail byte picks the row: from 0x9F on
    // it is the second. So 88 9F opens row B0, as 2 * (0x88 - 0x70) + 0x80 = 0xB0. Leads from 0xE0
    // on need another offset, because the half-width katakana lie in the gap before them; EA A4
    // covers that. Trail 0x7F is not used, so 7E and 80 map to the neighbours DF and E0.
    const struct {
        BYTE sjis[2];
        BYTE euc[2];
    } pairs[] = {
        {{0x82, 0xA0}, {0xA4, 0xA2}}, // hiragana a
        {{0x93, 0xFA}, {0xC6, 0xFC}}, // "day"
        {{0x81, 0x40}, {0xA1, 0xA1}}, // ideographic space
        {{0x88, 0x9F}, {0xB0, 0xA1}}, // first kanji of level 1
        {{0xEA, 0xA4}, {0xF4, 0xA6}}, // last kanji of level 2
        {{0x83, 0x7E}, {0xA5, 0xDF}}, // a trail byte just below 0x7F
        {{0x83, 0x80}, {0xA5, 0xE0}}, // and just above it
    };
    for (const auto& p : pairs) {
        BYTE a = 0;
        BYTE b = 0;
        SJISPairToEUC(p.sjis[0], p.sjis[1], &a, &b);
        EXPECT_EQ(a, p.euc[0]);
        EXPECT_EQ(b, p.euc[1]);
        // Starts from the table again and not from the first call's result, so an error in one
        // direction cannot cancel out one in the other.
        EUCPairToSJIS(p.euc[0], p.euc[1], &a, &b);
        EXPECT_EQ(a, p.sjis[0]);
        EXPECT_EQ(b, p.sjis[1]);
    }
}

TEST(ShiftJisEuc, StringsKeepAsciiKanaAndCutPairs) {
    // A half-width katakana is one byte in Shift_JIS and two in EUC-JP, where 0x8E precedes it.
    // The output can therefore be twice as long as the input, plus the NUL.
    const struct {
        const char* sjis;
        const char* euc;
    } cases[] = {
        {"a\x82\xa0z", "a\xa4\xa2z"},
        {"\xb1", "\x8e\xb1"}, // half-width katakana
        {"x\x82", "x\x82"},   // a lead byte at the end is copied
        {"", ""},
    };
    for (const auto& c : cases) {
        BYTE out[32];
        // The count leaves out the terminating NUL, which is written at out[n]. Neither call is
        // given the size of the buffer, so the caller has to provide enough room.
        int n = ShiftJISToEUC(reinterpret_cast<const BYTE*>(c.sjis), out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.euc) << c.sjis;
        EXPECT_EQ(out[n], 0);
    }
    BYTE out[32];
    // Here the text shrinks: the pair 8E B1 becomes the single byte B1, so 6 bytes give 5.
    int n = EUCToShiftJIS(reinterpret_cast<const BYTE*>("a\xa4\xa2\x8e\xb1z"), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "a\x82\xa0\xb1z");
    // A lead byte with nothing behind it is copied. Taking it for a pair would read the NUL as its
    // second byte and run on past the end of the string.
    n = EUCToShiftJIS(reinterpret_cast<const BYTE*>("x\xa4"), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "x\xa4");
}

TEST_F(JapaneseMode, BodiesComeThroughShiftJis) {
    // Whatever the charset declared, the expected text is the same as if the body had been
    // Shift_JIS from the start. The cut pair shows where the steps differ: ShiftJISToEUC copies a
    // lone lead byte, but the rendered text has "-" in its place, not the "?" seen for a bad byte
    // in the other mode.
    const BodyCase cases[] = {
        {"euc-jp", "Content-Type: text/plain; charset=euc-jp\r\n", "\xa4\xa2\xa4\xa4", u"\u3042\u3044"},
        {"shift_jis", "Content-Type: text/plain; charset=Shift_JIS\r\n", "\x82\xa0", u"\u3042"},
        {"iso-2022-jp", "Content-Type: text/plain; charset=ISO-2022-JP\r\n", "\x1b$B$\"\x1b(B!", u"\u3042!"},
        {"base64 shift_jis",
         "Content-Type: text/plain; charset=shift_jis\r\nContent-Transfer-Encoding: base64\r\n",
         "gqA=", u"\u3042"},
        {"utf-8 into shift_jis", "Content-Type: text/plain; charset=utf-8\r\n", "\xe3\x81\x82", u"\u3042"},
        {"half-width katakana", "Content-Type: text/plain; charset=shift_jis\r\n", "\xb1", u"\uff71"},
        {"broken pair", "Content-Type: text/plain; charset=shift_jis\r\n", "a\x82", u"a-"},
    };
    for (const BodyCase& c : cases)
        EXPECT_EQ(Render(MimePartValue("", c.headers, c.body)), c.text) << c.name;
}

// MimeNormaliseCharset refuses euc-jp in this mode, so the text has to come by the general
// conversion. A4 A2 read as Latin-1 would give two characters instead of one.
TEST_F(OtherMode, JapaneseCharsetsAreConvertedOutsideJapaneseMode) {
    EXPECT_EQ(Render(MimePartValue("", "Content-Type: text/plain; charset=euc-jp\r\n", "\xa4\xa2")),
              u"\u3042");
}

TEST_F(JapaneseMode, HeaderTextReadsShiftJisAndEucJp) {
    // Raw bytes carry no charset, so the mode decides: B1 is a half-width katakana here and would
    // be read as Latin-1 outside Japanese mode. Encoded words name their charset and are converted
    // from it, whether it is a Japanese one or koi8-r.
    const struct {
        const char* name;
        std::string text;
        std::u16string expected;
    } cases[] = {
        {"raw shift_jis", "\x82\xa0", u"\u3042"},
        // 0x8E reads as a Shift_JIS lead byte, not as the EUC-JP kana prefix.
        {"raw pair with a 0x8E lead", "\x8e\x40", u"\u5bdf"},
        {"raw half-width katakana", "\xb1", u"\uff71"},
        {"lead byte at the end", "a\x82", u"a-"},
        {"encoded shift_jis", "=?shift_jis?B?gqA=?=", u"\u3042"},
        {"encoded iso-2022-jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", u"\u3042"},
        {"encoded euc-jp", "=?euc-jp?Q?=A4=A2?=", u"\u3042"},
        {"encoded koi8-r", "=?koi8-r?Q?=F0=D2?=", u"\u041f\u0440"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(Rfc822Value(c.text)), c.expected) << c.name;
}
