// HTML as a browser decodes it: a signature of the text shown, of a script's or a style's decoded
// body, or of a UTF-16 document is found, though the bytes themselves never hold it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include "container_fixture.h"

using namespace enginetest;

namespace {

// Applies one printf format to each byte. For 'A', "&#x%X;" gives "&#x41;", "%%%02X" gives "%41"
// and "%%u%04X" gives "%u0041". The bytes are unsigned so that none reaches the format as a
// negative number.
std::string Escaped(const std::string& text, const char* format) {
    std::string out;
    for (unsigned char c : text) {
        char escape[16];
        std::snprintf(escape, sizeof escape, format, c);
        out += escape;
    }
    return out;
}

// Puts the byte order mark in front and widens each character with a zero byte: 'A' becomes 41 00
// with the little end first and 00 41 otherwise. That is correct for ASCII text, which is what the
// page holds.
std::string Utf16(const std::string& text, bool little) {
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    for (char c : text)
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

TEST_F(ContainerTest, ASignatureOfDecodedHtmlIsFound) {
    // The marker is cut after 10 characters, so a case can put markup between the halves or escape
    // each half in a different way.
    const std::string head = kArchived.substr(0, 10), tail = kArchived.substr(10);
    const std::string page = "<html><body><p>" + kArchived + "</p></body></html>";
    struct Case {
        const char* what;
        std::string html;
    };
    // The two CSS forms end differently: the short escape needs the space after it, or a following
    // hex digit would be read as part of it, while one of six digits is complete by itself.
    const Case cases[] = {
        {"split by a comment", "<html><body>" + head + "<!-- -->" + tail + "</body></html>"},
        {"split by tags",
         "<HTML><BODY>" + head + "<b></b><SPAN class=\"x\">" + tail + "</SPAN></BODY></HTML>"},
        {"hexadecimal references", "<html><body>" + Escaped(kArchived, "&#x%X;") + "</body></html>"},
        {"references split by a tag",
         "<html><body>" + Escaped(head, "&#%d;") + "<i></i>" + Escaped(tail, "&#%d;") + "</body></html>"},
        {"script, unescape()", "<html><head><script>document.write(unescape('" +
                                   Escaped(kArchived, "%%%02X") + "'));</script></head></html>"},
        {"script, %u escapes", "<html><head><SCRIPT type=\"text/javascript\">var s = unescape('" +
                                   Escaped(kArchived, "%%u%04X") + "');</SCRIPT></head></html>"},
        {"script, string escapes", "<html><head><script>var s = \"" + Escaped(head, "\\x%02x") +
                                       Escaped(tail, "\\u%04x") + "\";</script></head></html>"},
        {"style body, CSS escapes", "<html><head><style>p::after { content: '" + Escaped(head, "\\%x ") +
                                        Escaped(tail, "\\%06X") + "'; }</style></head></html>"},
        {"UTF-16, little end first", Utf16(page, true)},
        {"UTF-16, big end first", Utf16(page, false)},
    };
    for (const Case& c : cases) {
        // Makes sure that the marker is not in the raw bytes, since otherwise a plain search would
        // find it and the case would prove nothing about decoding.
        ASSERT_EQ(c.html.find(kArchived), std::string::npos) << c.what;
        Scan scan = ScanBytes(c.html, "C:\\obj.htm");
        // Exactly one finding is expected, under the name of the document itself and not under the
        // path of an inner member.
        EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", "C:\\obj.htm"}})) << c.what;
        EXPECT_TRUE(scan.notScanned.empty()) << c.what;
    }
}

} // namespace
