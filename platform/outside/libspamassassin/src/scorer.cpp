// Scores one parsed mail against a rule set under a policy's preferences.
#include "scorer.h"

#include <cctype>

namespace spamengine {

namespace {
constexpr unsigned kMaxCount = 1000; // hits counted of one rule that counts every match
constexpr unsigned kDeadlineCheckEvery = 16;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Values of the first of these headers that is present, joined.
bool firstOf(const MailMessage& mail, std::initializer_list<const char*> names, bool raw, std::string& out) {
    bool found = false;
    std::string part;
    out.clear();
    for (const char* n : names)
        if (mail.header(n, raw, part)) {
            if (found)
                out += '\n';
            out += part;
            found = true;
        }
    return found;
}
} // namespace

std::string upperName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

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

ScoringProfile::ScoringProfile(std::shared_ptr<const RuleSet> rules, Preferences prefs)
    : rules_(std::move(rules)), prefs_(std::move(prefs)) {
    for (const Rule& r : rules_->rules()) {
        // A score of 0 switches a rule off, as does the policy's list of disabled rules.
        bool off = (r.score == 0 && !isSubRule(r.name)) || prefs_.disabled.count(upperName(r.name)) != 0;
        enabled_.push_back(off ? 0 : 1);
    }
}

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

double Scorer::header(const Rule& rule, const MailMessage& mail, MatchScratch& scratch) {
    const HeaderTest& t = rule.header;
    bool raw = t.form == HeaderTest::Form::Raw;
    std::string text;
    bool found;
    if (t.header == "ALL") {
        text = mail.allHeaders();
        found = !text.empty();
    } else if (t.header == "ToCc")
        found = firstOf(mail, {"To", "Cc"}, raw, text);
    else if (t.header == "MESSAGEID")
        found = firstOf(mail, {"Message-Id", "Resent-Message-Id", "X-Message-Id"}, raw, text);
    else if (t.header == "EnvelopeFrom")
        found = firstOf(mail, {"Return-Path", "X-Envelope-From", "Envelope-From"}, raw, text);
    else
        found = mail.header(t.header, raw, text);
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

double Scorer::evaluate(const Rule& rule, const MailMessage& mail, MatchScratch& scratch) {
    unsigned max = rule.multiple ? (rule.maxHits ? rule.maxHits : kMaxCount) : 1;
    switch (rule.type) {
    case RuleType::Header:
        return header(rule, mail, scratch);
    case RuleType::Body:
        return rule.pattern->count(mail.bodyText(), scratch, max);
    case RuleType::RawBody:
        return rule.pattern->count(mail.rawBody(), scratch, max);
    case RuleType::Full:
        return rule.pattern->count(mail.full(), scratch, max);
    case RuleType::Uri: {
        unsigned hits = 0;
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
        values[i] = evaluate(rules[i], mail, scratch);
    }
    if (!outcome.timedOut)
        for (size_t i : rules_.metaOrder()) {
            const Rule& r = rules[i];
            if (!profile_.enabled(i))
                continue;
            double v = r.meta->evaluate([&](size_t n) {
                int ref = r.metaRefs[n];
                return ref < 0 ? 0.0 : values[static_cast<size_t>(ref)];
            });
            values[i] = v != 0 ? 1 : 0;
        }
    for (size_t i = 0; i < rules.size(); ++i)
        if (values[i] != 0 && !isSubRule(rules[i].name) && rules[i].score != 0) {
            outcome.fired.push_back(i);
            outcome.score += rules[i].score;
        }
    outcome.limitFailures = scratch.limitFailures;
    return outcome;
}

} // namespace spamengine
