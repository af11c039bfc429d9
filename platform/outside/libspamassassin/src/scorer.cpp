// Scores one parsed mail against a rule set under a policy's preferences.
#include "scorer.h"

#include "evalfunctions.h"

#include <cctype>

namespace spamengine {

namespace {
// Runs the enabled rules of a profile over one mail and adds up the scores of those that hit. Each
// rule yields a number, 0 for no hit, kept under the rule's index; plain rules run first, then the
// meta rules, which combine those numbers, and last the sum is made. A Scorer only refers to its
// profile, which must outlive it, while the context and match scratch are created anew for each
// scan. The address lists of the rule set and of the policy are applied together, through the same
// glob matching.
constexpr unsigned kMaxCount = 1000; // hits counted of one rule that counts every match
// Reading the clock before each rule would be wasteful, so a passed deadline may be noticed up to
// 16 rules late.
constexpr unsigned kDeadlineCheckEvery = 16;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string upperName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Greedy matching that remembers just the latest star. On a mismatch the star takes one more
// character and matching resumes behind it: with "*@ab" and "x@a@ab" the first "@a" fails at the
// second "@", the star grows to "x@a", and the rest fits. The whole text must match, not a part of
// it.
bool globMatch(std::string_view glob, std::string_view text) {
    size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == '?' || (glob[g] != '*' && same(glob[g], text[t])))) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            mark = t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++mark;
        } else
            return false;
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

// Decides once for each rule whether it runs. The flags are stored by rule index, so the rule set
// must be complete before this and keep its order afterwards.
ScoringProfile::ScoringProfile(std::shared_ptr<const RuleSet> rules, Preferences prefs)
    : rules_(std::move(rules)), prefs_(std::move(prefs)) {
    for (const Rule& r : rules_->rules()) {
        // A score of 0 switches a rule off, as does the policy's list of disabled rules.
        bool off = (r.score == 0 && !isSubRule(r.name)) || prefs_.disabled.count(upperName(r.name)) != 0;
        enabled_.push_back(off ? 0 : 1);
    }
}

// One address matching one glob, from either list, is enough. Just the first address of each
// header is tried.
bool Scorer::listed(RuleType list, const MailMessage& mail) const {
    const auto& fromRules = list == RuleType::Whitelist ? rules_.whitelist() : rules_.blacklist();
    const auto& fromPrefs = list == RuleType::Whitelist ? prefs_.whitelist : prefs_.blacklist;
    if (fromRules.empty() && fromPrefs.empty())
        return false;
    for (const char* h :
         {"From", "Resent-From", "Sender", "Return-Path", "Envelope-From", "X-Envelope-From"}) {
        std::string value;
        if (!mail.header(h, false, value))
            continue;
        std::string address = lower(firstAddress(value));
        if (address.empty())
            continue;
        for (const auto* globs : {&fromRules, &fromPrefs})
            for (const std::string& g : *globs)
                if (globMatch(g, address))
                    return true;
    }
    return false;
}

namespace {
// The order of the cases matters: an existence test never touches the pattern, and the substitute
// for a missing header is matched as it stands, without address or name being cut out. A negated
// test hits when the pattern does not match.
double matchHeaderText(const Rule& rule, const HeaderTest& t, bool found, std::string text,
                       MatchScratch& scratch) {
    if (t.exists)
        return found ? 1 : 0;
    if (!found && t.hasIfUnset)
        text = t.ifUnset;
    else if (t.form == HeaderTest::Form::Address)
        text = firstAddress(text);
    else if (t.form == HeaderTest::Form::Name)
        text = displayName(text);
    bool hit = rule.pattern->matches(text, scratch);
    return hit != t.negated ? 1 : 0;
}
} // namespace

double Scorer::header(const Rule& rule, ScanContext& scan) {
    const HeaderTest& t = rule.header;
    std::string text;
    bool found = scan.header(t.header, t.form == HeaderTest::Form::Raw, text);
    return matchHeaderText(rule, t, found, std::move(text), scan.scratch());
}

// Reads the parts directly instead of asking the context, so the pseudo-headers are unknown here.
double Scorer::mimeHeader(const Rule& rule, ScanContext& scan) {
    // Any part's own header (the message's headers are the first part's).
    const HeaderTest& t = rule.header;
    std::string wanted = lower(t.header);
    bool raw = t.form == HeaderTest::Form::Raw;
    const auto& parts = scan.mail().parts();
    for (size_t i = 0; i < parts.size(); ++i)
        for (const HeaderField& h : parts[i].headers)
            if (h.lowerName == wanted) {
                if (t.exists)
                    return 1;
                if (matchHeaderText(rule, t, true, raw ? h.raw : h.value, scan.scratch()) != 0)
                    return 1;
            }
    if (t.exists)
        return 0;
    return t.negated ? 1 : 0;
}

