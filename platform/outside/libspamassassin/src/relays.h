// The network path of a mail as its Received headers record it, split into trusted and untrusted,
// internal and external relays as the rule language defines them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

// A network or host of trusted_networks and the like ("10.0.0.0/8", "192.168.", "!10.0.1.5", IPv6).
struct NetRange {
    uint8_t address[16] = {};
    unsigned prefix = 0; // bits, counted on the 16-byte form (IPv4 sits in ::ffff:0:0/96)
    bool exclude = false;
};

class NetList {
  public:
    // Adds the entries of one setting line; false when one of them is not an address.
    bool add(std::string_view line);
    void clear() { ranges_.clear(); }
    bool empty() const { return ranges_.empty(); }
    bool contains(std::string_view ip) const;

  private:
    std::vector<NetRange> ranges_;
};

// The 16-byte form of an IPv4 or IPv6 address text; false when it is none.
bool parseIp(std::string_view text, uint8_t out[16], bool* isV4 = nullptr);
// Loopback, RFC 1918, link-local and the other ranges that never route on the Internet.
bool isPrivateIp(std::string_view ip);

struct Relay {
    std::string ip, rdns, helo, by, ident, envfrom, id, auth;
    bool internal = false, msa = false, trusted = false;
};

struct TrustSettings {
    NetList trusted, internal, msa;
};

class RelayPath {
  public:
    // Reads the Received header values, the most recent first.
    void build(const std::vector<std::string>& received, const TrustSettings& settings);

    const std::vector<Relay>& all() const { return relays_; }
    std::vector<const Relay*> trusted() const;
    std::vector<const Relay*> untrusted() const;
    std::vector<const Relay*> internal() const;
    std::vector<const Relay*> external() const;
    // The pseudo-header text of a list of relays: "[ ip=... rdns=... ] [ ... ]".
    static std::string text(const std::vector<const Relay*>& relays);
    unsigned unparseable() const { return unparseable_; }

  private:
    std::vector<Relay> relays_;
    unsigned unparseable_ = 0;
};

// One Received header value taken apart; false when it records no relay (local delivery, a header
// without a sending host) and sets `unparseable` when its form is not known.
bool parseReceived(std::string_view value, Relay& relay, bool& unparseable);

} // namespace spamengine
