// The rules of a rules directory: tests, scores, descriptions, address lists and the threshold.
#include "ruleset.h"

#include "pluginsettings.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace spamengine {

// There is no default case, so a compiler that checks switches over enums can point out a reason
// added without its text here.
const char* inactiveReasonText(InactiveReason reason) {
    switch (reason) {
    case InactiveReason::PluginMissing:
        return "plugin not implemented";
    case InactiveReason::EvalMissing:
        return "eval function not implemented";
    case InactiveReason::Network:
        return "network test";
    case InactiveReason::RuleTypeMissing:
        return "rule type not implemented";
    case InactiveReason::FeatureMissing:
        return "feature not implemented";
    }
    return "";
}

// An unknown directive gives a reference to one shared empty list, so callers can loop over the
// result without a check.
const std::vector<std::string>& RuleSet::setting(const std::string& directive) const {
    static const std::vector<std::string> none;
    auto it = settings_.find(directive);
    return it == settings_.end() ? none : it->second;
}

// Until finalise() has built the settings, callers get a shared default object rather than a null
// pointer.
const PluginSettings& RuleSet::pluginSettings() const {
    static const PluginSettings none;
    return pluginSettings_ ? *pluginSettings_ : none;
}

// Only notes the name. Whether it is reported is decided in finalise(), since another definition
// of the same name may still give a working rule.
void RuleSet::markInactive(InactiveReason reason, const std::string& name, const std::string& what) {
    inactive_.emplace_back(reason, name, what);
}

namespace {
// A pattern with its tags replaced; longer ones are refused rather than compiled.
constexpr size_t kMaxReplacedLength = 256 * 1024;
} // namespace

// Copies the source from left to right and swaps in tag values, expanding those recursively with
// fresh pre, inter and post texts. Values found at depth 4 go in as written, which ends
// self-reference: with A defined as x<A>, the source <A> becomes xxxxx<A>.
std::string RuleSet::replaceTagsIn(const std::string& source, unsigned depth) const {
    auto table = [&](const char* kind) -> const std::map<std::string, std::string>* {
        auto it = replaceTags_.find(kind);
        return it == replaceTags_.end() ? nullptr : &it->second;
    };
    const auto* tags = table("tag");
    // Without a single replace_tag the text comes back unchanged, including any pre, inter or post
    // marks in it.
    if (!tags)
        return source;
    std::string pre, inter, post, out;
    size_t i = 0;
    bool lastWasTag = false;
    while (i < source.size()) {
        if (source.compare(i, replaceStart_.size(), replaceStart_) == 0) {
            size_t end = source.find(replaceEnd_, i + replaceStart_.size());
            // A start delimiter with no end after it is ordinary pattern text.
            if (end != std::string::npos) {
                std::string inside = source.substr(i + replaceStart_.size(), end - i - replaceStart_.size());
                size_t blank = inside.find(' ');
                // <pre NAME>, <inter NAME>, <post NAME> choose what goes around the tags that follow.
                if (blank != std::string::npos) {
                    std::string kind = inside.substr(0, blank), tag = inside.substr(blank + 1);
                    const auto* t = table(kind.c_str());
                    auto v = t ? t->find(tag) : std::map<std::string, std::string>::const_iterator{};
                    // An unknown kind or name falls through to the plain copy below, so such text
                    // stays in the pattern.
                    if (t && v != t->end() && (kind == "pre" || kind == "inter" || kind == "post")) {
                        (kind == "pre" ? pre : kind == "inter" ? inter : post) = v->second;
                        // The mark itself leaves no output, and lastWasTag keeps its value: two
                        // tags with only a mark between them still count as neighbours.
                        i = end + replaceEnd_.size();
                        continue;
                    }
                } else if (auto v = tags->find(inside); v != tags->end()) {
                    // The inter text goes only between tags that touch. With pre P, inter W, post
                    // Q and tags A=a, B=b, the source <A><B> becomes PaQWPbQ.
                    if (lastWasTag)
                        out += inter;
                    // A tag's value may name other tags; a few levels are enough for any rule file.
                    out += pre + (depth < 4 ? replaceTagsIn(v->second, depth + 1) : v->second) + post;
                    i = end + replaceEnd_.size();
                    lastWasTag = true;
                    // Stopping only once the limit is passed matters: the cut text is then always
                    // longer than the limit, so compilePatterns() refuses it instead of compiling
                    // half a pattern.
                    if (out.size() > kMaxReplacedLength)
                        break;
                    continue;
                }
            }
        }
        // Copies just one character, even when it begins an unmatched delimiter, so a regex group
        // such as (?<n>a) survives if n is not a tag.
        out += source[i++];
        lastWasTag = false;
        if (out.size() > kMaxReplacedLength)
            break; // tags that name each other many times over: the pattern fails as too long
    }
    return out;
}

