// MIME entities read as the RFCs have them: field names, tokens and parameter names in any case,
// folded fields, comments, RFC 2231 parameters, and multipart bodies split at their delimiter lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "base/mime/CVH_UT_MimeEntity.h"

namespace {

TEST(MimeEntityFields, NamesInAnyCaseFoldedAndWithoutComments) {
    // The name is given in lower case and matched against field names in any case. Unfolding
    // removes the line break but keeps the blank or tab behind it, hence the tab in the folded
    // row. A name counts at the start of a line only, so neither "X-Content-Type" nor the text
    // inside the field "X" is a hit. A boundary line in front is passed over, which allows headers
    // that are still preceded by their delimiter.
    struct Case {
        const char* what;
        std::string headers;
        const char* name;
        bool found;
        std::string value;
    } cases[] = {
        {"exact", "Content-Type: text/plain\r\n", "content-type", true, "text/plain"},
        {"capitals", "CONTENT-TYPE: text/plain\r\n", "content-type", true, "text/plain"},
        {"blank before the colon", "Content-Type  : a/b\r\n", "content-type", true, "a/b"},
        {"folded", "Content-Type: multipart/mixed;\r\n\tboundary=x\r\n", "content-type", true,
         "multipart/mixed;\tboundary=x"},
        {"lf alone", "X: 1\nContent-Type: a/b\n", "content-type", true, "a/b"},
        {"comment", "Content-Transfer-Encoding: (enc) 7bit (not base64)\r\n", "content-transfer-encoding",
         true, "7bit"},
        {"first of two", "Content-Type: a/b\r\nContent-Type: c/d\r\n", "content-type", true, "a/b"},
        {"only at a line start", "X-Content-Type: a/b\r\nX: Content-Type: c/d\r\n", "content-type", false,
         ""},
        {"after a boundary line", "--b1\r\nContent-Type: a/b\r\n\r\n", "content-type", true, "a/b"},
        {"absent", "Subject: x\r\n", "content-type", false, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a value from the row before cannot satisfy this one.
        std::string value;
        EXPECT_EQ(MimeHeaderField(c.headers, c.name, &value) != FALSE, c.found) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

// Blanks around the slash are dropped and parameters are cut off, so callers can compare the
// result with a plain lower-case literal.
TEST(MimeEntityFields, MediaTypeInLowerCaseWithTheDefault) {
    EXPECT_EQ(MimeMediaType("Content-Type: Message/RFC822\r\n"), "message/rfc822");
    EXPECT_EQ(MimeMediaType("Content-Type: MULTIPART/Mixed ; boundary=x\r\n"), "multipart/mixed");
    EXPECT_EQ(MimeMediaType("Content-Type: text / html\r\n"), "text/html");
    EXPECT_EQ(MimeMediaType("Content-Disposition: attachment\r\n"), "text/plain") << "none";
    // A type without a slash, or with nothing before it, gives the same text/plain as a missing
    // field. The result alone does not tell a caller which of these it was.
    EXPECT_EQ(MimeMediaType("Content-Type: nonsense\r\n"), "text/plain") << "unreadable";
    EXPECT_EQ(MimeMediaType("Content-Type: /x\r\n"), "text/plain") << "unreadable";
}

TEST(MimeEntityFields, ParametersInAnyCaseQuotedAndAsRfc2231Has) {
    // The field is the value without its name, as MimeHeaderField returns it. In an extended value
    // the charset and language before the second apostrophe are dropped and the percent escapes
    // decoded. Sections are joined by number, and those marked with a star are decoded singly:
    // "a", ".exe" and the plain ".z" give "a.exe.z". Sections beat a plain value of the same name,
    // but only if section 0 is there. A cut escape such as "%4" stays as text, and an unclosed
    // quote runs to the end of the field.
    struct Case {
        const char* what;
        std::string field;
        const char* name;
        bool found;
        std::string value;
    } cases[] = {
        {"token", "attachment; filename=a.exe", "filename", true, "a.exe"},
        {"FILENAME=", "attachment; FILENAME=a.exe", "filename", true, "a.exe"},
        {"NAME= quoted", "application/x; NAME=\"a b.exe\"", "name", true, "a b.exe"},
        {"Name= mixed", "application/x; Name=a.exe", "name", true, "a.exe"},
        {"quoted with escapes and a semicolon", "x/y; name=\"a\\\"b;c\"; z=1", "name", true, "a\"b;c"},
        {"not a longer name", "x/y; filename=a.exe", "name", false, ""},
        {"boundary among others", "multipart/mixed; charset=x; Boundary=\"==b==\"", "boundary", true,
         "==b=="},
        {"extended", "attachment; filename*=utf-8''%E2%82%AC.exe", "filename", true, "\xE2\x82\xAC.exe"},
        {"extended with a language", "attachment; filename*=us-ascii'en'a%20b", "filename", true, "a b"},
        {"continuations", "attachment; filename*0=\"a.\"; filename*1=\"exe\"", "filename", true, "a.exe"},
        {"continuations in capitals", "attachment; FILENAME*0=a; FILENAME*1=.exe", "filename", true, "a.exe"},
        {"encoded continuations", "attachment; filename*0*=utf-8''%61; filename*1*=%2Eexe; filename*2=.z",
         "filename", true, "a.exe.z"},
        {"continuations win over the plain value", "x; name=plain; name*0=cont", "name", true, "cont"},
        {"continuations without section 0", "x; name=plain; name*1=cont", "name", true, "plain"},
        {"a cut percent escape is kept", "x; name*=''a%4", "name", true, "a%4"},
        {"no parameters", "text/plain", "name", false, ""},
        {"unclosed quote", "x; name=\"abc", "name", true, "abc"},
    };
    for (const Case& c : cases) {
        std::string value;
        // The result is a BOOL and the table holds bool, so it is compared with FALSE first.
        EXPECT_EQ(MimeParameter(c.field, c.name, &value) != FALSE, c.found) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(MimeEntityFields, TransferEncodingTokensInAnyCase) {
    // A missing field counts as identity, while a token that is present but not known gives
    // VH_MIME_UNKNOWN, so a caller can tell undecoded data from plain data. Tokens are compared
    // whole: "base-64" is not base64. The word in a file name or in a comment does not count
    // either.
    struct Case {
        std::string headers;
        VH_MIME_TRANSFER encoding;
    } cases[] = {
        {"", VH_MIME_IDENTITY},
        {"Content-Transfer-Encoding: 7bit\r\n", VH_MIME_IDENTITY},
        {"Content-Transfer-Encoding: 8BIT\r\n", VH_MIME_IDENTITY},
        {"Content-Transfer-Encoding: Binary\r\n", VH_MIME_IDENTITY},
        {"Content-Transfer-Encoding: base64\r\n", VH_MIME_BASE64},
        {"Content-Transfer-Encoding: BASE64\r\n", VH_MIME_BASE64},
        {"CONTENT-TRANSFER-ENCODING: Base64\r\n", VH_MIME_BASE64},
        {"Content-Transfer-Encoding: quoted-printable\r\n", VH_MIME_QUOTED_PRINTABLE},
        {"Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n", VH_MIME_QUOTED_PRINTABLE},
        {"content-transfer-encoding: Quoted-Printable\r\n", VH_MIME_QUOTED_PRINTABLE},
        {"Content-Transfer-Encoding: x-uuencode\r\n", VH_MIME_UNKNOWN},
        {"Content-Transfer-Encoding: base-64\r\n", VH_MIME_UNKNOWN},
        {"Content-Type: x/y; name=\"base64.txt\"\r\n", VH_MIME_IDENTITY},
        {"Content-Transfer-Encoding: 7bit (was base64)\r\n", VH_MIME_IDENTITY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MimeTransferEncodingOf(c.headers), c.encoding) << c.headers;
}

TEST(MimeEntitySplit, HeadersEndAtTheBlankLineOrTheFirstLineThatIsNoField) {
    // The blank line belongs to the headers, so headers and body put together are the input again
    // in these rows. A line without a colon, such as "begin 644 a.com", ends the headers too and
    // is itself the first line of the body. A folded line needs a field before it; at the very
    // start it is body text.
    struct Case {
        std::string text, headers, body;
    } cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2\r\n\r\n", "body\r\n"},
        {"A: 1\n folded\n\nbody", "A: 1\n folded\n\n", "body"},
        {"\r\nbody", "\r\n", "body"},
        {"A: 1\r\nbegin 644 a.com\r\n", "A: 1\r\n", "begin 644 a.com\r\n"},
        {"just text", "", "just text"},
        {" leading blank", "", " leading blank"},
        {"A: 1\r\n", "A: 1\r\n", ""},
    };
    for (const Case& c : cases) {
        // The result may refer to the text passed in, so that text is a member of the row and
        // lives as long as the entity is used.
        VH_MIME_ENTITY entity = MimeSplitEntity(c.text);
        EXPECT_EQ(entity.headers, c.headers) << c.text;
        EXPECT_EQ(entity.body, c.body) << c.text;
    }
}

TEST(MimeEntitySplit, MultipartBodiesSplitAtTheirDelimiterLines) {
    using Parts = std::vector<std::pair<std::string, std::string>>;
    // The line break before a delimiter belongs to the delimiter, so the first part is "one"
    // without CR LF. With no closing delimiter the last part runs to the end and keeps its break.
    // After the boundary only blanks or the closing "--" may follow, which is why "--b10" does not
    // split "b1". An inner multipart comes out whole and has to be split again with its own
    // boundary. An empty boundary is refused, although a line "--" would match it.
    struct Case {
        const char* what;
        std::string body;
        std::string boundary;
        bool found;
        Parts parts;
    } cases[] = {
        {"two parts, preamble and epilogue left out",
         "preamble\r\n--b1\r\nA: 1\r\n\r\none\r\n--b1\r\n\r\ntwo\r\n--b1--\r\nepilogue\r\n",
         "b1",
         true,
         {{"A: 1\r\n\r\n", "one"}, {"\r\n", "two"}}},
        {"lf alone and blanks after the delimiter",
         "--b1  \nA: 1\n\none\n--b1-- \n",
         "b1",
         true,
         {{"A: 1\n\n", "one"}}},
        {"no closing delimiter: the last part runs to the end",
         "--b1\r\n\r\nlast\r\n",
         "b1",
         true,
         {{"\r\n", "last\r\n"}}},
        {"a longer boundary is no delimiter",
         "--b1\r\n\r\nx\r\n--b10\r\ny\r\n--b1--",
         "b1",
         true,
         {{"\r\n", "x\r\n--b10\r\ny"}}},
        {"a delimiter inside a line is none",
         "--b1\r\n\r\nsee --b1\r\n--b1--",
         "b1",
         true,
         {{"\r\n", "see --b1"}}},
        {"an inner multipart stays whole",
         "--out\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n--in\r\n\r\nx\r\n--in--\r\n--out--",
         "out",
         true,
         {{"Content-Type: multipart/mixed; boundary=in\r\n\r\n", "--in\r\n\r\nx\r\n--in--"}}},
        {"boundary never found", "text\r\n--b2\r\n", "b1", false, {}},
        {"empty boundary", "--\r\n\r\nx\r\n", "", false, {}},
    };
    for (const Case& c : cases) {
        // Starts empty for each row. Where no delimiter is found, the expected list is empty too.
        std::vector<VH_MIME_ENTITY> parts;
        EXPECT_EQ(MimeSplitMultipart(c.body, c.boundary, &parts) != FALSE, c.found) << c.what;
        Parts got;
        // Copies the entities into pairs of plain strings, so that order, number and content are
        // checked by one comparison.
        for (const VH_MIME_ENTITY& part : parts)
            got.emplace_back(std::string(part.headers), std::string(part.body));
        EXPECT_EQ(got, c.parts) << c.what;
    }
}

} // namespace
