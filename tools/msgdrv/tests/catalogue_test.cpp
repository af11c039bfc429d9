// The catalogue parser: what a good catalogue yields, and a clear error with the line for bad ones.
#include <gtest/gtest.h>

#include <sstream>
#include "tools/msgdrv/msgdrv_catalogue.h"

using msgdrv::CatalogueError;
using msgdrv::Message;
using msgdrv::ParseCatalogue;
using msgdrv::Section;

namespace {

// The stream name is fixed as "cat.txt", because the error tests below look for that name at the
// head of the message. A CatalogueError passes through to the caller.
std::vector<Message> Parse(const std::string& text) {
    std::istringstream in(text);
    return ParseCatalogue(in, "cat.txt");
}

} // namespace

TEST(Catalogue, ReadsFieldsCommentsAndEscapes) {
    auto messages = Parse("# heading\n"
                          "\n"
                          "   # indented comment\n"
                          "3300 | common | Unable to allocate memory\r\n"
                          "0x3765|config manager|Text with | and # inside\n"
                          "3766 | e-mail alert | \\sleading and trailing\\s \n"
                          "3767 | reporter | tab\\there\\nline\\\\back\\x01\n"
                          "3768 | on-access |\n"
                          "8001 | extra | Zürich\n");
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].number, 0x3300);
    EXPECT_EQ(messages[0].section, Section::Common);
    EXPECT_EQ(messages[0].text, "Unable to allocate memory");
    EXPECT_EQ(messages[0].line, 4);
    EXPECT_EQ(messages[1].section, Section::ConfigManager);
    // Just the first two bars separate fields. A later bar or a # inside the text is part of the
    // text.
    EXPECT_EQ(messages[1].text, "Text with | and # inside");
    EXPECT_EQ(messages[2].section, Section::EmailAlert);
    // Each \s becomes a space that survives trimming, while the plain blanks around the field are
    // dropped.
    EXPECT_EQ(messages[2].text, " leading and trailing ");
    // In the catalogue these are escapes spelled out with backslashes; here they are the real tab,
    // line feed, backslash and byte 1.
    EXPECT_EQ(messages[3].text, "tab\there\nline\\back\x01");
    // An empty text is a message of its own and no error, as long as both bars are there.
    EXPECT_EQ(messages[4].text, "");
    EXPECT_EQ(messages[5].section, Section::Extra);
    EXPECT_EQ(messages[5].text, "Zürich");
}

// A number has to be unique within its part only. The Duplicate case below repeats a number inside
// one part and fails.
TEST(Catalogue, TheSameNumberInTwoPartsIsTwoMessages) {
    auto messages = Parse("3765 | on-access | A\n3765 | on-demand | B\n");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].section, Section::OnDemand);
}

