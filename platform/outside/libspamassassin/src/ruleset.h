// The rules of a rules directory: tests, scores, descriptions, address lists and the threshold.
#pragma once

#include "metaexpr.h"
#include "pattern.h"

#include <tuple>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace spamengine {

enum class RuleType { Header, Body, RawBody, Full, Uri, Meta, MimeHeader, UriDetail, Whitelist, Blacklist };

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

struct EvalFunction;
struct PluginSettings;

// An eval: test, the call of a function of a plugin with its arguments.
struct EvalCall {
    RuleType type = RuleType::Body; // the kind of rule that calls it: which text the function reads
    std::string function;
    std::vector<std::string> args;
    const EvalFunction* impl = nullptr;
    std::shared_ptr<const Pattern> pattern; // the argument that the function takes as a pattern
};

// One condition of a uri_detail rule: the part of a link (raw, cleaned, text, type, domain, host) matched.
struct UriDetailTest {
    std::string key;
    bool negated = false;
    RegexLiteral literal;
    std::shared_ptr<const Pattern> pattern;
};

struct Rule {
    std::string name;
    RuleType type = RuleType::Body;
    std::string definition; // the rule's text after its name, as written
    RegexLiteral literal;   // the pattern as written; compiled (after tag replacement) by finalise()
    uint32_t patternOptions = 0;
    std::shared_ptr<const Pattern> pattern;
    std::shared_ptr<const EvalCall> eval;
    std::vector<UriDetailTest> uriDetail;
    HeaderTest header;
    std::shared_ptr<const Expression> meta;
    std::vector<int> metaRefs; // rule index of each name of `meta`, -1 for names without a rule
    bool multiple = false;
    unsigned maxHits = 0;
    // Filled by finalise():
    double score = 1.0;
    std::string description;
    bool nice = false; // tflags nice: the rule speaks for the mail, its default score is negative
    int priority = 0;
};

// Why rules of the rule files are not evaluated; the names go to the debug log.
enum class InactiveReason { PluginMissing, EvalMissing, Network, RuleTypeMissing, FeatureMissing };
const char* inactiveReasonText(InactiveReason reason);

// What loading found, for the log and for tests.
struct LoadStats {
    unsigned files = 0;
    unsigned rules = 0;
    unsigned skippedEval = 0;        // eval: tests, which this engine does not run
    unsigned skippedConditional = 0; // rules in blocks for plugins or features this engine lacks
    unsigned badRules = 0;           // malformed rules and patterns that do not compile
    unsigned ignoredLines = 0;       // settings that have no effect here
    unsigned unreadableFiles = 0;
    unsigned skippedNetwork = 0;       // network tests: this engine scores with local tests only
    std::vector<std::string> problems; // the first few, for the log
    // Inactive rules by reason, each with the rule name and what is missing ("NAME (Plugin)").
    std::map<InactiveReason, std::vector<std::string>> inactive;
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
    void setPriority(const std::string& name, int priority) { priorities_[name] = priority; }
    // Settings that plugins read (freemail_domains, util_rb_tld, enlist_uri_host...): the text of each line.
    void addSetting(const std::string& directive, std::string value) {
        settings_[directive].push_back(std::move(value));
    }
    const std::vector<std::string>& setting(const std::string& directive) const;
    // Tag replacement of the rule language: replace_tag/pre/inter/post, replace_rules, replace_start/end.
    void setReplaceTag(const std::string& kind, const std::string& tag, std::string value) {
        replaceTags_[kind][tag] = std::move(value);
    }
    void addReplaceRule(const std::string& name) { replaceRules_.push_back(name); }
    void setReplaceDelimiters(std::string start, std::string end) {
        if (!start.empty())
            replaceStart_ = std::move(start);
        if (!end.empty())
            replaceEnd_ = std::move(end);
    }
    void markInactive(InactiveReason reason, const std::string& name, const std::string& what);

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
    const PluginSettings& pluginSettings() const;
    LoadStats& stats() { return stats_; }
    const LoadStats& stats() const { return stats_; }

  private:
    std::vector<Rule> rules_;
    std::unordered_map<std::string, size_t> index_;
    std::unordered_map<std::string, double> scores_;
    std::unordered_map<std::string, std::string> descriptions_;
    std::unordered_map<std::string, std::string> tflags_;
    std::unordered_map<std::string, int> priorities_;
    std::unordered_map<std::string, std::vector<std::string>> settings_;
    std::map<std::string, std::map<std::string, std::string>> replaceTags_; // kind -> tag -> value
    std::vector<std::string> replaceRules_;
    std::string replaceStart_ = "<", replaceEnd_ = ">";
    std::vector<std::tuple<InactiveReason, std::string, std::string>> inactive_;
    std::shared_ptr<const PluginSettings> pluginSettings_;

    std::string replaceTagsIn(const std::string& source, unsigned depth = 0) const;
    void compilePatterns();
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
