// The shipped rule set on the shipped sample mails; the distribution's rule files when they are installed.
#include "ruleparser.h"
#include "scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace spamengine;

namespace {

// The data comes from the source tree, whose path the build has to supply as TALVEX_SOURCE_DIR.
// The tests thus read the files as they stand there and not an installed copy.
const std::string kData = std::string(TALVEX_SOURCE_DIR) + "/data/antispam";
// Where the distribution installs its rule files; TALVEX_DISTRIBUTION_RULES names another place.
std::string distributionRules() {
    const char* dir = getenv("TALVEX_DISTRIBUTION_RULES");
    // A variable that is set but empty counts as not set.
    return dir && *dir ? dir : "/usr/share/spamassassin";
}

// Reads in binary mode so that the line ends reach the mail parser unchanged. A file that cannot
// be opened gives an empty string and no error; for the spam sample that shows up as a score that
// is too low.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Verdict {
    double score;
    std::vector<std::string> fired;
};

// Scores with default preferences, so the result depends on the rules and the mail alone. The
// names are copied out, because the indexes of the outcome mean nothing without the rule set.
Verdict verdict(const std::shared_ptr<const RuleSet>& rules, const std::string& mail) {
    ScoringProfile profile(rules, {});
    ScanOutcome out = Scorer(profile).scan(MailMessage::parse(mail));
    Verdict v{out.score, {}};
    for (size_t i : out.fired)
        v.fired.push_back(rules->rules()[i].name);
    return v;
}

std::shared_ptr<RuleSet> loadDir(const std::string& dir) {
    auto rules = std::make_shared<RuleSet>();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failed load the test is marked as failed but goes on with whatever was read.
    EXPECT_TRUE(RuleFileParser(*rules).loadDirectory(dir)) << dir;
    rules->finalise();
    return rules;
}

TEST(SpamShippedRules, LoadCompletelyWithDescriptionsAndScores) {
    auto rules = loadDir(kData + "/rules");
    const LoadStats& st = rules->stats();
    // Shows the first problem as the reason. front() is undefined on an empty list, hence the
    // check.
    EXPECT_EQ(st.badRules, 0u) << (st.problems.empty() ? "" : st.problems.front());
    EXPECT_EQ(st.skippedEval + st.skippedNetwork + st.ignoredLines + st.unreadableFiles, 0u);
    EXPECT_GE(st.rules, 36u);
    EXPECT_EQ(rules->rulesVersion(), 1001u);
    EXPECT_DOUBLE_EQ(rules->requiredScore(), 5.0);
    for (const Rule& r : rules->rules())
        if (!isSubRule(r.name)) {
            EXPECT_FALSE(r.description.empty()) << r.name;
            // 1.0 is what a rule gets when no score line names it, so a shipped rule must not be
            // given exactly 1.0 on purpose either. Sub-rules are left out because they are not
            // reported.
            EXPECT_NE(r.score, 1.0) << r.name << " has no score of its own";
        }
}

TEST(SpamShippedRules, SpamSampleIsSpamAndHamSampleIsNot) {
    auto rules = loadDir(kData + "/rules");
    Verdict spam = verdict(rules, readFile(kData + "/samples/spam.eml"));
    Verdict ham = verdict(rules, readFile(kData + "/samples/ham.eml"));
    // Asks for twice the threshold, which is 10 with the shipped 5.0, so that small changes of
    // scores do not bring the sample near the border. The ham sample is held below 0.5 for the
    // same reason.
    EXPECT_GE(spam.score, rules->requiredScore() * 2);
    for (const char* expected :
         {"TVX_SUBJ_MONEY", "TVX_SUBJ_ENCODED_B64", "TVX_BODY_LOTTERY", "TVX_URI_IP_HOST",
          "TVX_URI_SHORTENER", "TVX_URI_CHEAP_TLD", "TVX_HTML_HIDDEN_TEXT", "TVX_PHISH_COMBO",
          "TVX_MONEY_URGENCY", "TVX_MANY_DOLLARS", "TVX_FULL_B64_TEXT"})
        EXPECT_NE(std::find(spam.fired.begin(), spam.fired.end(), expected), spam.fired.end()) << expected;
    EXPECT_LT(ham.score, 0.5);
    EXPECT_NE(std::find(ham.fired.begin(), ham.fired.end(), "TVX_REPLY_THREAD"), ham.fired.end());
}

