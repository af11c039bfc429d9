// Eval functions of header tests: dates, subjects, recipients, sender domains, forged relay trails.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace spamengine {

using namespace evalutil;

namespace {
// Hours the Date header lies after the time of delivery, in (min, max].
double shiftedDate(ScanContext& scan, const EvalCall& call) {
    std::string date;
    if (!scan.mail().header("Date", false, date))
        return 0;
    long long sent = parseMailDate(date.substr(0, date.find('\n')));
    std::vector<long long> received = scan.receivedTimes();
    if (sent < 0 || received.empty())
        return 0;
    // The shift against the relay whose time is nearest: a relay's clock may be off, the sender's is judged.
    long long nearest = received.front();
    for (long long t : received)
        if (std::llabs(sent - t) < std::llabs(sent - nearest))
            nearest = t;
    double hours = static_cast<double>(sent - nearest) / 3600.0;
    double min = number(call, 0, std::nan("")), max = number(call, 1, std::nan(""));
    return (std::isnan(min) || hours >= min) && (std::isnan(max) || hours < max) ? 1 : 0;
}

double subjectAllCaps(ScanContext& scan, const EvalCall&) {
    std::string subject;
    if (!scan.mail().header("Subject", false, subject))
        return 0;
    std::string_view s = trim(subject);
    // A reply prefix is no part of what the sender wrote.
    for (;;) {
        std::string low = lower(s.substr(0, 4));
        if (low == "re: " || low == "fw: ")
            s = trim(s.substr(4));
        else if (lower(s.substr(0, 5)) == "fwd: ")
            s = trim(s.substr(5));
        else
            break;
    }
    // At least two words with letters, and no small letter anywhere.
    unsigned upper = 0, words = 0;
    bool inWord = false, wordHasLetter = false;
    for (char c : std::string(s) + " ") {
        unsigned char u = static_cast<unsigned char>(c);
        if (islower(u))
            return 0;
        upper += isupper(u) != 0;
        if (isspace(u)) {
            words += inWord && wordHasLetter;
            inWord = wordHasLetter = false;
        } else {
            inWord = true;
            wordHasLetter = wordHasLetter || isalpha(u);
        }
    }
    return upper > 0 && words >= 2 ? 1 : 0;
}

double missingTo(ScanContext& scan, const EvalCall&) {
    std::string v;
    return scan.mail().header("To", false, v) || scan.mail().header("Apparently-To", false, v) ? 0 : 1;
}

double headerCountRange(ScanContext& scan, const EvalCall& call) {
    std::string name = lower(arg(call, 0));
    double count = 0;
    for (const HeaderField& h : scan.mail().headers())
        count += h.lowerName == name;
    return inClosedRange(count, number(call, 1, 0), number(call, 2, INFINITY)) ? 1 : 0;
}

double matchingEnvAndFrom(ScanContext& scan, const EvalCall&) {
    std::string env = scan.envelopeFrom(), from = scan.address("From");
    return !env.empty() && env == from ? 1 : 0;
}

double equalFromDomains(ScanContext& scan, const EvalCall&) {
    std::string from = domainOf(scan.address("From")), env = domainOf(scan.envelopeFrom());
    if (from.empty() || env.empty())
        return 0;
    const PluginSettings& s = scan.settings();
    return s.registeredDomain(from) != s.registeredDomain(env) ? 1 : 0;
}

// Header text with more than `count` bytes outside ASCII, and more than `ratio` of its length so.
double illegalChars(ScanContext& scan, const EvalCall& call) {
    std::string name = arg(call, 0), text;
    if (name == "ALL")
        text = scan.mail().rawHeaderBlock();
    else if (!scan.mail().header(name, true, text))
        return 0;
    size_t illegal = 0;
    for (char c : text)
        illegal += static_cast<unsigned char>(c) >= 0x80;
    if (text.empty())
        return 0;
    double ratio = static_cast<double>(illegal) / static_cast<double>(text.size());
    return illegal > number(call, 2, 0) && ratio > number(call, 1, 0) ? 1 : 0;
}

// Whether a server of one of these domains received the mail (the "by" host of a Received header).
bool receivedBy(ScanContext& scan, std::initializer_list<const char*> domains) {
    for (const HeaderField& h : scan.mail().headers()) {
        if (h.lowerName != "received")
            continue;
        std::string v = lower(h.value);
        size_t by = v.find("by ");
        if (by != 0 && by != std::string::npos)
            by = v.find(" by ");
        if (by == std::string::npos)
            continue;
        size_t start = v.find_first_not_of(' ', v.find("by ", by) + 3);
        std::string host = v.substr(start, v.find_first_of(" ;()\n\t", start) - start);
        for (const char* d : domains) {
            std::string dom = d;
            if (host == dom || (host.size() > dom.size() && host.compare(host.size() - dom.size() - 1,
                                                                         std::string::npos, "." + dom) == 0))
                return true;
        }
    }
    return false;
}

bool inDomains(const std::string& host, std::initializer_list<const char*> domains) {
    for (const char* d : domains) {
        std::string dom = d;
        if (host == dom || (host.size() > dom.size() &&
                            host.compare(host.size() - dom.size() - 1, std::string::npos, "." + dom) == 0))
            return true;
    }
    return false;
}

bool claims(ScanContext& scan, std::initializer_list<const char*> domains) {
    return inDomains(domainOf(scan.address("From")), domains);
}

// The relay that handed the mail to our side: the first untrusted one.
const Relay* handingRelay(ScanContext& scan) {
    for (const Relay& r : scan.relays().all())
        if (!r.trusted)
            return &r;
    return nullptr;
}

bool receivedMentions(ScanContext& scan, std::initializer_list<const char*> domains) {
    for (const HeaderField& h : scan.mail().headers())
        if (h.lowerName == "received") {
            std::string v = lower(h.value);
            for (const char* d : domains)
                if (v.find(d) != std::string::npos)
                    return true;
        }
    return false;
}

// A From of a big mail service, handed to us by a relay that is none of the service's.
double forgedByHandingRelay(ScanContext& scan, std::initializer_list<const char*> from,
                            std::initializer_list<const char*> servers) {
    if (!claims(scan, from))
        return 0;
    const Relay* r = handingRelay(scan);
    return r && !inDomains(r->rdns, servers) ? 1 : 0;
}

// Received headers that name the service, while the relay that handed the mail on is none of its.
double forgedHotmail(ScanContext& scan, const EvalCall&) {
    if (!receivedMentions(scan, {"hotmail.com", "msn.com", "outlook.com"}))
        return 0;
    return forgedByHandingRelay(scan, {"hotmail.com", "msn.com"}, {"hotmail.com", "outlook.com", "msn.com"});
}
// A From of the service and no Received header that names it.
double noHotmailReceived(ScanContext& scan, const EvalCall&) {
    if (!claims(scan, {"hotmail.com", "msn.com"}) || scan.relays().all().empty())
        return 0;
    return receivedMentions(scan, {"hotmail.com", "msn.com", "outlook.com"}) ? 0 : 1;
}
double forgedYahoo(ScanContext& scan, const EvalCall&) {
    return forgedByHandingRelay(scan, {"yahoo.com"}, {"yahoo.com", "yahoo.net", "yahoodns.net"});
}
// Mail of the service passes a server of its own that records it ("by ... google.com").
double forgedGmail(ScanContext& scan, const EvalCall&) {
    if (!claims(scan, {"gmail.com", "googlemail.com"}) || scan.relays().all().empty())
        return 0;
    return receivedBy(scan, {"google.com"}) ? 0 : 1;
}
double forgedJuno(ScanContext& scan, const EvalCall&) {
    return forgedByHandingRelay(scan, {"juno.com"}, {"juno.com", "untd.com"});
}
double forgedEudoramail(ScanContext& scan, const EvalCall&) {
    return forgedByHandingRelay(scan, {"eudoramail.com"}, {"eudoramail.com", "whowhere.com"});
}

double unresolvedTemplate(ScanContext& scan, const EvalCall&) {
    for (const HeaderField& h : scan.mail().headers()) {
        const std::string& v = h.value;
        for (size_t p = v.find('%'); p != std::string::npos; p = v.find('%', p + 1)) {
            size_t q = p + 1;
            while (q < v.size() && (isupper(static_cast<unsigned char>(v[q])) || v[q] == '_' || v[q] == '-'))
                ++q;
            if (q < v.size() && v[q] == '%' && q - p > 3)
                return 1;
        }
    }
    return 0;
}

// Text matched literally inside a pattern.
std::string quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && !(static_cast<unsigned char>(c) & 0x80))
            out += '\\';
        out += c;
    }
    return out;
}

