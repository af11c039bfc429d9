// The engine's objects behind the handles: a policy (rules and preferences), its scanners and drafts.
#pragma once

#include "libspamassassin.h"
#include "scorer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace spamengine {

class Policy {
  public:
    explicit Policy(std::string name) : name_(std::move(name)) {}

    uint32_t handle = 0;
    std::atomic<void*> context{nullptr};

    void setLogCallback(sa_log_cb callback);
    void setConnectionTimeout(uint32_t timeout);
    void setConnectionRetries(uint32_t retries);
    // Reads the argument text and loads the rules directory; the rules in use stay when it fails.
    bool configure(const char* arguments);
    // The rules with the committed preferences; null until rules are loaded.
    std::shared_ptr<const ScoringProfile> profile() const;
    std::shared_ptr<const RuleSet> rules() const;
    Preferences preferences() const;
    void commit(Preferences prefs);
    void log(int level, int reason, const std::string& message) const;

  private:
    void logInactive(const LoadStats& stats) const;

    std::string name_;
    mutable std::mutex mutex_;
    sa_log_cb logCallback_ = nullptr;
    bool debug_ = false;
    uint32_t connectionTimeout_ = 0, connectionRetries_ = 0; // kept; this engine scores in process
    std::string rulesDir_, profileDir_;
    std::shared_ptr<const RuleSet> rules_;
    Preferences prefs_;
    std::shared_ptr<const ScoringProfile> profile_;
};

class Scanner {
  public:
    explicit Scanner(std::shared_ptr<Policy> policy) : policy_(std::move(policy)) {}

    uint32_t handle = 0;
    std::atomic<void*> context{nullptr};

    void setTimeout(uint32_t seconds) { timeout_ = seconds; }
    void setData(const char* data, uint32_t length);
    bool scan(sa_overall_result_cb overall, sa_each_rule_cb eachRule);

  private:
    std::shared_ptr<Policy> policy_;
    std::string data_;
    bool hasData_ = false;
    uint32_t timeout_ = 0;
};

// Preferences being edited: they reach the policy's scans only when saved.
struct PrefsDraft {
    std::shared_ptr<Policy> policy;
    Preferences prefs;
};

// The checker version that results carry.
std::string checkerVersion(const RuleSet* rules);

} // namespace spamengine
