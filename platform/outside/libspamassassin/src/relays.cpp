// The network path of a mail as its Received headers record it, split into trusted and untrusted,
// internal and external relays as the rule language defines them.
#include "relays.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace spamengine {

namespace {
// The cap counts relays stored, not headers read. Headers come most recent first, so when 70 of
// them record a relay, the six oldest are left out.
constexpr size_t kMaxRelays = 64;

// The result is a view into the caller's text, which has to outlive it. The cast is needed because
// isspace is undefined for negative values, and a plain char may hold one for bytes above 127.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// The word at `pos` up to a blank or one of `stops`.
std::string_view wordAt(std::string_view s, size_t pos, std::string_view stops = "") {
    size_t end = pos;
    while (end < s.size() && !isspace(static_cast<unsigned char>(s[end])) &&
           stops.find(s[end]) == std::string_view::npos)
        ++end;
    return s.substr(pos, end - pos);
}

// An address written as [1.2.3.4], [IPv6:...], (1.2.3.4) or bare; empty when it is none.
std::string addressIn(std::string_view token) {
    while (!token.empty() && (token.front() == '[' || token.front() == '('))
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == ']' || token.back() == ')' || token.back() == ','))
        token.remove_suffix(1);
    if (token.size() > 5 && lower(token.substr(0, 5)) == "ipv6:")
        token.remove_prefix(5);
    // The bytes serve only as a check. What is returned is the token as written, without its
    // brackets or prefix, not a normalised spelling.
    uint8_t bytes[16];
    return parseIp(token, bytes) ? std::string(token) : std::string();
}

size_t findNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    // The bound is written as a sum because hay.size() - needle.size() would wrap around when the
    // needle is the longer one.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && tolower(static_cast<unsigned char>(hay[i + k])) ==
                                        tolower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Looks at the text alone, so it relies on an address that was parsed before, as relay.ip was by
// addressIn.
bool isLoopback(std::string_view ip) {
    return ip.substr(0, 4) == "127." || ip == "::1";
}
} // namespace

// Both families end in one 16-byte form, so that NetList can compare them in a single loop. When
// the text is no address, out and isV4 are left as they were.
bool parseIp(std::string_view text, uint8_t out[16], bool* isV4) {
    std::string s(text);
    // 45 characters is the longest standard text form of an IPv6 address. The copy in s exists
    // because inet_pton needs a terminated string.
    if (s.empty() || s.size() > 45)
        return false;
    in_addr v4;
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        memcpy(out + 12, &v4, 4);
        if (isV4)
            *isV4 = true;
        return true;
    }
    size_t percent = s.find('%'); // a zone of a link-local address is ignored
    if (percent != std::string::npos)
        s.resize(percent);
    in6_addr v6;
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1)
        return false;
    memcpy(out, &v6, 16);
    if (isV4)
        *isV4 = false;
    return true;
}

bool isPrivateIp(std::string_view ip) {
    uint8_t a[16];
    bool v4;
    if (!parseIp(ip, a, &v4))
        return false;
    if (v4) {
        const uint8_t* b = a + 12;
        // The masks cover whole blocks: b[1] & 0xF0 equal to 16 means 172.16 to 172.31, and b[1] &
        // 0xC0 equal to 64 means 100.64 to 100.127.
        return b[0] == 10 || b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254) ||
               (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 100 && (b[1] & 0xC0) == 64);
    }
    static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The masks stand for fc00::/7 (unique local) and fe80::/10 (link-local).
    return memcmp(a, loop, 16) == 0 || (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
}

