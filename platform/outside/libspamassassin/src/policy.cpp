// The engine's objects behind the handles: a policy (rules and preferences), its scanners and drafts.
#include "policy.h"

#include "arguments.h"
#include "ruleparser.h"
#include "rulestext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace spamengine {

// Holds a policy's rules, preferences and log callback, and runs scans of single messages against
// them. Policy::configure loads a rule set and combines it with the preferences into a scoring
// profile; commit replaces that profile when the preferences change. Scanner::setData must come
// before scan, which takes the policy's current profile, parses and scores the message, and
// reports through callbacks. The policy's state is shared under one mutex, while profiles are
// handed out as shared pointers, so a scan keeps the one it began with.
std::string checkerVersion(const RuleSet* rules) {
    char text[96];
    // Thousands are the major number and the rest is padded to three digits: 4002 would print as
    // 4.002.
    snprintf(text, sizeof text, "Talvex Spam Engine %u.%03u", SA_ENGINE_VERSION / 1000,
             SA_ENGINE_VERSION % 1000);
    std::string out = text;
    if (rules && rules->rulesVersion())
        out += " (rules " + std::to_string(rules->rulesVersion()) + ")";
    return out;
}

void Policy::setLogCallback(sa_log_cb callback) {
    std::lock_guard lock(mutex_);
    logCallback_ = callback;
}

void Policy::setConnectionTimeout(uint32_t timeout) {
    std::lock_guard lock(mutex_);
    connectionTimeout_ = timeout;
}

void Policy::setConnectionRetries(uint32_t retries) {
    std::lock_guard lock(mutex_);
    connectionRetries_ = retries;
}

void Policy::log(int level, int reason, const std::string& message) const {
    sa_log_cb callback;
    {
        std::lock_guard lock(mutex_);
        if (level == SA_LOG_DEBUG && !debug_)
            return;
        // Copied under the lock, so that a concurrent setLogCallback cannot change it between the
        // test and the call.
        callback = logCallback_;
    }
    // Outside the lock: the callback may call back into the engine.
    if (callback)
        callback(handle, nullptr, level, "engine", reason, message.c_str());
}

void Policy::logInactive(const LoadStats& st) const {
    auto count = [&](InactiveReason r) {
        auto it = st.inactive.find(r);
        // A reason that no rule was dropped for has no entry in the map and counts as zero.
        return it == st.inactive.end() ? size_t{0} : it->second.size();
    };
    size_t inactive = 0;
    for (const auto& [reason, names] : st.inactive)
        inactive += names.size();
    // Ignored settings alone do not cause the warning; their number is only added when something
    // else does.
    if (inactive || st.badRules || st.unreadableFiles)
        log(SA_LOG_WARNING, SA_REASON_RULE_SKIPPED,
            "rules inactive: " + std::to_string(inactive) + " (" +
                std::to_string(count(InactiveReason::PluginMissing)) + " of plugins not implemented, " +
                std::to_string(count(InactiveReason::EvalMissing)) + " eval functions not implemented, " +
                std::to_string(count(InactiveReason::Network)) + " network tests, " +
                std::to_string(count(InactiveReason::FeatureMissing)) + " of features not implemented); " +
                std::to_string(st.badRules) + " malformed; " + std::to_string(st.unreadableFiles) +
                " files unreadable; " + std::to_string(st.ignoredLines) + " settings ignored");
    // By name at debug level, a few dozen names a line.
    constexpr size_t kNamesPerLine = 40;
    for (const auto& [reason, names] : st.inactive)
        for (size_t i = 0; i < names.size(); i += kNamesPerLine) {
            std::string line = std::string("inactive, ") + inactiveReasonText(reason) + ":";
            for (size_t k = i; k < std::min(names.size(), i + kNamesPerLine); ++k)
                line += " " + names[k];
            log(SA_LOG_DEBUG, SA_REASON_RULE_SKIPPED, line);
        }
}

// Everything is loaded into a new rule set aside and stored only at the end. When arguments or
// loading fail, the earlier rules and profile stay in use, though the debug switch may already
// have changed.
bool Policy::configure(const char* arguments) {
    EngineArguments args;
    std::string error;
    if (!arguments || !parseEngineArguments(arguments, args, error)) {
        log(SA_LOG_ERROR, SA_REASON_BAD_ARGUMENTS,
            "engine arguments not understood: " + (arguments ? error : std::string("none given")));
        return false;
    }
    {
        // Set before loading, so that the debug messages about the rule files below are already
        // let through or held back as asked.
        std::lock_guard lock(mutex_);
        debug_ = args.debug;
    }
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser parser(*rules);
    bool loaded = parser.loadDirectory(args.rulesDir);
    rules->finalise();
    const LoadStats& st = rules->stats();
    for (const std::string& p : st.problems)
        log(SA_LOG_DEBUG, SA_REASON_RULE_FILE, "rules: " + p);
    if (!loaded) {
        log(SA_LOG_ERROR, SA_REASON_NO_RULES, "no rule file could be read in " + args.rulesDir);
        return false;
    }
    log(SA_LOG_INFO, SA_REASON_NONE,
        "policy " + name_ + ": " + std::to_string(st.rules) + " rules from " + std::to_string(st.files) +
            " files in " + args.rulesDir + ", required score " + std::to_string(rules->requiredScore()));
    logInactive(st);
    // Taken only after the logging above, as log() locks the same mutex. Rules and profile change
    // under one lock, so no reader sees the new one with the old other.
    std::lock_guard lock(mutex_);
    rulesDir_ = args.rulesDir;
    profileDir_ = args.profileDir;
    rules_ = rules;
    profile_ = std::make_shared<ScoringProfile>(rules_, prefs_);
    return true;
}

