// Our engine against the reference engine's stored results on the corpus of data/antispam/corpus, with
// the distribution's rule files (skipped when they are not installed).
#include "ruleparser.h"
#include "scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace spamengine;

namespace {

// Scores each mail of the corpus with our engine and compares score, verdict and fired rules with
// the stored reference results. The reference file drives the run: its names select the mails to
// read, so a mail not listed there is not tested. Single disagreements are collected rather than
// failing at once, and the shares are judged at the end. Environment variables choose the rule
// directory and switch on extra output without changing the comparison itself.
const std::string kCorpus = std::string(TALVEX_SOURCE_DIR) + "/data/antispam/corpus";

std::string distributionRules() {
    const char* dir = getenv("TALVEX_DISTRIBUTION_RULES");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? dir : "/usr/share/spamassassin";
}

struct Result {
    double score = 0;
    std::map<std::string, double> rules;
};

// Each line holds a mail name, a score and a comma-separated list of RULE=score, with tabs between
// the three. Blank lines and lines starting with # are skipped, and a repeated name keeps its last
// line. A file that cannot be opened gives an empty map, which the caller's check on the size
// catches.
std::map<std::string, Result> readReference(const std::string& path) {
    std::map<std::string, Result> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, score, rules;
        std::getline(fields, name, '\t');
        std::getline(fields, score, '\t');
        std::getline(fields, rules, '\t');
        Result r;
        char* end = nullptr;
        r.score = strtod(score.c_str(), &end);
        // The score must be a number to its last character. A malformed line fails the test, but
        // reading goes on so that all such lines are reported.
        if (name.empty() || score.empty() || *end != '\0') {
            ADD_FAILURE() << "malformed line of the reference results: " << line;
            continue;
        }
        std::istringstream items(rules);
        std::string item;
        while (std::getline(items, item, ','))
            if (size_t eq = item.find('='); eq != std::string::npos)
                r.rules[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
        out[name] = r;
    }
    return out;
}

// Binary mode keeps the mail's line endings as stored. A missing file reads as empty, which the
// test treats as an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SpamCorpus, AgreesWithTheReferenceEngine) {
    if (!std::filesystem::exists(distributionRules()))
        GTEST_SKIP() << "no distribution rule files in " << distributionRules();
    auto reference = readReference(kCorpus + "/reference.txt");
    ASSERT_GE(reference.size(), 300u);
    auto rules = std::make_shared<RuleSet>();
    ASSERT_TRUE(RuleFileParser(*rules).loadDirectory(distributionRules()));
    // Must come before the profile is made, which reads the rules once to decide which are
    // enabled.
    rules->finalise();
    ScoringProfile profile(rules, {});
    const double required = rules->requiredScore();
    size_t sameVerdict = 0, close = 0;
    std::vector<std::string> hamCalledSpam;
    std::ostringstream differences, ours;
    for (const auto& [name, ref] : reference) {
        std::string mail = readFile(std::filesystem::path(kCorpus) / "mails" / name);
        ASSERT_FALSE(mail.empty()) << name;
        MailMessage parsed = MailMessage::parse(mail);
        ScanOutcome out = Scorer(profile).scan(parsed);
        // The variable is a prefix of mail names; set but empty, it dumps every mail. The dump
        // uses a context of its own, so the scan already made is not affected.
        if (const char* dump = getenv("TALVEX_SPAM_CORPUS_DUMP"); dump && name.find(dump) == 0) {
            MatchScratch scratch;
            Preferences prefs;
            ScanContext scan(parsed, *rules, prefs, scratch);
            std::string v;
            for (const char* h :
                 {"X-Spam-Relays-Untrusted", "X-Spam-Relays-Trusted", "X-Spam-Relays-External"})
                if (scan.header(h, false, v))
                    std::cout << h << ": " << v << "\n";
            std::cout << "body:\n"
                      << parsed.bodyText() << "\nhtml text " << parsed.html().textLength << " images "
                      << parsed.html().images << " area " << parsed.html().imageArea << "\n";
            for (const UriDetail& d : parsed.uriDetails())
                std::cout << "uri " << d.type << " " << d.raw << " text=" << d.text << "\n";
        }
        // Keyed by name, because rule indices mean nothing to the reference results.
        std::map<std::string, double> fired;
        for (size_t i : out.fired)
            fired[rules->rules()[i].name] = rules->rules()[i].score;
        // Verdict and closeness are judged separately: with a required score of 5, our 5.1 against
        // 4.9 is close but a different verdict, while 20 against 12 is the same verdict but not
        // close.
        bool verdict = (out.score >= required) == (ref.score >= required);
        // Ham that we would call spam where the reference does not: the one miss users notice most.
        if (name.find("ham") != std::string::npos && out.score >= required && ref.score < required)
            hamCalledSpam.push_back(name);
        bool near = std::fabs(out.score - ref.score) <= 0.5;
        sameVerdict += verdict;
        close += near;
        // Same layout as the reference file, so a saved run can be read by readReference.
        ours << name << '\t' << out.score << '\t';
        for (const auto& [r, s] : fired)
            ours << r << '=' << s << ',';
        ours << '\n';
        if (!verdict || !near) {
            differences << name << ": ours " << out.score << ", reference " << ref.score << "; only ours:";
            // Lists rules that fired on one side only; a rule that fired in both with different
            // scores shows up just in the totals.
            for (const auto& [r, s] : fired)
                if (!ref.rules.count(r))
                    differences << ' ' << r << '=' << s;
            differences << "; only reference:";
            for (const auto& [r, s] : ref.rules)
                if (!fired.count(r))
                    differences << ' ' << r << '=' << s;
            differences << '\n';
        }
    }
    // Written before the final checks, so the results are there even when the test fails.
    if (const char* path = getenv("TALVEX_SPAM_CORPUS_RESULTS"))
        std::ofstream(path) << ours.str();
    // The minimum of 300 mails checked above rules out a division by zero.
    double verdictShare = static_cast<double>(sameVerdict) / static_cast<double>(reference.size());
    double closeShare = static_cast<double>(close) / static_cast<double>(reference.size());
    std::cout << "same verdict " << sameVerdict << "/" << reference.size() << ", within 0.5 points " << close
              << "/" << reference.size() << "\n";
    if (getenv("TALVEX_SPAM_CORPUS_VERBOSE")) {
        std::cout << differences.str() << rules->stats().rules << " rules active\n";
        for (const auto& [reason, names] : rules->stats().inactive) {
            std::cout << inactiveReasonText(reason) << ": " << names.size() << "\n";
            for (const std::string& n : names)
                std::cout << "  " << n << "\n";
        }
    }
    // Targets: the same verdict on 99% of the mails, within 0.5 points on 95%.
    EXPECT_GE(verdictShare, 0.99) << differences.str();
    EXPECT_GE(closeShare, 0.95) << differences.str();
    EXPECT_EQ(hamCalledSpam, std::vector<std::string>{});
}

} // namespace