TEST(SpamShippedRules, KnowTheStandardTestString) {
    auto rules = loadDir(kData + "/rules");
    const std::string mail =
        "From: admin@example.com\r\nTo: user@example.com\r\nSubject: installation check\r\n\r\n"
        "This is the check.\r\n"
        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";
    Verdict v = verdict(rules, mail);
    EXPECT_GE(v.score, 1000);
    EXPECT_NE(std::find(v.fired.begin(), v.fired.end(), "GTUBE"), v.fired.end());
    // A near miss is no test string.
    std::string other = mail;
    // Changes one character of the test string and leaves the rest of the mail alone, so the drop
    // in score can only come from the rule's exact match.
    other.replace(other.find("C.34X"), 5, "C.35X");
    EXPECT_LT(verdict(rules, other).score, 1000);
}

TEST(SpamDistributionRules, LoadAndTellTheSamplesApart) {
    // The distribution's files are not part of this tree, so a machine without them skips the test
    // instead of failing it.
    if (!std::filesystem::exists(distributionRules()))
        GTEST_SKIP() << "no distribution rule files in " << distributionRules();
    auto rules = loadDir(distributionRules());
    const LoadStats& st = rules->stats();
    EXPECT_GT(st.rules, 300u);
    EXPECT_GT(st.skippedConditional, 0u); // the blocks of plugins this engine does not have
    // Almost every pattern of the distribution compiles.
    EXPECT_LT(st.badRules, st.rules / 50) << (st.problems.empty() ? "" : st.problems.front());
    Verdict spam = verdict(rules, readFile(kData + "/samples/spam.eml"));
    Verdict ham = verdict(rules, readFile(kData + "/samples/ham.eml"));
    // Only the plain threshold is asked for here, with no margin as for the shipped rules, since
    // these scores change with the installed rule files.
    EXPECT_GE(spam.score, rules->requiredScore());
    EXPECT_LT(ham.score, rules->requiredScore());
}

// The distribution's largest patterns (each letter a class of look-alikes) are too large for one
// compiled program; none is refused, and one of them finds its phrase written with a Cyrillic a.
TEST(SpamDistributionRules, EveryPatternCompilesAndTheLargestMatch) {
    if (!std::filesystem::exists(distributionRules()))
        GTEST_SKIP() << "no distribution rule files in " << distributionRules();
    auto rules = loadDir(distributionRules());
    const LoadStats& st = rules->stats();
    // Recognises a refused pattern by the words of its message; if that wording changes, this loop
    // passes without checking anything.
    for (const std::string& problem : st.problems)
        EXPECT_EQ(problem.find("too large"), std::string::npos) << problem;
    const auto rule = std::find_if(rules->rules().begin(), rules->rules().end(),
                                   [](const Rule& r) { return r.name == "__PAY_ME"; });
    ASSERT_NE(rule, rules->rules().end());
    // A rule need not have a pattern, so this is checked before the calls below go through the
    // pointer.
    ASSERT_NE(rule->pattern, nullptr);
    MatchScratch scratch;
    // D0 B0 is the UTF-8 form of the Cyrillic a, U+0430. The next line has the same phrase in
    // plain letters, and the last has similar words without the phrase, so a pattern that matched
    // too much would be noticed.
    EXPECT_TRUE(rule->pattern->matches("You have 48 hours. P\xd0\xb0y me 900 usd and it is gone.", scratch));
    EXPECT_TRUE(rule->pattern->matches("you have 48 hours. pay me 900 usd", scratch));
    EXPECT_FALSE(rule->pattern->matches("you have 48 hours to pay the invoice", scratch));
}

} // namespace