bool NetList::add(std::string_view line) {
    // A bad entry turns the result to false but does not stop the loop: the good entries before
    // and after it are still added.
    bool ok = true;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        std::string_view word = wordAt(line, pos);
        pos += word.size();
        if (word.empty())
            continue;
        NetRange r;
        if (word.front() == '!') {
            r.exclude = true;
            word.remove_prefix(1);
        }
        std::string_view mask;
        size_t slash = word.find('/');
        if (slash != std::string_view::npos) {
            mask = word.substr(slash + 1);
            word = word.substr(0, slash);
        }
        // The mask is cut off first, so that [::1]/128 is down to [::1] here and the brackets are
        // at both ends.
        if (word.size() > 2 && word.front() == '[' && word.back() == ']')
            word = word.substr(1, word.size() - 2);
        std::string address(word);
        unsigned implied = 0;
        if (!address.empty() && address.back() == '.' && address.find(':') == std::string::npos) {
            // "192.168." covers the octets left out.
            int octets = 0;
            for (char c : address)
                octets += c == '.';
            // "192.168." has two dots, so "0." and then "0" are added, which gives 192.168.0.0.
            // The dots of the original word then give 8 * 2 = 16 implied bits.
            while (octets < 4) {
                address += octets == 3 ? "0" : "0.";
                ++octets;
            }
            // Matters for a full address with a final dot: "1.2.3.4." already has four dots, so
            // the loop adds nothing and the dot is removed here.
            address.erase(address.find_last_not_of('.') + 1);
            size_t dots = 0;
            for (char c : std::string(word))
                dots += c == '.';
            implied = static_cast<unsigned>(8 * dots);
        }
        bool v4;
        if (!parseIp(address, r.address, &v4)) {
            ok = false;
            continue;
        }
        unsigned bits = v4 ? 32 : 128;
        if (!mask.empty()) {
            bits = static_cast<unsigned>(std::strtoul(std::string(mask).c_str(), nullptr, 10));
            if (bits > (v4 ? 32u : 128u)) {
                ok = false;
                continue;
            }
        } else if (implied)
            bits = implied;
        r.prefix = v4 ? bits + 96 : bits;
        ranges_.push_back(r);
    }
    return ok;
}

bool NetList::contains(std::string_view ip) const {
    uint8_t a[16];
    if (!parseIp(ip, a))
        return false;
    // The tightest entry that covers the address decides, so "!host" holds inside a wider network.
    const NetRange* best = nullptr;
    for (const NetRange& r : ranges_) {
        unsigned bits = r.prefix;
        size_t full = bits / 8;
        if (memcmp(a, r.address, full) != 0)
            continue;
        if (bits % 8) {
            uint8_t m = static_cast<uint8_t>(0xFF << (8 - bits % 8));
            if ((a[full] & m) != (r.address[full] & m))
                continue;
        }
        // The strict comparison lets the earlier entry win when two ranges of equal length cover
        // the address.
        if (!best || r.prefix > best->prefix)
            best = &r;
    }
    return best && !best->exclude;
}

