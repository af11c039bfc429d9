// Settings of the rule files that the plugins read, prepared once per rule set.
#include "pluginsettings.h"

#include "ruleset.h"
#include "scorer.h"

#include <cctype>
#include <sstream>

namespace spamengine {

namespace {
// Turns the raw directive lines of a rule set into sets, lists and maps, then answers questions
// about mail domains from them. PluginSettings::build runs first and passes the lines of each
// directive to a small handler; the queries are const and read only what it stored. Domains and
// suffixes are folded to lower case both when stored and when asked for, so plain string equality
// is enough to compare them. With no suffix lists loaded, registeredDomain falls back to the last
// two labels and hasKnownTld answers false.
std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, and bytes above 127 are negative
    // where char is signed, hence the cast.
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    // A run of white space is one separator, so a blank line gives an empty list, not an empty
    // word.
    while (in >> w)
        out.push_back(w);
    return out;
}

// "(NAME) a b c" as the list name and its entries; false without a name.
bool listLine(const std::string& line, std::string& name, std::vector<std::string>& entries) {
    std::vector<std::string> w = words(line);
    // "(A)" is the shortest form taken; "()" is refused. A name cannot hold blanks: "(MY LIST) x"
    // has "(MY" as its first word, which lacks the closing bracket.
    if (w.empty() || w[0].size() < 3 || w[0].front() != '(' || w[0].back() != ')')
        return false;
    name = w[0].substr(1, w[0].size() - 2);
    entries.assign(w.begin() + 1, w.end());
    return true;
}
} // namespace

PluginSettings PluginSettings::build(const RuleSet& rules) {
    PluginSettings s;
    auto each = [&](const char* directive, auto&& fn) {
        for (const std::string& line : rules.setting(directive))
            fn(line);
    };
    // Networks: lines in file order, a clear_ line empties what came before.
    for (const char* kind : {"trusted", "internal", "msa"}) {
        NetList& list = std::string(kind) == "trusted"    ? s.trust.trusted
                        : std::string(kind) == "internal" ? s.trust.internal
                                                          : s.trust.msa;
        // The joined name is a temporary that lives until each() returns, which is enough because
        // the lines are handled within that call.
        each((std::string(kind) + "_networks").c_str(), [&](const std::string& line) { list.add(line); });
    }
    for (const char* d : {"freemail_domains"})
        each(d, [&](const std::string& line) {
            for (const std::string& w : words(line)) {
                std::string domain = lower(w);
                // Plain domains go to a hash set for one lookup; only those with wildcards need
                // the slower walk in isFreemail.
                if (domain.find_first_of("*?") != std::string::npos)
                    s.freemailGlobs.push_back(domain);
                else
                    s.freemail.insert(domain);
            }
        });
    // Both spellings feed one list, so a rule set may use either or mix them.
    for (const char* d : {"freemail_whitelist", "freemail_welcomelist"})
        each(d, [&](const std::string& line) {
            for (const std::string& w : words(line))
                s.freemailWelcome.push_back(lower(w));
        });
    each("util_rb_tld", [&](const std::string& line) {
        for (const std::string& w : words(line))
            s.tld.insert(lower(w));
    });
    each("util_rb_2tld", [&](const std::string& line) {
        for (const std::string& w : words(line))
            s.tld2.insert(lower(w));
    });
    each("util_rb_3tld", [&](const std::string& line) {
        for (const std::string& w : words(line))
            s.tld3.insert(lower(w));
    });
    each("enlist_uri_host", [&](const std::string& line) {
        std::string name;
        std::vector<std::string> entries;
        // Lines with the same name add to one list. A name without entries creates no list, since
        // the map is touched only inside the loop.
        if (listLine(line, name, entries))
            for (const std::string& e : entries)
                s.uriHostLists[name].push_back(lower(e));
    });
    each("enlist_addrlist", [&](const std::string& line) {
        std::string name;
        std::vector<std::string> entries;
        if (listLine(line, name, entries))
            for (const std::string& e : entries)
                s.addressLists[name].push_back(lower(e));
    });
    for (const char* d : {"whitelist_bounce_relays", "welcomelist_bounce_relays"})
        each(d, [&](const std::string& line) {
            for (const std::string& w : words(line))
                s.bounceRelays.push_back(lower(w));
        });
    each("envelope_sender_header", [&](const std::string& line) {
        // Unlike the other words read here, these keep the case they were written in.
        for (const std::string& w : words(line))
            s.envelopeSenderHeaders.push_back(w);
    });
    return s;
}

namespace {
// Globs of free mail domains: * and ? never stand for a dot.
bool domainGlob(std::string_view glob, std::string_view text) {
    if (glob.empty())
        return text.empty();
    // The star tries to stand for nothing, then one more character each round, up to a dot or the
    // end. So "mail.*" matches "mail.fr", but for "mail.co.uk" it stops at the dot after "co" and
    // fails.
    if (glob[0] == '*') {
        for (size_t i = 0;; ++i) {
            if (domainGlob(glob.substr(1), text.substr(i)))
                return true;
            if (i >= text.size() || text[i] == '.')
                return false;
        }
    }
    if (text.empty() || (glob[0] == '?' ? text[0] == '.' : glob[0] != text[0]))
        return false;
    return domainGlob(glob.substr(1), text.substr(1));
}

// Role addresses of a service, not accounts of its users.
bool isRoleAddress(std::string_view local) {
    return local == "info" || local == "support" || local == "postmaster" || local == "abuse" ||
           local == "mailer-daemon" || local == "webmaster";
}
} // namespace

bool PluginSettings::isFreemail(std::string_view addressOrDomain) const {
    std::string address = lower(addressOrDomain);
    // The last '@' separates the domain, so one inside a quoted local part does no harm.
    size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? address : address.substr(at + 1);
    if (domain.empty() || (at != std::string::npos && isRoleAddress(std::string_view(address).substr(0, at))))
        return false;
    // Exceptions are tested before the free mail lists, so they win over a domain that is in both.
    for (const std::string& w : freemailWelcome)
        if (w == address || w == domain)
            return false;
    if (freemail.count(domain))
        return true;
    for (const std::string& g : freemailGlobs)
        if (domainGlob(g, domain))
            return true;
    return false;
}

std::string PluginSettings::registeredDomain(std::string_view hostText) const {
    std::string host = lower(hostText);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    uint8_t ip[16];
    if (host.empty() || parseIp(host, ip))
        return host;
    std::vector<size_t> dots;
    for (size_t i = 0; i < host.size(); ++i)
        if (host[i] == '.')
            dots.push_back(i);
    auto lastLabels = [&](size_t n) -> std::string {
        if (dots.size() < n)
            return host;
        return host.substr(dots[dots.size() - n] + 1);
    };
    size_t keep = 2;
    if (dots.size() >= 3 && tld3.count(lastLabels(3)))
        keep = 4;
    else if (dots.size() >= 2 && tld2.count(lastLabels(2)))
        keep = 3;
    if (dots.size() < keep)
        return host;
    return host.substr(dots[dots.size() - keep] + 1);
}

bool PluginSettings::hasKnownTld(std::string_view domain) const {
    size_t dot = domain.rfind('.');
    // The second test refuses a domain that ends in a dot, whose last label would be empty.
    return dot != std::string_view::npos && dot + 1 < domain.size() &&
           domain.find_first_of(" \t\r\n") == std::string_view::npos &&
           tld.count(lower(domain.substr(dot + 1)));
}

} // namespace spamengine