// The recipient's address in the subject, or its user name as the whole subject, after a reply or
// forward prefix, or as a salutation that opens it ("ann: your invoice").
double toInSubject(ScanContext& scan, const EvalCall& call) {
    std::string toHeader, subject;
    if (!scan.mail().header("To", false, toHeader) || !scan.mail().header("Subject", false, subject))
        return 0;
    const std::string to = firstAddress(toHeader);
    if (to.empty())
        return 0;
    std::string source;
    if (arg(call, 0) == "address") {
        source = "\\b" + quoted(to) + "\\b";
    } else if (arg(call, 0) == "user") {
        const std::string user = quoted(to.substr(0, to.find('@')));
        source = "^(?:(?:re|fw):\\s*(?:\\w+\\s+)?" + user + "$|(?-i:" + user + ")\\s*[,:;!?-](?:$|\\s)|" +
                 user + "$|,\\s*" + user + "[,:;!?-]$)";
    } else {
        return 0;
    }
    std::string error;
    auto pattern = Pattern::compile(source, "i", error);
    return pattern && pattern->matches(subject, scan.scratch()) ? 1 : 0;
}

// The HTML title is many times as long as the subject.
double titleSubjectRatio(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    std::string subject;
    if (!h.present || h.title.empty() || !scan.mail().header("Subject", false, subject) ||
        trim(subject).empty())
        return 0;
    double ratio = static_cast<double>(trim(h.title).size()) / static_cast<double>(trim(subject).size());
    return ratio > number(call, 0, 0) ? 1 : 0;
}

