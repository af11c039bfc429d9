// What the tests of one scan see: the mail, the rule set's settings, the policy's preferences, and what
// is derived from the mail once and shared by the tests (the relay path and the pseudo-headers).
#pragma once

#include "images.h"
#include "mailmessage.h"
#include "pattern.h"
#include "pluginsettings.h"
#include "relays.h"
#include "ruleset.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

struct Preferences;

class ScanContext {
  public:
    ScanContext(const MailMessage& mail, const RuleSet& rules, const Preferences& prefs,
                MatchScratch& scratch)
        : mail_(mail), rules_(rules), settings_(rules.pluginSettings()), prefs_(prefs), scratch_(scratch) {}

    const MailMessage& mail() const { return mail_; }
    const RuleSet& rules() const { return rules_; }
    const PluginSettings& settings() const { return settings_; }
    const Preferences& prefs() const { return prefs_; }
    MatchScratch& scratch() { return scratch_; }

    const RelayPath& relays();
    // A header by name as rule files name them, with the pseudo-headers (ALL, ToCc, MESSAGEID,
    // EnvelopeFrom, X-Spam-Relays-*); false when the mail has none.
    bool header(std::string_view name, bool raw, std::string& out);
    // The address the mail was sent from in the SMTP envelope, or empty.
    std::string envelopeFrom();
    // The first address of a header, lower case, or empty.
    std::string address(std::string_view header);
    // The dates of the Received headers that have one, the most recent first.
    std::vector<long long> receivedTimes();
    // The sizes of the mail's images, read once.
    const ImageFacts& images();

  private:
    const MailMessage& mail_;
    const RuleSet& rules_;
    const PluginSettings& settings_;
    const Preferences& prefs_;
    MatchScratch& scratch_;
    std::optional<RelayPath> relays_;
    std::optional<ImageFacts> images_;
};

// Seconds since 1970 of an RFC 5322 date ("Tue, 3 Mar 2026 10:00:00 +0100"), or -1.
long long parseMailDate(std::string_view text);

} // namespace spamengine