// Compiles what is still uncompiled and drops the rules that fail. This waits until loading is
// over because tags and replace_rules may come after the rules that use them.
void RuleSet::compilePatterns() {
    std::set<std::string> replaced(replaceRules_.begin(), replaceRules_.end());
    std::vector<Rule> kept;
    kept.reserve(rules_.size());
    for (Rule& r : rules_) {
        std::string error;
        bool ok = true;
        // Rules that already have a pattern, call an eval function or have no pattern text are
        // kept as they are.
        if (!r.pattern && !r.eval && !r.literal.source.empty()) {
            std::string source = replaced.count(r.name) ? replaceTagsIn(r.literal.source) : r.literal.source;
            if (source.size() > kMaxReplacedLength) {
                error = "pattern too long once its tags are replaced";
                ok = false;
            } else {
                r.pattern = Pattern::compile(source, r.literal.flags, error, r.patternOptions);
                ok = r.pattern != nullptr;
            }
        }
        // Once one pattern has failed the rest are skipped, so the error reported is that of the
        // first failure.
        for (UriDetailTest& t : r.uriDetail)
            if (ok && !t.pattern) {
                t.pattern = Pattern::compile(t.literal.source, t.literal.flags, error);
                ok = t.pattern != nullptr;
            }
        if (!ok) {
            ++stats_.badRules;
            if (stats_.problems.size() < 20)
                stats_.problems.push_back(r.name + ": " + error);
            continue;
        }
        kept.push_back(std::move(r));
    }
    rules_ = std::move(kept);
    // Dropped rules shift those behind them: if rule 1 of 0, 1, 2 goes, rule 2 becomes 1. The
    // index has to be rebuilt before find() is used again.
    index_.clear();
    for (size_t i = 0; i < rules_.size(); ++i)
        index_[rules_[i].name] = i;
}

const char* ruleTypeName(RuleType type) {
    switch (type) {
    case RuleType::Header:
        return "header";
    case RuleType::Body:
        return "body";
    case RuleType::RawBody:
        return "rawbody";
    case RuleType::Full:
        return "full";
    case RuleType::Uri:
        return "uri";
    case RuleType::Meta:
        return "meta";
    case RuleType::MimeHeader:
        return "mimeheader";
    case RuleType::UriDetail:
        return "uri_detail";
    case RuleType::Whitelist:
        return "whitelist_from";
    case RuleType::Blacklist:
        return "blacklist_from";
    }
    return "";
}

// A redefinition replaces the whole rule but keeps its position, so indices already handed out
// still fit.
void RuleSet::addRule(Rule rule) {
    auto it = index_.find(rule.name);
    if (it != index_.end()) {
        rules_[it->second] = std::move(rule);
        return;
    }
    // The name must be indexed before the rule is moved into the vector, which empties the
    // parameter.
    index_.emplace(rule.name, rules_.size());
    rules_.push_back(std::move(rule));
}

// Any type other than Whitelist lands in the black list.
void RuleSet::addListEntry(RuleType list, std::string glob) {
    (list == RuleType::Whitelist ? whitelist_ : blacklist_).push_back(std::move(glob));
}

int RuleSet::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

