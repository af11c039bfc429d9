// Settings of the rule files that the plugins read, prepared once per rule set.
#pragma once

#include "relays.h"

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace spamengine {

class RuleSet;

struct PluginSettings {
    TrustSettings trust;
    std::unordered_set<std::string> freemail; // domains
    std::vector<std::string> freemailGlobs;   // domains with * or ?
    std::vector<std::string> freemailWelcome; // addresses and domains (globs) never counted as free mail
    std::unordered_set<std::string> tld, tld2, tld3;
    std::map<std::string, std::vector<std::string>> uriHostLists; // list name -> hosts (a leading ! removes)
    std::map<std::string, std::vector<std::string>> addressLists; // list name -> address globs
    std::vector<std::string> bounceRelays;
    std::vector<std::string> envelopeSenderHeaders;

    static PluginSettings build(const RuleSet& rules);
    // Whether the domain of `address` (or a domain itself) is a free mail service.
    bool isFreemail(std::string_view addressOrDomain) const;
    // The registered domain of a host name ("www.shop.example.co.uk" gives "example.co.uk").
    std::string registeredDomain(std::string_view host) const;
    // Whether the last label of a domain is a top-level domain the rule files know.
    bool hasKnownTld(std::string_view domain) const;
};

} // namespace spamengine
