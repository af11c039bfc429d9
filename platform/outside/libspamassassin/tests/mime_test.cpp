// Mail taken apart: decoders, headers, MIME structure, HTML text and links, and the bounds on bad input.
#include "decode.h"
#include "htmltext.h"
#include "mailmessage.h"
#include "ruleparser.h"
#include "scorer.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace spamengine;

namespace {

// The decoder is a function pointer, so one table can cover all three. Input and expected text are
// C strings and cannot contain a zero byte.
struct DecodeCase {
    const char* label;
    std::string (*decode)(std::string_view);
    const char* input;
    const char* expected;
};

// Fixes the output limit at 1 MiB, far above any table entry, and gives the decoder the
// one-argument form the table needs. The limits have a test of their own.
std::string qp(std::string_view s) {
    return decodeQuotedPrintable(s, 1 << 20);
}
std::string b64(std::string_view s) {
    return decodeBase64(s, 1 << 20);
}
std::string words(std::string_view s) {
    return decodeEncodedWords(s);
}

class SpamDecoding : public testing::TestWithParam<DecodeCase> {};

// Runs once for each table row, under the name built from the row's label.
TEST_P(SpamDecoding, GivesTheBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(c.decode(c.input), c.expected);
}

// Rows are independent. In "a=zz=" the invalid escape stays while the final equals sign goes, as a
// soft break at the end of input. Base64 stops at the first padding, so "SGk=SGk=" gives one "Hi".
// In the split character C3 and A9 come from different words, so the bytes have to be joined
// before the charset is converted. The charset "a" is unknown, and its text passes through
// unchanged.
const DecodeCase kDecodeCases[] = {
    {"qp escapes", qp, "a=3Db=C3=A9", "a=b\xC3\xA9"},
    {"qp soft break", qp, "long=\r\nline", "longline"},
    {"qp soft break with blanks", qp, "long= \t\nline", "longline"},
    {"qp lower-case hex", qp, "=c3=a9", "\xC3\xA9"},
    {"qp stray equals kept", qp, "a=zz=", "a=zz"},
    {"base64", b64, "SGVsbG8sIHdvcmxk", "Hello, world"},
    {"base64 with line breaks and junk", b64, "SGVs\r\nbG8*!sIHdv\ncmxk", "Hello, world"},
    {"base64 padding ends", b64, "SGk=SGk=", "Hi"},
    {"encoded word Q", words, "=?iso-8859-1?q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
    {"encoded word B", words, "=?UTF-8?B?SGVsbG8=?= world", "Hello world"},
    {"encoded word in KOI8-R", words,
     "=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"a character split between two words", words, "=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", "caf\xC3\xA9"},
    {"blanks between encoded words go", words, "=?a?Q?one?= \t =?a?Q?two?=", "onetwo"},
    {"blanks before plain text stay", words, "=?a?Q?one?=  two", "one  two"},
    {"not an encoded word", words, "=?broken?X?abc?= and =?x", "=?broken?X?abc?= and =?x"},
};

INSTANTIATE_TEST_SUITE_P(Mime, SpamDecoding, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             std::string n = info.param.label;
                             // Test names may hold only letters, digits and underscores: "qp soft
                             // break" becomes qp_soft_break. Labels therefore have to stay
                             // distinct after the replacement. The cast is needed because isalnum
                             // is undefined for negative char values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The text in another charset, made with the system's converter.
std::string Encoded(const std::string& utf8, const char* charset) {
    // The target charset comes first, the source second. An unsupported charset gives an empty
    // string, which the caller's ASSERT reports.
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Four output bytes for each input byte, plus 16 for escape sequences or a byte order mark.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* to = out.data();
    const size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
    // A call without input writes what is needed to return to the initial state. For ISO-2022-JP
    // that is the escape back to ASCII; without it the line end added later would be read as part
    // of a Japanese character.
    iconv(cd, nullptr, nullptr, &to, &outLeft);
    iconv_close(cd);
    // Checked after iconv_close, so a failed conversion does not leak the descriptor.
    if (rc == static_cast<size_t>(-1))
        return {};
    // outLeft is the unused room, so this cuts the string to what was written.
    out.resize(out.size() - outLeft);
    return out;
}

// Bodies in the charsets of other languages reach the body rules in UTF-8, as the reference engine
// gives them, while raw-body rules see the bytes as sent.
TEST(SpamCharsets, BodiesReachTheRulesInUtf8AndRawBodiesAsSent) {
    const struct {
        const char* charset;
        const char* text;
    } cases[] = {
        {"iso-2022-jp", "会議の資料を添付しました"},
        {"shift_jis", "見積書をお送りします"},
        {"euc-jp", "出張の予定を共有します"},
        {"gb2312", "附件是本周的项目进展报告"},
        {"gbk", "会议纪要已经整理好了"},
        {"big5", "年度報告的初稿已經完成"},
        {"euc-kr", "다음 주 회의 일정을 알려드립니다"},
        {"koi8-r", "Отчёт за квартал во вложении"},
        {"windows-1251", "Встреча переносится на четверг"},
        {"windows-1250", "Posílám podklady k úterní poradě"},
        {"iso-8859-2", "Przesyłam notatki ze spotkania"},
        {"iso-8859-7", "Σας στέλνω το πρόγραμμα"},
        {"windows-1254", "Toplantı notlarını ekte bulabilirsiniz"},
        {"utf-16", "Danke für die Rückmeldung"},
    };
    // The rules are parsed, then finalised, and only then handed to the profile that the scorer
    // uses. The single rule fires on any byte from 80 to FF.
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser(*rules).parseText("rawbody EIGHT_BITS /[\\x80-\\xff]/\nscore EIGHT_BITS 1\n", ".");
    rules->finalise();
    ScoringProfile profile(rules, {});
    for (const auto& c : cases) {
        const std::string bytes = Encoded(c.text, c.charset);
        ASSERT_FALSE(bytes.empty()) << c.charset;
        // The encoded form must not already contain the UTF-8 text, or finding it in the body
        // would not prove a conversion.
        ASSERT_EQ(bytes.find(c.text), std::string::npos) << c.charset;
        const std::string mail =
            std::string("Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=") + c.charset +
            "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + bytes + "\r\n";
        const MailMessage parsed = MailMessage::parse(mail);
        // Body rules work on this text, so the original UTF-8 has to be back in it.
        EXPECT_NE(parsed.bodyText().find(c.text), std::string::npos)
            << c.charset << ": " << parsed.bodyText();
        std::vector<std::string> fired;
        // fired holds indexes into the rule set, which are turned into names here.
        for (size_t i : Scorer(profile).scan(parsed).fired)
            fired.push_back(rules->rules()[i].name);
        // Raw bytes above 127 in all but the seven-bit ISO-2022-JP.
        const bool eightBit = std::string(c.charset) != "iso-2022-jp";
        EXPECT_EQ(fired, eightBit ? std::vector<std::string>{"EIGHT_BITS"} : std::vector<std::string>{})
            << c.charset;
    }
}

TEST(SpamDecoding, LimitsHoldTheOutput) {
    // The limit counts decoded bytes and may fall inside a group: five bytes are one full group of
    // three and two bytes of the next.
    EXPECT_EQ(decodeBase64("SGVsbG8sIHdvcmxk", 5), "Hello");
    EXPECT_EQ(decodeQuotedPrintable("abcdef", 3), "abc");
}

// The mbox line at the top is neither a header nor the start of the body, so three headers remain.
TEST(SpamMailHeaders, UnfoldedDecodedAndRepeated) {
    MailMessage m = MailMessage::parse("From mbox-line Mon Dec 21\n"
                                       "Received: one\r\n"
                                       "Subject: two\r\n\tlines =?utf-8?Q?=C3=A9?=\r\n"
                                       "Received: two\r\n"
                                       "\r\n"
                                       "Body\r\n");
    std::string v;
    ASSERT_TRUE(m.header("subject", false, v));
    // Unfolding removes the line break but keeps the tab that followed it.
    EXPECT_EQ(v, "two\tlines \xC3\xA9");
    ASSERT_TRUE(m.header("Subject", true, v));
    // The raw form keeps the fold, with a plain line feed, and leaves the encoded word undecoded.
    EXPECT_EQ(v, "two\n\tlines =?utf-8?Q?=C3=A9?=");
    ASSERT_TRUE(m.header("RECEIVED", false, v));
    // Repeated headers are joined in their order, one per line, and the name is matched regardless
    // of case.
    EXPECT_EQ(v, "one\ntwo");
    EXPECT_FALSE(m.header("X-None", false, v));
    EXPECT_EQ(m.headers().size(), 3u);
    // The decoded subject is the first line of the body text, so body rules see it too.
    EXPECT_EQ(m.bodyText(), "two\tlines \xC3\xA9\nBody\n");
}

TEST(SpamMailHeaders, ALineThatIsNoHeaderStartsTheBody) {
    // Header lines followed directly by MIME part text, without the empty line.
    MailMessage m = MailMessage::parse("Subject: s\r\n"
                                       "Content-Type: multipart/mixed; boundary=zz\r\n"
                                       "--zz\r\n"
                                       "Content-Type: text/plain\r\n\r\n"
                                       "inner text\r\n"
                                       "--zz--\r\n");
    // "--zz" has no colon, so it ends the headers after two. It is also the first boundary, so it
    // must not be swallowed, or the part behind it would be lost.
    EXPECT_EQ(m.headers().size(), 2u);
    EXPECT_EQ(m.bodyText(), "s\ninner text\n");
}

TEST(SpamAddresses, FirstAddressAndDisplayName) {
    // The comma inside the quotes does not end the first address.
    EXPECT_EQ(firstAddress("\"Doe, Jane\" <jane@x.example>, bob@y.example"), "jane@x.example");
    EXPECT_EQ(firstAddress("bob@y.example (Bob)"), "bob@y.example");
    // Without an address the whole text is returned, not an empty string.
    EXPECT_EQ(firstAddress("undisclosed-recipients:;"), "undisclosed-recipients:;");
    EXPECT_EQ(displayName("\"Doe, Jane\" <jane@x.example>"), "Doe, Jane");
    EXPECT_EQ(displayName("bob@y.example (Bob)"), "Bob");
    // A bare address has no display name, and the address is not used in its place.
    EXPECT_EQ(displayName("bob@y.example"), "");
}

// The outer multipart holds an alternative with plain and HTML text, a binary attachment and an
// attached mail. Transfer encodings differ between the parts, so each has to be decoded by its own
// headers.
TEST(SpamMimeStructure, NestedMultipartsAttachedMessageAndAttachments) {
    std::string mail = "Subject: nest\r\n"
                       "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                       "preamble is not text\r\n"
                       "--outer\r\n"
                       "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
                       "--inner\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n"
                       "cGxhaW4gcGFydA==\r\n"
                       "--inner\r\n"
                       "Content-Type: text/html\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                       "<p>html=20part <a href=3D\"http://link.example/a\">x</a></p>\r\n"
                       "--inner--\r\n"
                       "--outer\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n"
                       "YXR0YWNobWVudCB0ZXh0\r\n"
                       "--outer\r\n"
                       "Content-Type: message/rfc822\r\n\r\n"
                       "Subject: attached\r\n\r\n"
                       "attached body www.attached.example\r\n"
                       "--outer--\r\n"
                       "epilogue is not text\r\n";
    MailMessage m = MailMessage::parse(mail);
    // Both alternatives are included, and so is the attached mail's body, but not its subject. The
    // preamble, the epilogue and the decoded attachment stay out.
    EXPECT_EQ(m.bodyText(), "nest\nplain part\nhtml part x\nattached body www.attached.example\n");
    // Transfer encoding is undone here too, but the markup stays and the subject line is not
    // added.
    EXPECT_EQ(m.rawBody(), "plain part\n<p>html part <a href=\"http://link.example/a\">x</a></p>\n"
                           "attached body www.attached.example\n");
    EXPECT_EQ(m.uris(), (std::vector<std::string>{"http://link.example/a", "http://www.attached.example"}));
    EXPECT_FALSE(m.truncated());
}

// Without a closing boundary the last part runs to the end of the mail. That part has no headers
// and still counts as text.
TEST(SpamMimeStructure, MultipartCutShortKeepsItsLastPart) {
    MailMessage m = MailMessage::parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                       "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                                       "--b\r\n\r\nsecond, never closed\r\n");
    EXPECT_EQ(m.bodyText(), "first\nsecond, never closed\n");
}

// If the declared boundary never occurs, the body is kept as text, so rules still have something
// to match.
TEST(SpamMimeStructure, MultipartWithoutItsBoundaryIsShownAsText) {
    MailMessage m = MailMessage::parse("Content-Type: multipart/mixed; boundary=b\r\n\r\nno parts here\r\n");
    EXPECT_EQ(m.bodyText(), "no parts here\n");
}

TEST(SpamHtml, TextEntitiesScriptsAndLinks) {
    HtmlText h = renderHtml("<html><head><title>T</title><style>p{x:y}</style></head>"
                            "<body>A&nbsp;&lt;b&gt; &#65;&#x42; &eacute;<br>next<script>var s='<p>';</script>"
                            "<!-- hidden <p> --><a HREF='http://a.example/'>l</a><img src=x.png>"
                            "<td>c1<td>c2</body>",
                            1 << 20);
    // The no-break space becomes a blank, &lt; and the numeric entities become characters, and
    // &eacute; stays as written. Title and br start a new line and each td adds a blank. Style,
    // script and comment leave nothing behind, not even a gap, hence "nextl".
    EXPECT_EQ(h.text, "T\nA <b> AB &eacute;\nnextl c1 c2");
    // Attribute names match in any case and with or without quotes, and image sources count as
    // links.
    EXPECT_EQ(h.links, (std::vector<std::string>{"http://a.example/", "x.png"}));
}

TEST(SpamMailBounds, DeepNestingAndManyPartsStopCleanly) {
    std::string mail = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Each level's only part is a multipart with the next boundary: b0 contains b1, and so on to
    // b100, which holds the text. Parsing has to stop before it gets there and say so through
    // truncated().
    for (int i = 0; i < 100; ++i)
        mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i + 1) + "\r\n\r\n";
    mail += "--b100\r\n\r\ndeep text\r\n";
    MailMessage m = MailMessage::parse(mail);
    EXPECT_TRUE(m.truncated());
    EXPECT_EQ(m.bodyText().find("deep text"), std::string::npos);

    // The same flag for width instead of depth: 2000 small parts side by side at one level.
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 2000; ++i)
        many += "--b\r\n\r\npart\r\n";
    EXPECT_TRUE(MailMessage::parse(many).truncated());
}

TEST(SpamMailBounds, InputAndTextCaps) {
    MailLimits limits;
    // The input cap cuts the message itself, so full() is exactly 1000 bytes of the more than
    // 5000. The text cap applies to the body forms separately and leaves room for one byte more,
    // hence 101.
    limits.maxInput = 1000;
    limits.maxText = 100;
    std::string mail = "Subject: big\r\n\r\n" + std::string(5000, 'x');
    MailMessage m = MailMessage::parse(mail, limits);
    EXPECT_TRUE(m.truncated());
    EXPECT_EQ(m.full().size(), 1000u);
    EXPECT_LE(m.bodyText().size(), 101u);
    EXPECT_LE(m.rawBody().size(), 101u);
}

TEST(SpamMailBounds, UnclosedTagsAndEncodedWordStartsStayLinear) {
    // None of these tags is ever closed. Looking for the end of the input anew from each one would
    // take about 400000 x 400000 / 2, or 80 billion, steps. The "end" behind them must still reach
    // the text.
    std::string html = "Content-Type: text/html\r\n\r\n" + std::string(400000, '<') + "end";
    MailMessage m = MailMessage::parse(html);
    EXPECT_NE(m.bodyText().find("end"), std::string::npos);
    std::string words = "Subject: ";
    // The same for encoded words that start but never finish. All 100000 pieces of three
    // characters have to come back unchanged, 300000 in total.
    for (int i = 0; i < 100000; ++i)
        words += "=?x";
    MailMessage w = MailMessage::parse(words + "\r\n\r\nbody\r\n");
    std::string subject;
    ASSERT_TRUE(w.header("Subject", false, subject));
    EXPECT_EQ(subject.size(), 300000u);
}

TEST(SpamMailBounds, MalformedInputParsesWithoutHarm) {
    // Each entry breaks off or bends one construct: an open quote in the boundary, an unclosed tag
    // or script, character numbers out of range, bad padding. The last is built with an explicit
    // length because a C string would end at its first zero byte.
    const std::string inputs[] = {"",
                                  ":",
                                  "\r\n\r\n",
                                  "Content-Type: multipart/mixed; boundary=\"\r\n\r\n--\r\n",
                                  "Content-Type: text/html\r\n\r\n<a href=\"<<<<<<",
                                  "Content-Type: text/html\r\n\r\n<script>never closed",
                                  "Content-Type: text/html\r\n\r\n&#99999999; &#x; &",
                                  "Subject: =?x?B?====?= =?x?Q?=\r\n\r\n",
                                  std::string("X: a\0b\r\n\r\nbody\0tail", 20)};
    for (const std::string& in : inputs) {
        MailMessage m = MailMessage::parse(in);
        // Getting through each input is the main check; beyond that, the stored message must never
        // be longer than what was passed in.
        EXPECT_LE(m.full().size(), in.size());
    }
}

} // namespace
