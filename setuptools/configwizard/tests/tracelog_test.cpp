// The trace log: levels against masks, the record prefix, banners, dumps, blocks and bounded expansion.
#include "setuptools/configwizard/CTraceLog.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Tests CTraceLog through the file it writes. Each test points a log at a file in a temporary
// directory, writes records, and reads them back with Lines, which splits at CR LF; Body then cuts
// off the fixed prefix so that only the text is compared. The level table and the mask decide
// whether a record is written at all. Source name, line and indent are state of the log object
// that goes into the records after them, while LogAt takes the source and line with the call.
std::vector<std::string> Lines(const std::string& path) {
    std::string text = testsupport::ReadWholeFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    // An unfinished last line leaves start short of the end: for "ab", CR LF, "cd" it stops at 4
    // of 6 bytes.
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

// What follows the fixed prefix (marker, 15-column name, "[nnnn]", "mm/dd hh:mm:ss ").
std::string Body(const std::string& line) {
    // The prefix is 38 bytes: 2 for the marker, 15 for the name, 6 for the line number and 15 for
    // the time stamp. This holds only for names of up to 15 characters, as longer ones push the
    // text to the right. A line shorter than the prefix gives an empty body.
    return line.size() >= 2 + 15 + 6 + 15 ? line.substr(2 + 15 + 6 + 15) : "";
}

struct LevelCase {
    const char* build;
    CTraceLevels levels;
    uint32_t mask;
    std::string expectedMarkers; // the markers written for enter..critical, in that order
};

class TraceLogLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(TraceLogLevels, WritesOnlyLevelsSharingABitWithTheMask) {
    const LevelCase& c = GetParam();
    testsupport::TempDir dir;
    CTraceLog log(c.levels);
    log.m_strFilePath = dir / "t.log";
    log.m_dwLevelMask = c.mask;
    const CTraceLevels& l = c.levels;
    // Goes through the levels in the order of the expected markers, so a missing letter shows
    // which level was dropped. Mask 60 lacks the two lowest bits of 63, and with them the enter
    // and leave records.
    for (int32_t level : {l.enter, l.leave, l.function, l.debug, l.info, l.warning, l.error, l.critical}) {
        log.LogString("x", level);
    }
    std::string markers;
    for (const std::string& line : Lines(log.m_strFilePath)) {
        markers += line.substr(0, 1);
    }
    EXPECT_EQ(markers, c.expectedMarkers);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, TraceLogLevels,
    ::testing::Values(LevelCase{"wizard", kWizardTraceLevels, 60, "FDIWE!"},
                      LevelCase{"wizard", kWizardTraceLevels, 63, "><FDIWE!"},
                      // The wizard's information, warning and error levels carry the debug bit.
                      LevelCase{"wizard", kWizardTraceLevels, 16, "DIWE"},
                      LevelCase{"exportimport", kExportImportTraceLevels, 448, "WE!"},
                      LevelCase{"exportimport", kExportImportTraceLevels, 0xFFFFFFFF, "><FDIWE!"}),
    [](const auto& info) {
        // Test names must be unique within the suite, and several rows share a build name, so the
        // mask is added.
        return std::string(info.param.build) + "Mask" + std::to_string(info.param.mask);
    });

TEST(TraceLog, DroppedRecordDoesNotCreateTheFile) {
    testsupport::TempDir dir;
    CTraceLog log(kExportImportTraceLevels);
    log.m_strFilePath = dir / "t.log";
    // 448 is 256 + 128 + 64 and shares no bit with the levels 4 and 32 used below. The file may
    // appear only with the first record that passes the mask.
    log.m_dwLevelMask = 448;
    log.LogString("x", 4);
    log.logParam(32, "%d", 1);
    EXPECT_FALSE(std::filesystem::exists(log.m_strFilePath));
}

TEST(TraceLog, PrefixShowsNameAfterLastBackslashAndFourDigitLine) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    // Short names are padded on the left to 15 columns, while longer ones are written whole. The
    // prefix length therefore varies, and the loop below measures from the shown text instead of
    // using Body.
    const std::pair<std::string, std::string> cases[] = {
        {".\\Source\\VH_EI_Export", "   VH_EI_Export[0007]"},
        {"short", "          short[0007]"},
        {"a_name_longer_than_fifteen", "a_name_longer_than_fifteen[0007]"},
    };
    for (const auto& [source, shown] : cases) {
        log.m_strSourceName = source;
        log.m_nSourceLine = 7;
        log.LogString("text", 99);
    }
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp("\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d text");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& shown = cases[i].second;
        EXPECT_EQ(lines[i].substr(0, 2), "  ") << "a level not in the table has a blank marker";
        EXPECT_EQ(lines[i].substr(2, shown.size()), shown);
        EXPECT_TRUE(std::regex_match(lines[i].substr(2 + shown.size()), stamp)) << lines[i];
    }
}

