// The rule set as text for callers: six lines a rule (name, description, type, score, rule text, version).
#include "rulestext.h"

#include <cstdio>

namespace spamengine {

namespace {
// Turns a rule set into plain text of six-line records, and separately converts UTF-8 to UTF-16.
// The records have no escapes, so a line break inside a value is written as a space; otherwise a
// reader that counts lines would lose its place.
void appendLine(std::string& out, std::string_view text) {
    for (char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
}
} // namespace

std::string buildRulesText(const RuleSet& rules) {
    std::string out;
    std::string version = std::to_string(rules.rulesVersion());
    for (const Rule& r : rules.rules()) {
        // Sub-rules are left out, so the number of records can be smaller than the number of rules
        // in the set.
        if (isSubRule(r.name))
            continue;
        char score[64];
        snprintf(score, sizeof score, "%g", r.score);
        appendLine(out, r.name);
        appendLine(out, r.description);
        appendLine(out, ruleTypeName(r.type));
        appendLine(out, score);
        appendLine(out, r.definition);
        appendLine(out, version); // never empty, so that the last line of the text is always read
    }
    return out;
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned cp = c;
        size_t len = 1;
        // Only 0xC2 to 0xF4 can begin a longer sequence. A broken, cut-off or overlong one falls
        // back to its first byte alone, and reading resumes at the next byte.
        if (c >= 0xC2 && c <= 0xF4) {
            size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            bool ok = i + need < s.size();
            // C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            unsigned v = c & (0x3F >> need);
            for (size_t k = 1; ok && k <= need; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            bool shortest = (need == 1) || (need == 2 && v >= 0x800) || (need == 3 && v >= 0x10000);
            if (ok && shortest && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = need + 1;
            }
        }
        // Above 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else
            out += static_cast<char16_t>(cp);
        i += len;
    }
    return out;
}

} // namespace spamengine