// The steps build on each other: patterns first, as failures change the indices, then inactive
// names, the two list rules, scores and flags, and last the references between metas. A second
// call would add the inactive names to the statistics again.
void RuleSet::finalise() {
    compilePatterns();
    pluginSettings_ = std::make_shared<const PluginSettings>(PluginSettings::build(*this));
    std::set<std::pair<InactiveReason, std::string>> seen;
    // A name that has a working rule after all is not reported. Repeats with the same reason are
    // listed once, with the detail of the first; different reasons are listed separately.
    for (const auto& [reason, name, what] : inactive_)
        if (find(name) < 0 && seen.insert({reason, name}).second)
            stats_.inactive[reason].push_back(what.empty() ? name : name + " (" + what + ")");
    // The address lists act as two rules, which rule files may score and describe like any other.
    for (RuleType list : {RuleType::Whitelist, RuleType::Blacklist}) {
        Rule r;
        r.type = list;
        r.name = list == RuleType::Whitelist ? "USER_IN_WHITELIST" : "USER_IN_BLACKLIST";
        r.definition = ruleTypeName(list);
        // A rule of this name from the rule files stays in place. Otherwise the defaults fill only
        // what the files left unset, before the loop below copies scores and descriptions into the
        // rules.
        if (find(r.name) < 0) {
            if (!scores_.count(r.name))
                scores_[r.name] = list == RuleType::Whitelist ? -100.0 : 100.0;
            if (!descriptions_.count(r.name))
                descriptions_[r.name] = list == RuleType::Whitelist ? "From: address is in the white list"
                                                                    : "From: address is in the black list";
            addRule(std::move(r));
        }
    }
    for (Rule& r : rules_) {
        auto t = tflags_.find(r.name);
        if (t != tflags_.end()) {
            std::istringstream words(t->second);
            std::string w;
            // Unknown flags are passed over. For maxhits=5 the number starts at character 8; text
            // that is not a number gives 0, and huge values are capped at 1000000.
            while (words >> w) {
                if (w == "multiple")
                    r.multiple = true;
                else if (w == "nice")
                    r.nice = true;
                else if (w.rfind("maxhits=", 0) == 0)
                    r.maxHits =
                        static_cast<unsigned>(std::min(strtoul(w.c_str() + 8, nullptr, 10), 1000000ul));
            }
        }
        auto s = scores_.find(r.name);
        // Needs the flags read above. The sign applies to default scores only: an unscored nice
        // rule gets -1, or -0.01 with a T_ name, while a score from the files is used as written,
        // even for a sub-rule.
        double sign = r.nice ? -1.0 : 1.0;
        if (s != scores_.end())
            r.score = s->second;
        else if (isSubRule(r.name))
            r.score = 0;
        else if (r.name.rfind("T_", 0) == 0)
            r.score = 0.01 * sign; // rules under test weigh next to nothing until scored
        else
            r.score = 1.0 * sign;
        auto d = descriptions_.find(r.name);
        if (d != descriptions_.end())
            r.description = d->second;
        auto p = priorities_.find(r.name);
        r.priority = p == priorities_.end() ? 0 : p->second;
    }
    stats_.rules = 0;
    for (Rule& r : rules_) {
        ++stats_.rules;
        if (r.type != RuleType::Meta)
            continue;
        // Names are resolved only now, when no rule is added or dropped any more, because metaRefs
        // holds positions in rules_. A Meta rule must have its expression set.
        r.metaRefs.clear();
        for (const std::string& n : r.meta->names())
            r.metaRefs.push_back(find(n));
    }
    // Depth-first order of the metas; one that takes part in a cycle is left out.
    metaOrder_.clear();
    std::vector<int> state(rules_.size(), 0); // 0 new, 1 in progress, 2 done, 3 in a cycle
    std::vector<std::pair<size_t, size_t>> stack;
    // Walks the references with its own stack, so long chains do not use up the call stack. Each
    // entry is a rule and the position of its next reference. If A names B and B names C, the
    // order becomes C, B, A.
    for (size_t i = 0; i < rules_.size(); ++i) {
        if (rules_[i].type != RuleType::Meta || state[i] != 0)
            continue;
        stack.push_back({i, 0});
        state[i] = 1;
        while (!stack.empty()) {
            // Both names refer into the stack, and a push may move its storage. After a push the
            // loop therefore starts over and fetches them again.
            auto& [node, next] = stack.back();
            const Rule& r = rules_[node];
            if (next < r.metaRefs.size()) {
                int ref = r.metaRefs[next++];
                // Missing names and rules of other types place no demand on the order of the
                // metas.
                if (ref < 0 || rules_[ref].type != RuleType::Meta)
                    continue;
                if (state[ref] == 0) {
                    state[ref] = 1;
                    stack.push_back({static_cast<size_t>(ref), 0});
                } else if (state[ref] == 1) {
                    // The reference leads back to a rule on the current path, so the entries from
                    // the top down to that rule form the loop. With A naming B, B naming C and C
                    // naming B, only C and B are marked; A is still ordered.
                    for (auto f = stack.rbegin(); f != stack.rend(); ++f) {
                        state[f->first] = 3;
                        if (f->first == static_cast<size_t>(ref))
                            break;
                    }
                }
                continue;
            }
            // All references are dealt with, so the metas this one waits for have been placed
            // before it.
            if (state[node] == 1) {
                state[node] = 2;
                metaOrder_.push_back(node);
            } else if (state[node] == 3) {
                // The rule stays in rules_, since removing it would spoil the indices collected
                // above; it is only missing from metaOrder_.
                ++stats_.badRules;
                if (stats_.problems.size() < 20)
                    stats_.problems.push_back("meta " + r.name + " depends on itself");
            }
            stack.pop_back();
        }
    }
}

} // namespace spamengine