// All tests of the rule must hold for the same URI; two URIs that each satisfy half of them do not
// make a hit. A key other than the five named ones reads the host.
double Scorer::uriDetail(const Rule& rule, ScanContext& scan) {
    for (const UriDetail& d : scan.mail().uriDetails()) {
        bool all = true;
        for (const UriDetailTest& t : rule.uriDetail) {
            const std::string& v = t.key == "raw"       ? d.raw
                                   : t.key == "cleaned" ? d.cleaned
                                   : t.key == "text"    ? d.text
                                   : t.key == "type"    ? d.type
                                   : t.key == "domain"  ? d.domain
                                                        : d.host;
            if (t.pattern->matches(v, scan.scratch()) == t.negated) {
                all = false;
                break;
            }
        }
        if (all)
            return 1;
    }
    return 0;
}

double Scorer::evaluate(const Rule& rule, ScanContext& scan) {
    // An eval function takes precedence over whatever the rule's type would do.
    if (rule.eval)
        return rule.eval->impl->impl(scan, *rule.eval);
    // A rule that does not count every match stops at its first; one that does uses its own limit,
    // or kMaxCount if that is 0.
    unsigned max = rule.multiple ? (rule.maxHits ? rule.maxHits : kMaxCount) : 1;
    const MailMessage& mail = scan.mail();
    MatchScratch& scratch = scan.scratch();
    switch (rule.type) {
    case RuleType::Header:
        return header(rule, scan);
    case RuleType::MimeHeader:
        return mimeHeader(rule, scan);
    case RuleType::UriDetail:
        return uriDetail(rule, scan);
    case RuleType::Body:
        return rule.pattern->count(mail.bodyText(), scratch, max);
    case RuleType::RawBody:
        return rule.pattern->count(mail.rawBody(), scratch, max);
    case RuleType::Full:
        return rule.pattern->count(mail.full(), scratch, max);
    case RuleType::Uri: {
        unsigned hits = 0;
        // Counts URIs, not matches: one URI adds at most 1 however often the pattern occurs in it.
        // Once the limit is reached the pattern is no longer run.
        for (const std::string& uri : mail.uris())
            if (hits < max && rule.pattern->matches(uri, scratch))
                ++hits;
        return hits;
    }
    case RuleType::Whitelist:
    case RuleType::Blacklist:
        return listed(rule.type, mail) ? 1 : 0;
    case RuleType::Meta:
        break;
    }
    return 0;
}

ScanOutcome Scorer::scan(const MailMessage& mail, std::chrono::steady_clock::time_point deadline) {
    ScanOutcome outcome;
    MatchScratch scratch;
    ScanContext context(mail, rules_, prefs_, scratch);
    const auto& rules = rules_.rules();
    std::vector<double> values(rules.size(), 0);
    unsigned sinceCheck = 0;
    auto outOfTime = [&] {
        if (++sinceCheck < kDeadlineCheckEvery)
            return false;
        sinceCheck = 0;
        return std::chrono::steady_clock::now() > deadline;
    };
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].type == RuleType::Meta || !profile_.enabled(i))
            continue;
        if (outOfTime()) {
            outcome.timedOut = true;
            break;
        }
        values[i] = evaluate(rules[i], context);
    }
    // After a timeout the meta rules are left out, since they would combine values of rules that
    // never ran; the hits found so far still count towards the score. The order of metaOrder
    // matters, because a meta rule that reads another one evaluated later would see 0.
    if (!outcome.timedOut)
        for (size_t i : rules_.metaOrder()) {
            const Rule& r = rules[i];
            if (!profile_.enabled(i))
                continue;
            double v = r.meta->evaluate([&](size_t n) {
                int ref = r.metaRefs[n];
                // A negative reference has no rule behind it and reads as 0, as does a rule that
                // is switched off.
                return ref < 0 ? 0.0 : values[static_cast<size_t>(ref)];
            });
            values[i] = v != 0 ? 1 : 0;
        }
    // The score is added once per rule, whatever its count: 5 hits of a rule with score 0.5 add
    // 0.5. Sub-rules serve the meta rules and are not reported.
    for (size_t i = 0; i < rules.size(); ++i)
        if (values[i] != 0 && !isSubRule(rules[i].name) && rules[i].score != 0) {
            outcome.fired.push_back(i);
            outcome.score += rules[i].score;
        }
    outcome.limitFailures = scratch.limitFailures;
    return outcome;
}

} // namespace spamengine
