// What the tests of one scan see, and what is derived from the mail once for all of them.
#include "scancontext.h"

#include <cctype>
#include <cstdlib>

namespace spamengine {

namespace {
// Answers the questions the tests of one scan ask about a mail: headers by name, the envelope
// sender, the relay path, image facts and dates. Real headers are read from the mail on every
// call, while the relay path and the image facts are built at first use and then kept in the
// context. The pseudo-headers and the envelope sender are computed on top of the relay path, so
// asking for either may trigger that build. Dates pass through one parser that reduces them to
// seconds in UTC.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Values of the first of these headers that are present, joined.
bool joined(const MailMessage& mail, std::initializer_list<const char*> names, bool raw, std::string& out) {
    // Each listed header that the mail has adds its value, in the order of the list. The flag, not
    // the length of the result, decides about the separator and the return value, so a present but
    // empty header still counts as found.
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

// Days from 1970-01-01 to a date of the Gregorian calendar. The year is taken to begin in March,
// which puts the leap day at its end, and 400-year eras of 146097 days keep the division exact.
// For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
} // namespace

long long parseMailDate(std::string_view text) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string t = lower(text);
    size_t comma = t.find(',');
    // Drops a leading weekday; a comma further in is not taken for the end of one.
    if (comma != std::string::npos && comma < 12)
        t = t.substr(comma + 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[8] = {};
    char zone[16] = {};
    int n = sscanf(t.c_str(), " %d %3s %d %d:%d:%d %15s", &day, month, &year, &hour, &minute, &second, zone);
    // Without seconds the first format stops after the minute with 5 fields, so the text is read
    // again with the shorter format. The zone may be absent in both, and the time then counts as
    // UTC.
    if (n < 6) {
        second = 0;
        n = sscanf(t.c_str(), " %d %3s %d %d:%d %15s", &day, month, &year, &hour, &minute, zone);
        if (n < 5)
            return -1;
    }
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string(month) == months[i])
            mon = i;
    if (mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return -1;
    // Short years: 26 becomes 2026, 99 becomes 1999, and a three-digit 126 becomes 2026.
    if (year < 50)
        year += 2000;
    else if (year < 1000)
        year += 1900;
    long long offset = 0;
    if ((zone[0] == '+' || zone[0] == '-') && isdigit(static_cast<unsigned char>(zone[1]))) {
        // The digits are hours and minutes, not a plain number: +0530 gives 5 * 3600 + 30 * 60 =
        // 19800.
        long v = strtol(zone + 1, nullptr, 10);
        offset = (v / 100) * 3600 + (v % 100) * 60;
        if (zone[0] == '-')
            offset = -offset;
    } else {
        std::string z = zone;
        if (z == "edt")
            offset = -4 * 3600;
        else if (z == "est" || z == "cdt")
            offset = z == "est" ? -5 * 3600 : -5 * 3600;
        else if (z == "cst" || z == "mdt")
            offset = -6 * 3600;
        else if (z == "mst" || z == "pdt")
            offset = -7 * 3600;
        else if (z == "pst")
            offset = -8 * 3600;
    }
    long long days = daysFromCivil(year, static_cast<unsigned>(mon + 1), static_cast<unsigned>(day));
    // Local time minus its offset is UTC: 3 Mar 2026 10:00:00 +0100 is day 20515, so 1772496000 +
    // 36000 - 3600 = 1772528400.
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

const ImageFacts& ScanContext::images() {
    if (!images_)
        images_ = ImageFacts::of(mail_);
    return *images_;
}

// Built once, from the raw Received headers in the order of the mail and the trust settings. A
// mail without such headers also gets its path, an empty list being passed, so later calls do not
// search again.
const RelayPath& ScanContext::relays() {
    if (!relays_) {
        std::vector<std::string> received;
        for (const HeaderField& h : mail_.headers())
            if (h.lowerName == "received")
                received.push_back(h.raw);
        relays_.emplace();
        relays_->build(received, settings_.trust);
    }
    return *relays_;
}

bool ScanContext::header(std::string_view name, bool raw, std::string& out) {
    out.clear();
    // The pseudo-names are compared with case; any other spelling is looked up as an ordinary
    // header of the mail.
    if (name == "ALL") {
        out = raw ? mail_.rawHeaderBlock() : mail_.allHeaders();
        return !out.empty();
    }
    if (name == "ToCc")
        return joined(mail_, {"To", "Cc"}, raw, out);
    if (name == "MESSAGEID")
        return joined(mail_, {"Message-Id", "Resent-Message-Id", "X-Message-Id"}, raw, out);
    if (name == "EnvelopeFrom") {
        out = envelopeFrom();
        return !out.empty();
    }
    if (name.size() > 14 && name.substr(0, 14) == "X-Spam-Relays-") {
        std::string_view kind = name.substr(14);
        const RelayPath& path = relays();
        if (kind == "Trusted")
            out = RelayPath::text(path.trusted());
        else if (kind == "Untrusted")
            out = RelayPath::text(path.untrusted());
        else if (kind == "Internal")
            out = RelayPath::text(path.internal());
        else if (kind == "External")
            out = RelayPath::text(path.external());
        else
            return mail_.header(name, raw, out);
        return true; // the pseudo-headers always exist, empty when there is no relay of their kind
    }
    return mail_.header(name, raw, out);
}

// Sources are tried in order of preference. The first configured header that the mail has settles
// the answer, even if no address is found in it; the fallback headers at the end are passed over
// when they give no address.
std::string ScanContext::envelopeFrom() {
    std::string value;
    for (const std::string& h : settings_.envelopeSenderHeaders)
        if (mail_.header(h, false, value))
            return lower(firstAddress(value));
    // The sender that the first trusted relay recorded, else the headers that carry it.
    for (const Relay& r : relays().all())
        if (r.trusted && !r.envfrom.empty())
            return lower(r.envfrom);
    for (const char* h : {"X-Envelope-From", "Envelope-Sender", "Return-Path"})
        if (mail_.header(h, false, value)) {
            std::string a = lower(firstAddress(value));
            if (!a.empty())
                return a;
        }
    return {};
}

std::string ScanContext::address(std::string_view header) {
    std::string value;
    if (!mail_.header(header, false, value))
        return {};
    return lower(firstAddress(value));
}

std::vector<long long> ScanContext::receivedTimes() {
    std::vector<long long> times;
    for (const HeaderField& h : mail_.headers())
        if (h.lowerName == "received") {
            // The date follows the last semicolon, since comments earlier in the header may
            // contain others. Headers without one, or whose date cannot be parsed, add nothing, so
            // the result can be shorter than the list of Received headers.
            size_t semi = h.value.rfind(';');
            if (semi == std::string::npos)
                continue;
            long long t = parseMailDate(h.value.substr(semi + 1));
            if (t >= 0)
                times.push_back(t);
        }
    return times;
}

} // namespace spamengine