// Expects a fresh relay, as build passes: fields that the header does not give are mostly left
// alone, and the authentication note below is only used while auth is empty. On false the relay
// may be partly filled.
bool parseReceived(std::string_view value, Relay& relay, bool& unparseable) {
    unparseable = false;
    // One line, blanks collapsed, the date after the last ";" left out.
    std::string text;
    // Folded headers hold line breaks and tabs; turning each run of blanks into one space lets the
    // searches below use fixed texts such as " by ".
    for (char c : value) {
        bool blank = isspace(static_cast<unsigned char>(c));
        if (blank && (text.empty() || text.back() == ' '))
            continue;
        text += blank ? ' ' : c;
    }
    size_t semi = text.rfind(';');
    if (semi != std::string::npos)
        text.resize(semi);
    // From here on t, from and after are views into text, so text must not change any more.
    std::string_view t = trim(text);
    if (findNoCase(t, "from ") != 0)
        return false; // "by ... with local", "(qmail ... invoked by uid ...)": no sending host
    size_t by = findNoCase(t, " by ");
    std::string_view from = t.substr(5, by == std::string_view::npos ? std::string_view::npos : by - 5);
    // Without a " by " part this stays empty, and the searches for id and protocol then find
    // nothing.
    std::string_view after = by == std::string_view::npos ? std::string_view() : t.substr(by + 4);
    if (!after.empty())
        relay.by = std::string(wordAt(after, 0, ";()"));
    if (size_t id = findNoCase(after, " id "); id != std::string_view::npos)
        relay.id = std::string(wordAt(after, id + 4, ";()"));
    if (size_t env = findNoCase(t, "envelope-from "); env != std::string_view::npos) {
        // 14 is the length of "envelope-from ". The word ends at ")", and the angle brackets are
        // taken off next, so a null sender <> leaves envfrom empty.
        std::string_view e = wordAt(t, env + 14, ")");
        while (!e.empty() && (e.front() == '<'))
            e.remove_prefix(1);
        while (!e.empty() && (e.back() == '>'))
            e.remove_suffix(1);
        relay.envfrom = std::string(e);
    }
    // An authenticated protocol is the token as the server wrote it; Postfix's note of the sender
    // only where the protocol says nothing.
    if (size_t with = findNoCase(after, " with "); with != std::string_view::npos) {
        const std::string_view written = wordAt(after, with + 6, ";()");
        const std::string proto = lower(written);
        if (proto == "esmtpa" || proto == "esmtpsa" || proto == "esmtpsra" || proto == "lmtpa" ||
            proto == "lmtpsa" || proto == "smtpa" || proto == "asmtp")
            relay.auth = std::string(written);
    }
    if (relay.auth.empty() && findNoCase(t, "(Authenticated sender:") != std::string_view::npos)
        relay.auth = "Postfix";

    std::string_view first = wordAt(from, 0, "(");
    std::string_view rest = trim(from.substr(first.size()));
    size_t heloEq = findNoCase(from, "helo=");
    size_t heloWord = findNoCase(from, "(HELO ");
    if (heloWord == std::string_view::npos)
        heloWord = findNoCase(from, "(EHLO ");
    // Tries each word between blanks and round brackets in turn and returns the first that is an
    // address, so words such as helo=name before it do no harm.
    auto firstAddressIn = [](std::string_view s) {
        for (size_t i = 0; i < s.size();) {
            while (i < s.size() && (isspace(static_cast<unsigned char>(s[i])) || s[i] == '(' || s[i] == ')'))
                ++i;
            std::string_view w = wordAt(s, i, "()");
            if (w.empty()) {
                ++i;
                continue;
            }
            std::string ip = addressIn(w);
            if (!ip.empty())
                return ip;
            i += w.size();
        }
        return std::string();
    };
    std::string firstIp = addressIn(first);
    bool rdnsIsHelo = false;
    // The explicit greeting forms are tried first, because there the first word is the reverse
    // name or the address. Only without them is the first word taken as the greeting.
    if (heloEq != std::string_view::npos) {
        // from rdns ([ip] helo=name), from [ip] (helo=name)
        relay.helo = std::string(wordAt(from, heloEq + 5, ")"));
        relay.ip = firstIp.empty() ? firstAddressIn(rest) : firstIp;
        if (firstIp.empty() && first != "unknown")
            relay.rdns = std::string(first);
    } else if (heloWord != std::string_view::npos) {
        // from unknown (HELO name) (ip)
        relay.helo = std::string(wordAt(from, heloWord + 6, ")"));
        // The search starts behind the greeting, so that an address literal used as greeting is
        // not taken for the address of the host. "(HELO " and "(EHLO " are both 6 characters long.
        std::string_view tail = from.substr(heloWord + 6 + relay.helo.size());
        relay.ip = firstAddressIn(tail);
        if (firstIp.empty() && first != "unknown")
            relay.rdns = std::string(first);
    } else {
        // from helo (rdns [ip]), from helo ([ip]), from helo (ip), from [ip]
        relay.helo = std::string(first);
        size_t open = rest.find('(');
        // "from [ip] by ...": an address and no greeting.
        if (open == std::string_view::npos && !firstIp.empty() && first.front() == '[')
            relay.helo.clear();
        if (open != std::string_view::npos) {
            size_t close = rest.find(')', open);
            std::string_view inside =
                rest.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
            std::string_view w1 = wordAt(inside, 0);
            std::string ip1 = addressIn(w1);
            if (!ip1.empty()) {
                relay.ip = ip1;
            } else {
                std::string_view remaining = trim(inside.substr(w1.size()));
                relay.ip = addressIn(wordAt(remaining, 0));
                // The name counts only when an address follows it, so a remark in brackets does
                // not become a reverse name.
                if (!relay.ip.empty() && w1 != "unknown")
                    relay.rdns = std::string(w1);
            }
        }
        if (relay.ip.empty())
            relay.ip = firstIp;
        // Exchange writes "from name (ip)": the name it gives stands for the reverse name too, as written.
        rdnsIsHelo = relay.rdns.empty() && !relay.helo.empty() && relay.helo.front() != '[' &&
                     findNoCase(after, "Microsoft SMTP Server") != std::string_view::npos;
    }
    // A greeting with an address literal is written !address! in the relay records of the language.
    if (relay.helo.size() > 2 && relay.helo.front() == '[' && relay.helo.back() == ']')
        relay.helo = "!" + relay.helo.substr(1, relay.helo.size() - 2) + "!";
    while (!relay.rdns.empty() && relay.rdns.back() == '.')
        relay.rdns.pop_back();
    relay.rdns = rdnsIsHelo ? relay.helo : lower(relay.rdns);
    // A sending host was named but no address found. This sets the flag, which build counts,
    // unlike the early return for headers without "from".
    if (relay.ip.empty()) {
        unparseable = true;
        return false;
    }
    return true;
}