std::shared_ptr<const ScoringProfile> Policy::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

std::shared_ptr<const RuleSet> Policy::rules() const {
    std::lock_guard lock(mutex_);
    return rules_;
}

Preferences Policy::preferences() const {
    std::lock_guard lock(mutex_);
    return prefs_;
}

// A new profile is built instead of changing the current one, which running scans may still hold.
// Before any rules are loaded only the preferences are kept, and configure() applies them later.
void Policy::commit(Preferences prefs) {
    std::lock_guard lock(mutex_);
    prefs_ = std::move(prefs);
    if (rules_)
        profile_ = std::make_shared<ScoringProfile>(rules_, prefs_);
}

void Scanner::setData(const char* data, uint32_t length) {
    // A null pointer with length 0 is an empty message and can be scanned; a null pointer with any
    // other length counts as no data.
    hasData_ = data != nullptr || length == 0;
    // One byte beyond what is scanned, so that the parser sees that the message was longer.
    size_t keep = std::min<size_t>(length, MailLimits{}.maxInput + 1);
    data_.assign(data && keep ? data : "", data ? keep : 0);
}

bool Scanner::scan(sa_overall_result_cb overall, sa_each_rule_cb eachRule) {
    // This reference keeps the profile and its rules alive until the scan ends, even if
    // configure() or commit() replaces them meanwhile.
    auto profile = policy_->profile();
    if (!profile || !hasData_) {
        policy_->log(SA_LOG_ERROR, SA_REASON_NO_SCAN_DATA,
                     profile ? "scan without a message" : "scan before the rules were loaded");
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    // A timeout of 0 means no limit. The clock starts before parsing, so time spent there is taken
    // from what the scorer has left.
    auto deadline =
        timeout_ ? start + std::chrono::seconds(timeout_) : std::chrono::steady_clock::time_point::max();
    MailMessage mail = MailMessage::parse(data_);
    if (mail.truncated())
        policy_->log(SA_LOG_WARNING, SA_REASON_SCAN_TRUNCATED,
                     "message of " + std::to_string(data_.size()) + " bytes scanned only in part");
    Scorer scorer(*profile);
    ScanOutcome outcome = scorer.scan(mail, deadline);
    // Patterns that gave up do not fail the scan; the score stands and only a warning is logged.
    if (outcome.limitFailures)
        policy_->log(SA_LOG_WARNING, SA_REASON_MATCH_LIMIT,
                     std::to_string(outcome.limitFailures) + " pattern matches gave up at their limit");
    // Checked before any result is reported, so a scan that timed out calls neither callback.
    if (outcome.timedOut) {
        policy_->log(SA_LOG_ERROR, SA_REASON_SCAN_TIMEOUT,
                     "scan ran out of its " + std::to_string(timeout_) + " seconds");
        return false;
    }
    const RuleSet& rules = profile->rules();
    // Each entry is an index into the rule list of this same profile, so it must not be used with
    // the rules of another.
    for (size_t i : outcome.fired) {
        const Rule& r = rules.rules()[i];
        std::u16string description = toUtf16(r.description);
        // The description is a local of this round, so the callback must copy it to keep it.
        // Returning 0 ends the scan as failed, and the overall result is then not reported.
        if (eachRule && eachRule(handle, nullptr, r.score, r.name.c_str(), description.c_str()) == 0)
            return false;
    }
    std::string version = checkerVersion(&rules);
    // The overall result comes after all fired rules, and a 0 from this callback also makes the
    // scan fail. A missing callback is skipped and does not.
    if (overall && overall(handle, nullptr, version.c_str(), outcome.score) == 0)
        return false;
    char summary[128];
    snprintf(summary, sizeof summary, "scored %.3f (required %.3f), %zu rules fired", outcome.score,
             rules.requiredScore(), outcome.fired.size());
    policy_->log(SA_LOG_DEBUG, SA_REASON_NONE, summary);
    return true;
}

} // namespace spamengine