TEST(Catalogue, AcceptsTheLongestText) {
    // 254 bytes is the upper limit; the TooLong case below adds one more byte and is refused.
    auto messages = Parse("3300 | common | " + std::string(254, 'x') + "\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.size(), 254u);
}

TEST(Catalogue, NamesBelongToTheMessageBelowOrToTheirOwnNumber) {
    std::istringstream in("#= VHERR_A VHERR_B\n"
                          "#= VHMSG_C\n"
                          "3303 | common | Unable to allocate memory\n"
                          "# a comment\n"
                          "#= 3302: VHERR_D\n"
                          "#= VHMSG_E\n"
                          "3765 | reporter | Talvex Reporter:\n");
    msgdrv::Catalogue catalogue = msgdrv::ReadCatalogue(in, "cat.txt");
    ASSERT_EQ(catalogue.messages.size(), 2u);
    // The loop below indexes codes by the position in want, so the test has to stop here when the
    // count differs.
    ASSERT_EQ(catalogue.codes.size(), 5u);
    struct Want {
        const char* name;
        uint16_t number;
        const char* text;
        int line;
    };
    // The names are expected in the order of the catalogue, each with the line it was written on
    // rather than the line of its message. VHERR_D has the number 3302, for which this catalogue
    // holds no message, and its text is empty.
    const Want want[] = {{"VHERR_A", 0x3303, "Unable to allocate memory", 1},
                         {"VHERR_B", 0x3303, "Unable to allocate memory", 1},
                         {"VHMSG_C", 0x3303, "Unable to allocate memory", 1},
                         {"VHERR_D", 0x3302, "", 5},
                         {"VHMSG_E", 0x3765, "Talvex Reporter:", 6}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(catalogue.codes[i].name, want[i].name);
        EXPECT_EQ(catalogue.codes[i].number, want[i].number) << want[i].name;
        EXPECT_EQ(catalogue.codes[i].text, want[i].text) << want[i].name;
        EXPECT_EQ(catalogue.codes[i].line, want[i].line) << want[i].name;
    }
}

// One faulty catalogue and the error it must raise. The name becomes the end of the test's name,
// so it must be unique and made of letters and digits. The line is where the parser reports the
// fault, and says is a fragment of its message.
struct BadLine {
    const char* name;
    std::string text;
    int line;
    const char* says;
};

class CatalogueErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(CatalogueErrors, NamesTheLineAndTheFault) {
    const BadLine& bad = GetParam();
    try {
        // The result is dropped, since the call is expected to throw. If it returns, FAIL reports
        // the case by name; an exception of another type is not caught here and fails the test as
        // well.
        Parse(bad.text);
        FAIL() << "no error for " << bad.name;
    } catch (const CatalogueError& e) {
        EXPECT_EQ(e.Line(), bad.line);
        std::string what = e.what();
        // The colon after the number makes the match exact: "cat.txt:1:" is not found in a message
        // that begins with "cat.txt:12:".
        EXPECT_NE(what.find("cat.txt:" + std::to_string(bad.line) + ":"), std::string::npos) << what;
        EXPECT_NE(what.find(bad.says), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CatalogueErrors,
    ::testing::Values(
        BadLine{"NoSeparators", "# c\n3300 common text\n", 2, "expected"},
        BadLine{"OneSeparator", "3300 | common text\n", 1, "expected"},
        BadLine{"NotHex", "33G0 | common | x\n", 1, "bad message number '33G0'"},
        BadLine{"TooManyDigits", "133000 | common | x\n", 1, "bad message number"},
        BadLine{"EmptyNumber", " | common | x\n", 1, "bad message number"},
        BadLine{"UnknownPart", "3765 | on access | x\n", 1, "unknown program part 'on access'"},
        BadLine{"CommonOutOfRange", "3765 | common | x\n", 1, "outside the numbers of part common"},
        BadLine{"ProgramOutOfRange", "3300 | reporter | x\n", 1, "outside the numbers of part reporter"},
        BadLine{"ExtraOutOfRange", "7FFF | extra | x\n", 1, "outside the numbers of part extra"},
        BadLine{"Duplicate", "3300 | common | a\n\n0x3300 | common | b\n", 3, "already given on line 1"},
        BadLine{"UnknownEscape", "3300 | common | a\\qb\n", 1, "unknown escape \\q"},
        BadLine{"TrailingBackslash", "3300 | common | a\\\n", 1, "backslash ends the text"},
        BadLine{"ShortHexEscape", "3300 | common | a\\x4\n", 1, "two hexadecimal digits"},
        BadLine{"NulByte", "3300 | common | a\\x00b\n", 1, "0 byte"},
        BadLine{"EscapedBadUtf8", "3300 | common | a\\xFFb\n", 1, "invalid UTF-8"},
        BadLine{"Latin1Text", "3300 | common | Z\xfcrich\n", 1, "not valid UTF-8"},
        BadLine{"TruncatedUtf8", "3300 | common | ab\xc3\n", 1, "not valid UTF-8"},
        BadLine{"TooLong", "3300 | common | " + std::string(255, 'x') + "\n", 1, "255 bytes, at most 254"},
        BadLine{"NameTwice", "#= VHERR_A\n3300 | common | a\n#= 3302: VHERR_A\n", 3,
                "the name VHERR_A is already given on line 1"},
        BadLine{"NamesAboveABlankLine", "#= VHERR_A\n\n3300 | common | a\n", 2, "directly above"},
        BadLine{"NamesAboveAComment", "#= VHERR_A\n# c\n3300 | common | a\n", 2, "directly above"},
        BadLine{"NamesAtTheEnd", "3300 | common | a\n#= VHERR_A\n", 3, "directly above"},
        BadLine{"NumberedNamesInBetween", "#= VHERR_A\n#= 3302: VHERR_B\n3300 | common | a\n", 2,
                "directly above"},
        BadLine{"LowerCaseName", "#= VHERR_a\n3300 | common | a\n", 1, "bad name 'VHERR_a'"},
        BadLine{"ForeignName", "#= ERR_A\n3300 | common | a\n", 1, "bad name 'ERR_A'"},
        BadLine{"PrefixAlone", "#= VHMSG_\n3300 | common | a\n", 1, "bad name 'VHMSG_'"},
        BadLine{"NoName", "#= 3302:\n", 1, "gives no name"},
        BadLine{"BadNamedNumber", "#= 33G2: VHERR_A\n", 1, "bad number '33G2'"},
        BadLine{"TooLongAfterEscapes", "3300 | common | " + std::string(253, 'x') + "\\t\\t\n", 1,
                "255 bytes"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });
