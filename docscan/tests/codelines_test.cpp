// The lines of formulas and LotusScript as the banned-code checks see them: comments and strings
// blanked, entries found without regard to case and once per line, and the lines around a hit.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "docscan/CVH_NS_CodeLines.h"

namespace {

using Language = CVH_NS_CodeLines::Language;
constexpr Language kFormula = CVH_NS_CodeLines::VH_CODE_FORMULA;
constexpr Language kScript = CVH_NS_CodeLines::VH_CODE_LOTUSSCRIPT;

// The hits as "line:entry" (1-based lines).
std::vector<std::string> Hits(Language language, const std::string& code,
                              const std::vector<std::string>& entries) {
    CVH_NS_CodeLines lines(language, code.data(), code.size());
    std::vector<std::string> out;
    for (const auto& hit : lines.Find(entries))
        out.push_back(std::to_string(hit.uLine + 1) + ":" + hit.strEntry);
    return out;
}

TEST(CodeLinesTest, CommentsAndStringsNeverHitAndEntriesAreFoundOncePerLine) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        Language language;
        std::string code;
        V entries;
        V expected;
    } cases[] = {
        {"a formula REM line", kFormula, "REM \"kill\"; @kill\n  rem kill\n@Kill", {"kill"}, {"3:kill"}},
        {"remark := 1 is a comment", kFormula, "remark := 1", {"remark"}, {}},
        {"an entry only in a formula string",
         kFormula,
         "@Prompt([Ok]; \"Kill\"; \"x\") + kill",
         {"kill"},
         {"1:kill"}},
        {"a formula quote without its closer", kFormula, "x := \"kill", {"kill"}, {}},
        {"FIELD matches every case, named in lower case",
         kFormula,
         "field\nField\nFIELD",
         {"FIELD"},
         {"1:field", "2:field", "3:field"}},
        {"Kill and kill give one hit a line",
         kScript,
         "Kill x\nkill y",
         {"Kill", "kill"},
         {"1:kill", "2:kill"}},
        {"two entries on one line", kScript, "Shell(Kill)", {"kill", "shell"}, {"1:kill", "1:shell"}},
        {"an empty entry is in every line", kScript, "a\n\n\nb", {""}, {"1:", "2:"}},
        {"an apostrophe line", kScript, "  ' Kill x\nx = 1 ' Kill", {"kill"}, {"2:kill"}},
        {"a script REM line", kScript, "Rem Kill\n  REM kill\nKill", {"kill"}, {"3:kill"}},
        {"script strings of three kinds",
         kScript,
         "a = \"kill\" & |kill| & {kill} & kill",
         {"kill"},
         {"1:kill"}},
        {"a |string| across lines",
         kScript,
         "x = |abc kill\ndef kill| + kill",
         {"abc", "def", "kill"},
         {"2:kill"}},
        {"a {string} closed by }", kScript, "x = {a|kill\n}kill", {"kill"}, {"2:kill"}},
        {"a %rem block", kScript, "kill\n%REM\nkill\n%END REM\nkill", {"kill"}, {"1:kill", "5:kill"}},
        {"empty lines are not counted", kFormula, "a\n\n\n\nkill", {"kill"}, {"2:kill"}},
        {"a carriage return becomes a blank", kFormula, "kill\r\nx", {"kill\r", "kill "}, {"1:kill "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hits(c.language, c.code, c.entries), c.expected) << c.what;
}

TEST(CodeLinesTest, TheSourceRecordHoldsUpToTwoLinesAroundTheHit) {
    struct Case {
        std::string code;
        size_t hit; // 0-based
        DWORD first;
        std::vector<std::string> lines;
    } cases[] = {
        {"only", 0, 1, {"only"}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", 6, 5, {"5", "6", "7", "8", "9"}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", 0, 1, {"1", "2", "3"}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", 8, 7, {"7", "8", "9"}},
    };
    for (const Case& c : cases) {
        CVH_NS_CodeLines lines(kScript, c.code.data(), c.code.size());
        std::vector<BYTE> record = lines.SourceRecord(c.hit);
        ASSERT_GE(record.size(), 12u);
        DWORD head[3];
        std::memcpy(head, record.data(), sizeof head);
        EXPECT_EQ(head[0], c.lines.size());
        EXPECT_EQ(head[1], c.first);
        EXPECT_EQ(head[2], c.hit + 1);
        std::string text(record.begin() + 12, record.end());
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + std::string(1, '\0');
        EXPECT_EQ(text, expected);
    }
}

} // namespace