TEST(TraceLog, BannersAre132CharactersAndRunsAreSeparatedByOneEmptyLine) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    for (int run = 0; run < 2; ++run) {
        log.Open(false);
        // A second Open or Close in a row writes nothing, so each run gives four lines: begin
        // banner, record, end banner and empty line.
        log.Open(false);
        log.LogString("r", 4);
        log.Close();
        log.Close();
    }
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    ASSERT_EQ(lines.size(), 8u);
    const std::regex begin(
        "-{46} Log begins on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} -{46}");
    // The end banner has 47 dashes on each side against 46 at the beginning, because its wording
    // is two characters shorter; both come to 132.
    const std::regex end(
        "-{47} Log ends on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} -{47}");
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(lines[4 * run].size(), 132u);
        EXPECT_TRUE(std::regex_match(lines[4 * run], begin)) << lines[4 * run];
        EXPECT_EQ(Body(lines[4 * run + 1]), "r");
        EXPECT_EQ(lines[4 * run + 2].size(), 132u);
        EXPECT_TRUE(std::regex_match(lines[4 * run + 2], end)) << lines[4 * run + 2];
        EXPECT_EQ(lines[4 * run + 3], "");
    }
}

TEST(TraceLog, HexDumpOf45BytesGivesThreeRows) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    std::string data;
    for (int i = 0; i < 45; ++i) {
        data += static_cast<char>('A' + i % 26);
    }
    // These three bytes test the text column: 7F is written as it is, while 80 and 1F become dots.
    data[1] = 0x7F;
    data[2] = static_cast<char>(0x80);
    data[3] = 0x1F;
    log.HexDump(data.data(), static_cast<uint32_t>(data.size()), 4);
    // A null pointer writes no row even with a length of 3, so the count below stays at three.
    log.HexDump(nullptr, 3, 4);
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    // A row holds 20 bytes, so 45 bytes fill two rows and leave 5 for the third, which is padded
    // with "--" and dots to full width.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Body(lines[0]), "41 7F 80 1F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 "
                              "A\x7F..EFGHIJKLMNOPQRST");
    EXPECT_EQ(Body(lines[2]), "4F 50 51 52 53 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- "
                              "OPQRS...............");
}

TEST(TraceLog, BlocksIndentWithBarsAtEveryStep) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    log.BlockEnd("under", 4); // at 0 it stays at 0
    log.BlockBegin("outer", 4);
    log.BlockBegin("inner", 4);
    log.LogString("deep", 4);
    log.BlockEnd("inner", 4);
    log.BlockEnd("outer", 4);
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    std::vector<std::string> bodies;
    for (const std::string& line : lines) {
        bodies.push_back(Body(line));
    }
    // A block's first and last lines stand at the same depth: BlockBegin indents only after
    // writing its line, and BlockEnd steps back before writing. Only the records between them get
    // the extra bar.
    EXPECT_EQ(bodies, (std::vector<std::string>{"+-  under", "+-  outer", "|   +-  inner", "|   |   deep",
                                                "|   +-  inner", "+-  outer"}));
    EXPECT_EQ(log.m_nIndent, 0);
}

TEST(TraceLog, FormatOf201CharactersIsRefusedAnd200Expanded) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    // The limit applies to the format itself, not to its expansion: 198 letters plus "%d" make
    // 200, and one more letter makes 201. A refused format leaves a warning record in its place.
    std::string format200 = std::string(198, 'a') + "%d";
    std::string format201 = std::string(199, 'a') + "%d";
    log.logParam(4, format200.c_str(), 5);
    log.logParam(4, format201.c_str(), 5);
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Body(lines[0]), std::string(198, 'a') + "5");
    EXPECT_EQ(Body(lines[1]), "WARNING: logParam() text length exceeds buffer size could not output text");
}

TEST(TraceLog, LongExpansionIsCutAtACharacterBoundary) {
    testsupport::TempDir dir;
    CTraceLog log;
    log.m_strFilePath = dir / "t.log";
    std::string text;
    while (text.size() < 3000) {
        text += "\xC3\xA9"; // two bytes each, so the cut at 1223 bytes falls inside one
    }
    log.logParam(4, "%s", text.c_str());
    std::string body = Body(Lines(log.m_strFilePath).at(0));
    // 1223 bytes would hold 611 whole characters and half of the next, so the cut moves back to
    // 1222.
    EXPECT_EQ(body.size(), 1222u);
    EXPECT_TRUE(body == text.substr(0, 1222));
}

TEST(TraceLog, TwoThreadsWritingAtOnceGiveWholeLines) {
    testsupport::TempDir dir;
    CTraceLog log(kExportImportTraceLevels);
    log.m_strFilePath = dir / "t.log";
    auto writer = [&log](const char* source, char fill) {
        std::string text(300, fill);
        for (int i = 0; i < 200; ++i) {
            // Source and line travel with the call, so neither thread can overwrite the other's
            // between setting and writing them.
            log.LogAt(source, i, 64, "%s", text.c_str());
        }
    };
    std::thread a(writer, "alpha", 'a'), b(writer, "beta", 'b');
    a.join();
    b.join();
    std::vector<std::string> lines = Lines(log.m_strFilePath);
    // Two writers with 200 records each; a lost or split record would change the count.
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) {
        std::string body = Body(line);
        ASSERT_EQ(body.size(), 300u) << line;
        char fill = body[0];
        EXPECT_EQ(body, std::string(300, fill));
        // Name and fill letter must come from the same call, which shows that prefix and text of
        // two records never mix.
        EXPECT_EQ(line.substr(2, 15), fill == 'a' ? "          alpha" : "           beta");
    }
}

} // namespace
