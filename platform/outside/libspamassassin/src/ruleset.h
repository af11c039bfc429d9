// The rules of a rules directory: tests, scores, descriptions, address lists and the threshold.
#pragma once

#include "metaexpr.h"
#include "pattern.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace spamengine {

enum class RuleType { Header, Body, RawBody, Full, Uri, Meta, Whitelist, Blacklist };

const char* ruleTypeName(RuleType type);

struct HeaderTest {
    enum class Form { Decoded, Raw, Address, Name };
    std::string header; // a header name, or ALL, ToCc, MESSAGEID, EnvelopeFrom
    Form form = Form::Decoded;
    bool exists = false;  // exists:Header
    bool negated = false; // !~
    bool hasIfUnset = false;
    std::string ifUnset;
};

struct Rule {
    std::string name;
    RuleType type = RuleType::Body;
    std::string definition; // the rule's text after its name, as written
    std::shared_ptr<const Pattern> pattern;
    HeaderTest header;
    std::shared_ptr<const Expression> meta;
    std::vector<int> metaRefs; // rule index of each name of `meta`, -1 for names without a rule
    bool multiple = false;
    unsigned maxHits = 0;
    // Filled by finalise():
    double score = 1.0;
    std::string description;
};

// What loading found, for the log and for tests.
struct LoadStats {
    unsigned files = 0;
    unsigned rules = 0;
    unsigned skippedEval = 0;        // eval: tests, which this engine does not run
    unsigned skippedUnknownType = 0; // rule types this engine does not know
    unsigned skippedConditional = 0; // rules in blocks for plugins or features this engine lacks
    unsigned badRules = 0;           // malformed rules and patterns that do not compile
    unsigned ignoredLines = 0;       // settings that have no effect here
    unsigned unreadableFiles = 0;
    std::vector<std::string> problems; // the first few, for the log
};

class RuleSet {
  public:
    // Adds or replaces (a later definition of a name wins) a rule.
    void addRule(Rule rule);
    void setScore(const std::string& name, double score) { scores_[name] = score; }
    void setDescription(const std::string& name, std::string text) { descriptions_[name] = std::move(text); }
    void setTflags(const std::string& name, const std::string& flags) { tflags_[name] = flags; }
    void addListEntry(RuleType list, std::string glob);
    void setRequiredScore(double score) { requiredScore_ = score; }
    void setRulesVersion(unsigned version) { rulesVersion_ = std::max(rulesVersion_, version); }

    // Settles scores, descriptions and flags and orders the meta rules; call once after loading.
    void finalise();

    const std::vector<Rule>& rules() const { return rules_; }
    // Rule indices of the meta rules in an order where each comes after the metas it names.
    const std::vector<size_t>& metaOrder() const { return metaOrder_; }
    int find(const std::string& name) const;
    const std::vector<std::string>& whitelist() const { return whitelist_; }
    const std::vector<std::string>& blacklist() const { return blacklist_; }
    double requiredScore() const { return requiredScore_; }
    unsigned rulesVersion() const { return rulesVersion_; }
    LoadStats& stats() { return stats_; }
    const LoadStats& stats() const { return stats_; }

  private:
    std::vector<Rule> rules_;
    std::unordered_map<std::string, size_t> index_;
    std::unordered_map<std::string, double> scores_;
    std::unordered_map<std::string, std::string> descriptions_;
    std::unordered_map<std::string, std::string> tflags_;
    std::vector<std::string> whitelist_, blacklist_;
    std::vector<size_t> metaOrder_;
    double requiredScore_ = 5.0;
    unsigned rulesVersion_ = 0;
    LoadStats stats_;
};

// Rules whose names begin so are parts of meta rules: never reported, no score of their own.
inline bool isSubRule(const std::string& name) {
    return name.rfind("__", 0) == 0;
}

} // namespace spamengine