// Works in two passes: first the headers become relays, then trust is handed down from the most
// recent relay to the oldest. Earlier results are cleared, so pointers from an earlier call become
// invalid.
void RelayPath::build(const std::vector<std::string>& received, const TrustSettings& settings) {
    relays_.clear();
    unparseable_ = 0;
    for (const std::string& value : received) {
        if (relays_.size() >= kMaxRelays)
            break;
        Relay r;
        bool bad = false;
        if (parseReceived(value, r, bad))
            relays_.push_back(std::move(r));
        else if (bad)
            ++unparseable_;
    }
    bool inferring = settings.trusted.empty() && settings.internal.empty();
    // A list that is not set borrows the other one, so setting only trusted networks makes the
    // same networks internal. Inference is used only when both are empty.
    const NetList& trustedNets = settings.trusted.empty() ? settings.internal : settings.trusted;
    const NetList& internalNets = settings.internal.empty() ? settings.trusted : settings.internal;
    bool stillTrusted = true, stillInternal = true, previousTrusted = true;
    // The pointer into relays_ stays valid because the second pass does not add or remove
    // elements.
    const Relay* msaRelay = nullptr;
    for (Relay& r : relays_) {
        if (msaRelay) {
            // Relays behind a mail submission agent take its classification.
            r.trusted = msaRelay->trusted;
            r.internal = msaRelay->internal;
            continue;
        }
        bool trusted, internal;
        if (inferring) {
            // A relay the sender authenticated to is the sender's own: trusted and internal.
            trusted = isPrivateIp(r.ip) || (!r.auth.empty() && previousTrusted);
            // Without lists, a private address is enough for trust, but internal asks for loopback
            // or an authenticated session received by a trusted relay.
            internal = isLoopback(r.ip) || (!r.auth.empty() && previousTrusted);
        } else {
            trusted = isLoopback(r.ip) || trustedNets.contains(r.ip);
            internal = isLoopback(r.ip) || internalNets.contains(r.ip);
        }
        r.trusted = stillTrusted && trusted;
        r.internal = stillInternal && internal && r.trusted;
        stillTrusted = r.trusted;
        stillInternal = r.internal;
        previousTrusted = r.trusted;
        if (r.trusted && settings.msa.contains(r.ip)) {
            r.msa = true;
            msaRelay = &r;
        }
    }
}

// The pointers lead into relays_ and hold until the next build or the end of this object. The same
// goes for the three lists below.
std::vector<const Relay*> RelayPath::trusted() const {
    std::vector<const Relay*> out;
    for (const Relay& r : relays_)
        if (r.trusted)
            out.push_back(&r);
    return out;
}

std::vector<const Relay*> RelayPath::untrusted() const {
    std::vector<const Relay*> out;
    for (const Relay& r : relays_)
        if (!r.trusted)
            out.push_back(&r);
    return out;
}

std::vector<const Relay*> RelayPath::internal() const {
    std::vector<const Relay*> out;
    for (const Relay& r : relays_)
        if (r.internal)
            out.push_back(&r);
    return out;
}

std::vector<const Relay*> RelayPath::external() const {
    std::vector<const Relay*> out;
    for (const Relay& r : relays_)
        if (!r.internal)
            out.push_back(&r);
    return out;
}

// Empty fields keep their key, as in "rdns= helo=", so the order of keys is the same in each
// record. An empty list gives an empty text.
std::string RelayPath::text(const std::vector<const Relay*>& relays) {
    std::string out;
    for (const Relay* r : relays) {
        if (!out.empty())
            out += ' ';
        out += "[ ip=" + r->ip + " rdns=" + r->rdns + " helo=" + r->helo + " by=" + r->by +
               " ident=" + r->ident + " envfrom=" + r->envfrom + " intl=" + (r->internal ? "1" : "0") +
               " id=" + r->id + " auth=" + r->auth + " msa=" + (r->msa ? "1" : "0") + " ]";
    }
    return out;
}

} // namespace spamengine
