// The pure rules of a note's scan: the extension patterns, the valid extension, whom an encrypted
// mail's signer entry trusts, and how the findings combine into the decision.
#include <gtest/gtest.h>

#include "docscan/CVH_NS_ScanSession.h"

namespace {

TEST(WildCardMatchTable, PatternsAgainstNames) {
    struct Row {
        const char* pattern;
        const char* name;
        int match;
    };
    const Row rows[] = {
        {"*", "exe", 1},           {"*", "a", 1},      {"*", "", 0},       {"", "exe", 0},
        {"exe", "EXE", 1},         {"exe", "exe1", 0}, {"ex?", "exe", 1},  {"ex?", "EXE", 1},
        {"ex?", "ex", 0},          {"??", "js", 1},    {"??", "htm", 0},   {"*??", "htm", 1},
        {"*??", "js", 1},          {"*??", "c", 0},    {"?a", "aa", 0},    {"?a", "ba", 1},
        {"*a", "aba", 1},          {"d*c", "doc", 1},  {"d*c", "docx", 0}, {"a*b*c*d*e*f", "abcdef", 0},
        {"a*b*c*d*e", "abcde", 1}, {"do*", "doc", 1},  {"do*", "do", 1},   {"*oc", "doc", 1},
        {"x*", "doc", 0},          {"473", "473", 1},  {"ole", "ole", 1},  {"*.*", "doc", 0},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed text
    // tells which row it was.
    for (const Row& row : rows)
        EXPECT_EQ(WildCardMatch(CVH_UT_String(row.pattern), CVH_UT_String(row.name)), row.match)
            << row.pattern << " / " << row.name;
}

// An extension that is empty or holds a character such as "~" is replaced by "ole"; digits are
// accepted, as in "mp3". Wrapping the results in std::string makes the comparison one of
// characters, not of pointers.
TEST(WildCardMatchTable, ValidExtensions) {
    EXPECT_EQ(std::string(ReturnValidExtension(CVH_UT_String("doc")).GetNative()), "doc");
    EXPECT_EQ(std::string(ReturnValidExtension(CVH_UT_String("d~c")).GetNative()), "ole");
    EXPECT_EQ(std::string(ReturnValidExtension(CVH_UT_String("")).GetNative()), "ole");
    EXPECT_EQ(std::string(ReturnValidExtension(CVH_UT_String("mp3")).GetNative()), "mp3");
}

TEST(TrustEntryTable, EntriesAgainstSigners) {
    struct Row {
        const char* entry;
        const char* signer;
        BOOL trusted;
    };
    const Row rows[] = {
        {"*/Org1", "Jane Doe/Org1", TRUE},
        {"*/org1", "JANE DOE/ORG1", TRUE},
        {"*/Org1", "Org1", FALSE},
        {"*/Org1", "/Org1", TRUE},
        {"*/Org1", "Jane Doe/Org2", FALSE},
        {"Jane Doe/Org1", "jane doe/org1", TRUE},
        {"Jane Doe/Org1", "John Doe/Org1", FALSE},
        {"Org1", "Jane Doe/Org1", FALSE},
        {"", "Jane Doe/Org1", FALSE},
        {"*/Org1", "", FALSE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TrustEntryMatches(CVH_UT_String(row.entry), CVH_UT_String(row.signer)), row.trusted)
            << row.entry << " / " << row.signer;
}

TEST(CombineFindingsTable, FindingsGiveTheDecision) {
    // uncleaned, attachments, scripts, formulas, content passed, blocked, macros all deleted; log only.
    struct Row {
        // The braces fill these fields by position, so a field added or moved here shifts the
        // meaning of each row. The four middle values report trouble when FALSE, the first and the
        // last two when TRUE.
        CVH_NS_NoteFindings findings;
        BOOL logOnly;
        CVH_NS_NoteDecision decision;
    };
    // Log only suppresses the uncleaned finding and the deleted macros, but a failed script check
    // still gives the action. Deleted macros lead to their own decision only when nothing else
    // asks for action: the last row has them together with failed attachments and expects
    // VH_DECIDE_ACTION.
    const Row rows[] = {
        {{FALSE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE}, FALSE, VH_DECIDE_NO_ACTION},
        {{TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, FALSE}, FALSE, VH_DECIDE_ACTION},
        {{TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE}, TRUE, VH_DECIDE_NO_ACTION},
        {{FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, FALSE}, TRUE, VH_DECIDE_ACTION},
        {{FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE}, FALSE, VH_DECIDE_ACTION},
        {{FALSE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE}, FALSE, VH_DECIDE_ACTION},
        {{FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE}, FALSE, VH_DECIDE_ACTION},
        {{FALSE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE}, FALSE, VH_DECIDE_CLEANED_MACROS},
        {{FALSE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE}, TRUE, VH_DECIDE_NO_ACTION},
        {{FALSE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE}, FALSE, VH_DECIDE_ACTION},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        EXPECT_EQ(CombineFindings(rows[i].findings, rows[i].logOnly), rows[i].decision) << "row " << i;
}

} // namespace
