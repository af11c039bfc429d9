// Eval functions of address and host lists: welcome and block lists, free mail services, bounce relays.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"
#include "scorer.h"

#include <iterator>
#include <sstream>

namespace spamengine {

using namespace evalutil;

namespace {
// Checks a mail's addresses, link hosts, relays and subject against configured lists, and looks
// for free mail senders. Small collectors pull lower-case addresses out of headers or body, and
// matchers then compare them with globs or ask the settings whether they are free mail. The lists
// come from three places: directives in the rule files, the user's preferences and the plugin
// settings. Thin wrappers choose the directives or addresses for each rule name, and the table at
// the end binds names to wrappers. No state is kept between calls, so each one collects its
// addresses anew.
constexpr size_t kMaxBodyAddresses = 50;

// Splits at any run of white space; a blank line gives an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Every address of the header values given, lower case.
std::vector<std::string> addressesIn(std::string_view text) {
    std::vector<std::string> out;
    auto isLocal = [](char c) {
        return isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("._%+-'").find(c) != std::string_view::npos;
    };
    auto isDomain = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
    // The limit counts distinct addresses kept, since duplicates are not added. It applies to
    // header values as well as to the body.
    for (size_t at = text.find('@'); at != std::string_view::npos && out.size() < kMaxBodyAddresses;
         at = text.find('@', at + 1)) {
        size_t s = at;
        while (s > 0 && isLocal(text[s - 1]))
            --s;
        size_t e = at + 1;
        while (e < text.size() && isDomain(text[e]))
            ++e;
        // A dot or hyphen at the end is taken as punctuation of the sentence, not as part of the
        // domain.
        while (e > at + 1 && (text[e - 1] == '.' || text[e - 1] == '-'))
            --e;
        std::string_view domain = text.substr(at + 1, e - at - 1);
        // Drops an "@" with nothing usable before it, and domains without a dot, such as
        // "root@localhost".
        if (s == at || domain.find('.') == std::string_view::npos)
            continue;
        std::string a = lower(text.substr(s, e - s));
        if (std::find(out.begin(), out.end(), a) == out.end())
            out.push_back(std::move(a));
    }
    return out;
}

// The name may carry a suffix: "Reply-To:addr" asks for the first address of Reply-To only, while
// plain "Reply-To" gives every address found in the value. Any other suffix is cut off and
// ignored. A missing header gives an empty vector.
std::vector<std::string> headerAddresses(ScanContext& scan, std::string name) {
    bool addrOnly = false;
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        addrOnly = name.substr(colon + 1) == "addr";
        name = name.substr(0, colon);
    }
    std::string value;
    if (!scan.header(name, false, value))
        return {};
    if (addrOnly) {
        std::string a = lower(firstAddress(value));
        return a.empty() ? std::vector<std::string>{} : std::vector<std::string>{a};
    }
    return addressesIn(value);
}

// Collects from the three sender headers in this order and keeps each address once, so a rule can
// match on any of them, not just on From.
std::vector<std::string> fromAddresses(ScanContext& scan) {
    std::vector<std::string> out;
    for (const char* h : {"From", "Resent-From", "EnvelopeFrom"})
        for (const std::string& a : headerAddresses(scan, h))
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
    return out;
}

// The limit in addressesIn applies before the free mail filter, so a free mail address that
// follows 50 other distinct ones in the body is not seen.
std::vector<std::string> bodyFreemails(ScanContext& scan) {
    std::vector<std::string> out;
    for (const std::string& a : addressesIn(scan.mail().bodyText()))
        if (scan.settings().isFreemail(a))
            out.push_back(a);
    return out;
}

// One address must meet both conditions, being free mail and matching the pattern. Without a
// pattern any free mail address is enough.
bool anyFreemail(ScanContext& scan, const std::vector<std::string>& addresses, const EvalCall& call) {
    for (const std::string& a : addresses)
        if (scan.settings().isFreemail(a) && (!call.pattern || call.pattern->matches(a, scan.scratch())))
            return true;
    return false;
}

double freemailFrom(ScanContext& scan, const EvalCall& call) {
    return anyFreemail(scan, fromAddresses(scan), call) ? 1 : 0;
}

// The header name comes from the rule and may end in ":addr" to restrict the test to the first
// address.
double freemailHeader(ScanContext& scan, const EvalCall& call) {
    return anyFreemail(scan, headerAddresses(scan, arg(call, 0)), call) ? 1 : 0;
}

double freemailBody(ScanContext& scan, const EvalCall& call) {
    return anyFreemail(scan, addressesIn(scan.mail().bodyText()), call) ? 1 : 0;
}

// A free mail Reply-To that differs from a free mail From or body address; with "reply" and no Reply-To,
// a free mail From that differs from a free mail address of the body.
double freemailReplyTo(ScanContext& scan, const EvalCall& call) {
    const PluginSettings& s = scan.settings();
    std::vector<std::string> replyTo = headerAddresses(scan, "Reply-To:addr");
    std::vector<std::string> from = headerAddresses(scan, "From:addr");
    std::vector<std::string> body = bodyFreemails(scan);
    std::string f = from.empty() ? "" : from[0];
    bool fromFree = !f.empty() && s.isFreemail(f);
    // Mail sent from an address that takes no answers says nothing by its Reply-To.
    std::string env = scan.envelopeFrom();
    // Without an "@", find gives npos and the whole string is kept. The rfind calls with position
    // 0 are prefix tests, so "noreply-7" counts too.
    std::string envLocal = env.substr(0, env.find('@'));
    if (envLocal.rfind("noreply", 0) == 0 || envLocal.rfind("no-reply", 0) == 0 ||
        envLocal.rfind("donotreply", 0) == 0 || envLocal.rfind("do-not-reply", 0) == 0)
        return 0;
    // Without a Reply-To, only the "reply" mode goes on, and it needs a free mail From. Any free
    // mail address in the body other than that From is then a hit.
    if (replyTo.empty()) {
        if (arg(call, 0) != "reply" || !fromFree)
            return 0;
        for (const std::string& b : body)
            if (b != f)
                return 1;
        return 0;
    }
    const std::string& r = replyTo[0];
    if (!s.isFreemail(r))
        return 0;
    if (fromFree && f != r)
        return 1;
    for (const std::string& b : body)
        if (b != r)
            return 1;
    return 0;
}

// The policy's and the rule files' address lists.
bool fromListed(ScanContext& scan, bool welcome) {
    const RuleSet& rules = scan.rules();
    const auto& fromRules = welcome ? rules.whitelist() : rules.blacklist();
    const auto& fromPrefs = welcome ? scan.prefs().whitelist : scan.prefs().blacklist;
    // With both lists empty the answer is known, which saves collecting the sender addresses.
    if (fromRules.empty() && fromPrefs.empty())
        return false;
    for (const std::string& a : fromAddresses(scan))
        for (const auto* globs : {&fromRules, &fromPrefs})
            for (const std::string& g : *globs)
                if (globMatch(g, a))
                    return true;
    return false;
}

double fromWelcome(ScanContext& scan, const EvalCall&) {
    return fromListed(scan, true) ? 1 : 0;
}
double fromBlock(ScanContext& scan, const EvalCall&) {
    return fromListed(scan, false) ? 1 : 0;
}

// A directive may occur on several lines, each with several globs. One match between any glob and
// any address is enough, and an unset directive or an empty address list gives false.
bool settingGlobsMatch(ScanContext& scan, std::initializer_list<const char*> directives,
                       const std::vector<std::string>& addresses) {
    for (const char* d : directives)
        for (const std::string& line : scan.rules().setting(d))
            for (const std::string& g : words(line))
                for (const std::string& a : addresses)
                    if (globMatch(lower(g), a))
                        return true;
    return false;
}

// Duplicates may stay in, because the callers only ask whether some recipient matches.
std::vector<std::string> recipients(ScanContext& scan) {
    std::vector<std::string> out;
    for (const char* h : {"To", "Cc"})
        for (const std::string& a : headerAddresses(scan, h))
            out.push_back(a);
    return out;
}

double toWelcome(ScanContext& scan, const EvalCall&) {
    return settingGlobsMatch(scan, {"whitelist_to", "welcomelist_to"}, recipients(scan));
}
double toBlock(ScanContext& scan, const EvalCall&) {
    return settingGlobsMatch(scan, {"blacklist_to", "blocklist_to"}, recipients(scan));
}
double toMoreSpam(ScanContext& scan, const EvalCall&) {
    return settingGlobsMatch(scan, {"more_spam_to"}, recipients(scan));
}
double toAllSpam(ScanContext& scan, const EvalCall&) {
    return settingGlobsMatch(scan, {"all_spam_to"}, recipients(scan));
}

// def_welcomelist_from_rcvd ADDRESS DOMAIN: the sender matches and a relay of that domain delivered it.
bool fromRcvdListed(ScanContext& scan, std::initializer_list<const char*> directives) {
    std::vector<std::string> from = fromAddresses(scan);
    for (const char* d : directives)
        for (const std::string& line : scan.rules().setting(d)) {
            std::vector<std::string> w = words(line);
            // A line needs both a sender glob and a domain; further words are ignored.
            if (w.size() < 2)
                continue;
            std::string glob = lower(w[0]), domain = lower(w[1]);
            bool sender = std::any_of(from.begin(), from.end(),
                                      [&](const std::string& a) { return globMatch(glob, a); });
            if (!sender)
                continue;
            for (const Relay& r : scan.relays().all()) {
                const std::string& host = r.rdns;
                // Accepts the domain itself or a host below it. For "mx.example.org" and
                // "example.org" the comparison starts at 14 - 11 - 1 = 2 and finds ".example.org";
                // "badexample.org" has "d" there and fails. The size test keeps that subtraction
                // from going below zero.
                if (host == domain ||
                    (host.size() > domain.size() &&
                     host.compare(host.size() - domain.size() - 1, std::string::npos, "." + domain) == 0))
                    return true;
                if (!r.trusted)
                    break; // only the relay that handed it to us counts
            }
        }
    return false;
}

double fromDefaultWelcome(ScanContext& scan, const EvalCall&) {
    return fromRcvdListed(scan, {"def_whitelist_from_rcvd", "def_welcomelist_from_rcvd"});
}

bool hostListed(const std::string& host, const std::vector<std::string>& list) {
    bool listed = false;
    // The longest listed parent of the host decides; "!" entries remove.
    size_t best = 0;
    for (const std::string& entry : list) {
        bool remove = !entry.empty() && entry[0] == '!';
        std::string e = remove ? entry.substr(1) : entry;
        bool match = host == e || (host.size() > e.size() &&
                                   host.compare(host.size() - e.size() - 1, std::string::npos, "." + e) == 0);
        // The >= lets the later of two entries of equal length decide, so the order of the list
        // matters when an entry and its "!" form are both present.
        if (match && e.size() >= best) {
            best = e.size();
            listed = !remove;
        }
    }
    return listed;
}

// The first argument names the list to use; an unknown name gives 0. Unlike the directives read in
// uriHostInSetting, these entries are compared without being lowered first.
double uriHostListed(ScanContext& scan, const EvalCall& call) {
    auto it = scan.settings().uriHostLists.find(arg(call, 0));
    if (it == scan.settings().uriHostLists.end())
        return 0;
    for (const UriDetail& d : scan.mail().uriDetails())
        if (!d.host.empty() && hostListed(d.host, it->second))
            return 1;
    return 0;
}

double uriHostInSetting(ScanContext& scan, std::initializer_list<const char*> directives) {
    // The words of all directives go into one list before any host is tested, so a "!" entry under
    // one spelling of the directive also overrides an entry under the other.
    std::vector<std::string> list;
    for (const char* d : directives)
        for (const std::string& line : scan.rules().setting(d))
            for (const std::string& w : words(line))
                list.push_back(lower(w));
    if (list.empty())
        return 0;
    for (const UriDetail& d : scan.mail().uriDetails())
        if (!d.host.empty() && hostListed(d.host, list))
            return 1;
    return 0;
}

double uriHostWelcome(ScanContext& scan, const EvalCall&) {
    return uriHostInSetting(scan, {"whitelist_uri_host", "welcomelist_uri_host"});
}
double uriHostBlock(ScanContext& scan, const EvalCall&) {
    return uriHostInSetting(scan, {"blacklist_uri_host", "blocklist_uri_host"});
}

// The rule's first argument picks the named list, and an unknown name gives 0. One address that
// fits one glob is enough.
double addressesInList(ScanContext& scan, const EvalCall& call, const std::vector<std::string>& addresses) {
    auto it = scan.settings().addressLists.find(arg(call, 0));
    if (it == scan.settings().addressLists.end())
        return 0;
    for (const std::string& a : addresses)
        for (const std::string& g : it->second)
            if (globMatch(g, a))
                return 1;
    return 0;
}

double fromInList(ScanContext& scan, const EvalCall& call) {
    return addressesInList(scan, call, fromAddresses(scan));
}
// Looks at the first Reply-To address only, whereas fromInList tries every sender address.
double replyToInList(ScanContext& scan, const EvalCall& call) {
    return addressesInList(scan, call, headerAddresses(scan, "Reply-To:addr"));
}

// The envelope sender's domain is that of a relay that handled the mail.
double mailfromMatchesRcvd(ScanContext& scan, const EvalCall&) {
    std::string domain = domainOf(scan.envelopeFrom());
    // Mail without a usable envelope sender has no domain to compare and cannot match.
    if (domain.empty())
        return 0;
    const PluginSettings& s = scan.settings();
    std::string registered = s.registeredDomain(domain);
    // Our own relays and the one that handed the mail to them: what lies beyond is only claimed.
    for (const Relay& r : scan.relays().all()) {
        // Both sides are reduced to their registered domain, so different hosts of one domain
        // agree: bounce.example.org matches mx.example.org if both reduce to example.org. Relays
        // without a reverse name are passed over.
        if (!r.rdns.empty() && s.registeredDomain(r.rdns) == registered)
            return 1;
        if (!r.trusted)
            break;
    }
    return 0;
}

// Says only whether bounce relays are configured and does not look at the mail, so rules can tell
// a missing setting from a bounce that did not match.
double anyBounceRelays(ScanContext& scan, const EvalCall&) {
    return scan.settings().bounceRelays.empty() ? 0 : 1;
}

// A bounce that quotes a Received line of one of our own relays.
double bounceRelays(ScanContext& scan, const EvalCall&) {
    const auto& relays = scan.settings().bounceRelays;
    if (relays.empty())
        return 0;
    // Lowered so that "Received:" is found in any case. The relay names are searched as stored, so
    // they have to be lower case to match.
    std::string body = lower(scan.mail().rawBody());
    // The step of 9 is the length of "received:", which moves the search past the label just
    // handled.
    for (size_t p = body.find("received:"); p != std::string::npos; p = body.find("received:", p + 9)) {
        // Takes up to 300 characters rather than one line, so a header folded over several lines
        // is covered. The minimum keeps the view inside the body when less is left.
        std::string_view line(body.data() + p, std::min<size_t>(body.size() - p, 300));
        for (const std::string& r : relays)
            if (line.find(r) != std::string_view::npos)
                return 1;
    }
    return 0;
}

double subjectInSetting(ScanContext& scan, std::initializer_list<const char*> directives) {
    std::string subject;
    if (!scan.mail().header("Subject", false, subject))
        return 0;
    subject = lower(trim(subject));
    for (const char* d : directives)
        for (const std::string& line : scan.rules().setting(d))
            if (globMatch(lower(trim(line)), subject))
                return 1;
    return 0;
}

double subjectWelcome(ScanContext& scan, const EvalCall&) {
    return subjectInSetting(scan, {"whitelist_subject", "welcomelist_subject"});
}
double subjectBlock(ScanContext& scan, const EvalCall&) {
    return subjectInSetting(scan, {"blacklist_subject", "blocklist_subject"});
}

// Old and new spellings of a rule name share one function, so both give the same result. The third
// field is 0 or 1 just for the entries whose functions use call.pattern, and -1 for the others.
const EvalFunction kFunctions[] = {
    {"check_freemail_from", freemailFrom, 0, nullptr},
    {"check_freemail_header", freemailHeader, 1, nullptr},
    {"check_freemail_body", freemailBody, 0, nullptr},
    {"check_freemail_replyto", freemailReplyTo, -1, nullptr},
    {"check_from_in_whitelist", fromWelcome, -1, nullptr},
    {"check_from_in_welcomelist", fromWelcome, -1, nullptr},
    {"check_from_in_blacklist", fromBlock, -1, nullptr},
    {"check_from_in_blocklist", fromBlock, -1, nullptr},
    {"check_to_in_whitelist", toWelcome, -1, nullptr},
    {"check_to_in_welcomelist", toWelcome, -1, nullptr},
    {"check_to_in_blacklist", toBlock, -1, nullptr},
    {"check_to_in_blocklist", toBlock, -1, nullptr},
    {"check_to_in_more_spam", toMoreSpam, -1, nullptr},
    {"check_to_in_all_spam", toAllSpam, -1, nullptr},
    {"check_from_in_default_whitelist", fromDefaultWelcome, -1, nullptr},
    {"check_from_in_default_welcomelist", fromDefaultWelcome, -1, nullptr},
    {"check_uri_host_listed", uriHostListed, -1, nullptr},
    {"check_uri_host_in_whitelist", uriHostWelcome, -1, nullptr},
    {"check_uri_host_in_welcomelist", uriHostWelcome, -1, nullptr},
    {"check_uri_host_in_blacklist", uriHostBlock, -1, nullptr},
    {"check_uri_host_in_blocklist", uriHostBlock, -1, nullptr},
    {"check_from_in_list", fromInList, -1, nullptr},
    {"check_replyto_in_list", replyToInList, -1, nullptr},
    {"check_mailfrom_matches_rcvd", mailfromMatchesRcvd, -1, nullptr},
    {"have_any_bounce_relays", anyBounceRelays, -1, nullptr},
    {"check_whitelist_bounce_relays", bounceRelays, -1, nullptr},
    {"check_welcomelist_bounce_relays", bounceRelays, -1, nullptr},
    {"check_subject_in_whitelist", subjectWelcome, -1, nullptr},
    {"check_subject_in_welcomelist", subjectWelcome, -1, nullptr},
    {"check_subject_in_blacklist", subjectBlock, -1, nullptr},
    {"check_subject_in_blocklist", subjectBlock, -1, nullptr},
};
} // namespace

EvalTable listEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

// An empty table: the count of 0 goes with the null pointer, so there is nothing to walk. The link
// host rules are registered in the table above.
EvalTable uriEvalFunctions() {
    return {nullptr, 0};
}

} // namespace spamengine
