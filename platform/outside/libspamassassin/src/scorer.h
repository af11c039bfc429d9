// Scores one parsed mail against a rule set under a policy's preferences.
#pragma once

#include "mailmessage.h"
#include "scancontext.h"
#include "ruleset.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace spamengine {

// What a policy changes about its rule set: address lists and rules switched off.
struct Preferences {
    std::vector<std::string> whitelist, blacklist; // globs, lower case
    std::unordered_set<std::string> disabled;      // rule names, upper case
};

struct ScanOutcome {
    double score = 0;
    std::vector<size_t> fired; // rule indices, in the order of the rule set
    bool timedOut = false;
    unsigned limitFailures = 0; // matches that gave up at their limit
};

// A rule set with the preferences applied: what scans of one policy share, never changed once made.
class ScoringProfile {
  public:
    ScoringProfile(std::shared_ptr<const RuleSet> rules, Preferences prefs);
    const RuleSet& rules() const { return *rules_; }
    const Preferences& prefs() const { return prefs_; }
    bool enabled(size_t rule) const { return enabled_[rule] != 0; }

  private:
    std::shared_ptr<const RuleSet> rules_;
    Preferences prefs_;
    std::vector<char> enabled_;
};

class Scorer {
  public:
    explicit Scorer(const ScoringProfile& profile)
        : profile_(profile), rules_(profile.rules()), prefs_(profile.prefs()) {}
    ScanOutcome
    scan(const MailMessage& mail,
         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  private:
    double evaluate(const Rule& rule, ScanContext& scan);
    double header(const Rule& rule, ScanContext& scan);
    double mimeHeader(const Rule& rule, ScanContext& scan);
    double uriDetail(const Rule& rule, ScanContext& scan);
    bool listed(RuleType list, const MailMessage& mail) const;

    const ScoringProfile& profile_;
    const RuleSet& rules_;
    const Preferences& prefs_;
};

// Whether `text` matches the glob (* and ?), without regard to case.
bool globMatch(std::string_view glob, std::string_view text);
std::string upperName(std::string_view name);

} // namespace spamengine
