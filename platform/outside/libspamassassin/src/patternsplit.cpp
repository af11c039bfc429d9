#include "patternsplit.h"

#include <cctype>

namespace spamengine {
namespace {

// One group of a pattern: '(' at `open`, its content from `contentStart` to the ')' at `close`.
struct Group {
    size_t open, contentStart, close = 0;
    bool plain;                // capturing, non-capturing or with flags: its branches may be distributed
    bool insideRepeat = false; // some group around it is repeated
    std::vector<size_t> bars;  // its own top-level '|'
    char quantifier = 0;       // what follows its ')': '*', '+', '?', '{' or 0
};

struct Scan {
    bool ok = false;            // balanced, and nothing that rewriting could change the meaning of
    bool inlineOptions = false; // "(?i)" and the like, which reach past their group
    std::vector<Group> groups;  // in the order they close; the pattern itself last
};

// Whether the group opened at `at` is plain (see Group), and where its content starts.
bool Opener(std::string_view s, size_t at, size_t* content, bool* inlineOptions) {
    *content = at + 1;
    if (at + 1 >= s.size() || s[at + 1] != '?')
        return true;
    size_t i = at + 2;
    if (i < s.size() && (s[i] == '<' || s[i] == '\'' || s[i] == 'P')) {
        if (s[i] == '<' && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '!'))
            return false; // a look-behind
        if (s[i] == 'P' && (i + 1 >= s.size() || s[i + 1] != '<'))
            return false; // a reference or a call
        const size_t end = s.find(s[i] == '\'' ? '\'' : '>', i + 1);
        if (end == std::string_view::npos)
            return false;
        *content = end + 1;
        return true;
    }
    while (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '^'))
        ++i;
    if (i < s.size() && s[i] == ':') {
        *content = i + 1;
        return true;
    }
    if (i > at + 2 && i < s.size() && s[i] == ')')
        *inlineOptions = true;
    return false; // look-aheads, atomic groups, branch resets, conditionals, calls, inline options
}

Scan ScanPattern(std::string_view s, bool extended) {
    Scan scan;
    if (extended)
        return scan;
    std::vector<Group> open{{0, 0, 0, true, false, {}, 0}};
    bool inClass = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            if (i + 1 < s.size()) {
                const char e = s[i + 1];
                if (e == 'Q' || e == 'g' || e == 'k' || (e >= '1' && e <= '9' && !inClass))
                    return scan;
                ++i;
            }
            continue;
        }
        if (inClass) {
            inClass = c != ']';
            continue;
        }
        if (c == '[') {
            inClass = true;
            // A ']' first in the class (after a '^') is one of its characters.
            if (i + 1 < s.size() && s[i + 1] == '^')
                ++i;
            if (i + 1 < s.size() && s[i + 1] == ']')
                ++i;
            continue;
        }
        if (c == '(') {
            size_t content = i + 1;
            const bool plain = Opener(s, i, &content, &scan.inlineOptions);
            open.push_back({i, content, 0, plain && open.back().plain, false, {}, 0});
            i = content - 1;
            continue;
        }
        if (c == '|') {
            open.back().bars.push_back(i);
            continue;
        }
        if (c == ')') {
            if (open.size() == 1)
                return scan;
            Group group = std::move(open.back());
            open.pop_back();
            group.close = i;
            const char next = i + 1 < s.size() ? s[i + 1] : 0;
            if (next == '*' || next == '+' || next == '?' || next == '{') {
                group.quantifier = next;
                // Nothing inside a repeated group may be distributed over the pattern.
                for (Group& inner : scan.groups)
                    inner.insideRepeat = inner.insideRepeat || inner.open > group.open;
            }
            scan.groups.push_back(std::move(group));
        }
    }
    if (open.size() != 1 || inClass)
        return scan;
    open.back().close = s.size();
    scan.groups.push_back(std::move(open.back()));
    scan.ok = true;
    return scan;
}

// The branches of a group distributed over the pattern: what comes before the group's content, one
// branch, and what comes after its content.
std::vector<std::string> Distribute(std::string_view s, const Group& g) {
    std::vector<std::string> parts;
    size_t from = g.contentStart;
    std::vector<size_t> bars = g.bars;
    bars.push_back(g.close);
    for (size_t bar : bars) {
        parts.push_back(std::string(s.substr(0, g.contentStart)) + std::string(s.substr(from, bar - from)) +
                        std::string(s.substr(g.close)));
        from = bar + 1;
    }
    return parts;
}

} // namespace

std::vector<std::string> splitAlternation(std::string_view s, bool extended) {
    const Scan scan = ScanPattern(s, extended);
    if (!scan.ok)
        return {};
    if (!scan.groups.back().bars.empty())
        return Distribute(s, scan.groups.back());
    const Group* best = nullptr;
    for (const Group& g : scan.groups)
        if (g.plain && !g.insideRepeat && g.quantifier == 0 && !g.bars.empty() &&
            (best == nullptr || g.close - g.contentStart > best->close - best->contentStart))
            best = &g;
    return best == nullptr ? std::vector<std::string>{} : Distribute(s, *best);
}

std::string callRepeatedGroup(std::string_view s, bool extended) {
    const Scan scan = ScanPattern(s, extended);
    if (!scan.ok || scan.inlineOptions)
        return {};
    const Group* best = nullptr;
    for (const Group& g : scan.groups)
        if (g.quantifier == '{' && (best == nullptr || g.close - g.open > best->close - best->open))
            best = &g;
    if (best == nullptr)
        return {};
    // Defined once, where the match never enters it, and called where it stood.
    const std::string name = "tvxcall" + std::to_string(s.size());
    return "(?(DEFINE)(?<" + name + ">" + std::string(s.substr(best->open, best->close + 1 - best->open)) +
           "))" + std::string(s.substr(0, best->open)) + "(?&" + name + ")" +
           std::string(s.substr(best->close + 1));
}

} // namespace spamengine
