// Escaping of object names into file names.
#include "plshm/names.h"

#include <cstdint>
#include <cstdio>

namespace plshm {
namespace {

constexpr size_t kMaxEscaped = 200; // well below NAME_MAX, leaving room for suffixes
constexpr size_t kKeptWhenHashed = 180;

bool KeepsAsIs(unsigned char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // A leading dot is escaped, so the names "." and ".." become "%2E" and "%2E." instead of
    // directory entries.
    return c == '_' || c == '-' || (c == '.' && !first);
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

std::string SafeFileName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (KeepsAsIs(c, i == 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    // A lone percent sign cannot clash with another name, because a real escape has two digits
    // after it.
    if (out.empty())
        return "%";
    if (out.size() > kMaxEscaped) {
        out.resize(kKeptWhenHashed);
        // Never leave half an escape behind the cut.
        if (out[kKeptWhenHashed - 1] == '%')
            out.resize(kKeptWhenHashed - 1);
        else if (out[kKeptWhenHashed - 2] == '%')
            out.resize(kKeptWhenHashed - 2);
        char suffix[24];
        // The hash covers the whole name, so names alike up to the cut still differ unless their
        // hashes collide. A tilde in a name is itself escaped, so no uncut result can equal a cut
        // one. The longest cut result is 180 + 17 = 197 characters.
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        out += suffix;
    }
    return out;
}

} // namespace plshm
