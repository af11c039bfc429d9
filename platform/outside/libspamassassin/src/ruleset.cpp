// The rules of a rules directory: tests, scores, descriptions, address lists and the threshold.
#include "ruleset.h"

#include <cstdlib>
#include <sstream>

namespace spamengine {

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
    case RuleType::Whitelist:
        return "whitelist_from";
    case RuleType::Blacklist:
        return "blacklist_from";
    }
    return "";
}

void RuleSet::addRule(Rule rule) {
    auto it = index_.find(rule.name);
    if (it != index_.end()) {
        rules_[it->second] = std::move(rule);
        return;
    }
    index_.emplace(rule.name, rules_.size());
    rules_.push_back(std::move(rule));
}

void RuleSet::addListEntry(RuleType list, std::string glob) {
    (list == RuleType::Whitelist ? whitelist_ : blacklist_).push_back(std::move(glob));
}

int RuleSet::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

void RuleSet::finalise() {
    // The address lists act as two rules, which rule files may score and describe like any other.
    for (RuleType list : {RuleType::Whitelist, RuleType::Blacklist}) {
        Rule r;
        r.type = list;
        r.name = list == RuleType::Whitelist ? "USER_IN_WHITELIST" : "USER_IN_BLACKLIST";
        r.definition = ruleTypeName(list);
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
        auto s = scores_.find(r.name);
        if (s != scores_.end())
            r.score = s->second;
        else if (isSubRule(r.name))
            r.score = 0;
        else if (r.name.rfind("T_", 0) == 0)
            r.score = 0.01; // rules under test weigh next to nothing until scored
        else
            r.score = 1.0;
        auto d = descriptions_.find(r.name);
        if (d != descriptions_.end())
            r.description = d->second;
        auto t = tflags_.find(r.name);
        if (t != tflags_.end()) {
            std::istringstream words(t->second);
            std::string w;
            while (words >> w) {
                if (w == "multiple")
                    r.multiple = true;
                else if (w.rfind("maxhits=", 0) == 0)
                    r.maxHits =
                        static_cast<unsigned>(std::min(strtoul(w.c_str() + 8, nullptr, 10), 1000000ul));
            }
        }
    }
    stats_.rules = 0;
    for (Rule& r : rules_) {
        ++stats_.rules;
        if (r.type != RuleType::Meta)
            continue;
        r.metaRefs.clear();
        for (const std::string& n : r.meta->names())
            r.metaRefs.push_back(find(n));
    }
    // Depth-first order of the metas; one that takes part in a cycle is left out.
    metaOrder_.clear();
    std::vector<int> state(rules_.size(), 0); // 0 new, 1 in progress, 2 done, 3 in a cycle
    std::vector<std::pair<size_t, size_t>> stack;
    for (size_t i = 0; i < rules_.size(); ++i) {
        if (rules_[i].type != RuleType::Meta || state[i] != 0)
            continue;
        stack.push_back({i, 0});
        state[i] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const Rule& r = rules_[node];
            if (next < r.metaRefs.size()) {
                int ref = r.metaRefs[next++];
                if (ref < 0 || rules_[ref].type != RuleType::Meta)
                    continue;
                if (state[ref] == 0) {
                    state[ref] = 1;
                    stack.push_back({static_cast<size_t>(ref), 0});
                } else if (state[ref] == 1) {
                    for (auto f = stack.rbegin(); f != stack.rend(); ++f) {
                        state[f->first] = 3;
                        if (f->first == static_cast<size_t>(ref))
                            break;
                    }
                }
                continue;
            }
            if (state[node] == 1) {
                state[node] = 2;
                metaOrder_.push_back(node);
            } else if (state[node] == 3) {
                ++stats_.badRules;
                if (stats_.problems.size() < 20)
                    stats_.problems.push_back("meta " + r.name + " depends on itself");
            }
            stack.pop_back();
        }
    }
}

} // namespace spamengine