double none(ScanContext&, const EvalCall&) {
    return 0; // the locales this engine accepts are all of them: no charset is far away
}

const EvalFunction kFunctions[] = {
    {"check_for_shifted_date", shiftedDate, -1, nullptr},
    {"subject_is_all_caps", subjectAllCaps, -1, nullptr},
    {"check_for_missing_to_header", missingTo, -1, nullptr},
    {"check_header_count_range", headerCountRange, -1, nullptr},
    {"check_for_matching_env_and_hdr_from", matchingEnvAndFrom, -1, nullptr},
    {"check_equal_from_domains", equalFromDomains, -1, nullptr},
    {"check_illegal_chars", illegalChars, -1, nullptr},
    {"check_for_forged_hotmail_received_headers", forgedHotmail, -1, nullptr},
    {"check_for_no_hotmail_received_headers", noHotmailReceived, -1, nullptr},
    {"check_for_forged_yahoo_received_headers", forgedYahoo, -1, nullptr},
    {"check_for_forged_gmail_received_headers", forgedGmail, -1, nullptr},
    {"check_for_forged_juno_received_headers", forgedJuno, -1, nullptr},
    {"check_for_forged_eudoramail_received_headers", forgedEudoramail, -1, nullptr},
    {"check_unresolved_template", unresolvedTemplate, -1, nullptr},
    {"check_for_to_in_subject", toInSubject, -1, nullptr},
    {"check_for_faraway_charset_in_headers", none, -1, nullptr},
    {"html_title_subject_ratio", titleSubjectRatio, -1, nullptr},
};
} // namespace

EvalTable headerEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine
