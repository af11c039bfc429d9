// Eval functions of the relay path: trusted paths, mail that was never relayed, HELO names.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <cstring>
#include <iterator>

namespace spamengine {

using namespace evalutil;

namespace {
// Answers rule tests about the relays a message passed, all read from the relay path of the scan
// context. Three look at the path as a whole, two at how untrusted relays greeted. An empty path
// is kept apart from a trusted one: allTrusted gives 0 for it and noRelays 1.
double allTrusted(ScanContext& scan, const EvalCall&) {
    const RelayPath& path = scan.relays();
    return !path.all().empty() && path.untrusted().empty() ? 1 : 0;
}

double noRelays(ScanContext& scan, const EvalCall&) {
    return scan.relays().all().empty() ? 1 : 0;
}

double relaysUnparseable(ScanContext& scan, const EvalCall&) {
    scan.relays();
    return scan.relays().unparseable() > 0 ? 1 : 0;
}

// An untrusted relay that greeted with an address other than its own.
double heloIpMismatch(ScanContext& scan, const EvalCall&) {
    for (const Relay* r : scan.relays().untrusted()) {
        // The comparison below leaves out the last of the 16 bytes, so it relies on parseIp
        // putting an IPv4 address at the end of the buffer.
        uint8_t a[16], b[16];
        bool v4a, v4b;
        if (!parseIp(r->helo, a, &v4a) || !parseIp(r->ip, b, &v4b) || !v4a || !v4b)
            continue;
        // A host behind address translation may well greet with its internal address.
        if (isPrivateIp(r->helo))
            continue;
        // Same /24 counts as the same host.
        if (memcmp(a, b, 15) != 0)
            return 1;
    }
    return 0;
}

double noRdnsDotcomHelo(ScanContext& scan, const EvalCall&) {
    static const char* const big[] = {"lycos.com", "excite.com", "caramail.com", "cs.com",   "aol.com",
                                      "msn.com",   "yahoo.com",  "hotmail.com",  "gmail.com"};
    for (const Relay* r : scan.relays().untrusted()) {
        // Only a relay without a reverse name is examined, and its greeting must equal a listed
        // domain: "AOL.COM" matches, "mail.aol.com" does not.
        if (!r->rdns.empty())
            continue;
        std::string helo = lower(r->helo);
        for (const char* d : big) {
            std::string dom = d;
            if (helo == dom)
                return 1;
        }
    }
    return 0;
}

const EvalFunction kFunctions[] = {
    {"check_all_trusted", allTrusted, -1, nullptr},
    {"check_no_relays", noRelays, -1, nullptr},
    {"check_relays_unparseable", relaysUnparseable, -1, nullptr},
    {"helo_ip_mismatch", heloIpMismatch, -1, nullptr},
    {"check_for_no_rdns_dotcom_helo", noRdnsDotcomHelo, -1, nullptr},
};
} // namespace

EvalTable relayEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine
