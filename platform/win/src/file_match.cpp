// Windows wildcard matching of file names and the derivation of 8.3 short names.
#include "file_match.h"

#include <cstring>
#include "file_text.h"

namespace winrt::file {
namespace {

// Matches names against wildcard patterns and makes short names, two jobs that share no state.
// MatchesPattern folds pattern and name to UTF-32, so that '?' takes one code point and not one
// byte, and then runs Glob over the whole name, with a second try on a cut pattern for names
// without a dot. The short-name functions work on the bytes of the name instead, and the test and
// the maker use the same set of permitted characters.
bool Glob(std::u32string_view p, std::u32string_view n) {
    size_t pi = 0, ni = 0;
    size_t star = std::u32string_view::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            // Only the latest '*' needs remembering. When a later character fails, the star takes
            // one more character and matching starts again behind it: "a*bc" on "abbc" first pairs
            // "b" with the first b, fails on "c", then resumes at the second b and succeeds.
            star = pi++;
            resume = ni;
        } else if (star != std::u32string_view::npos) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match an empty
    // run.
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

bool IsShortChar(char c) {
    // strchr also finds the terminating zero of its string, so a zero character has to be ruled
    // out first.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

char ShortChar(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return IsShortChar(c) ? c : '_';
}

} // namespace

bool HasWildcards(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    std::u32string p = text::FoldToUtf32(pattern);
    std::u32string n = text::FoldToUtf32(name);
    if (Glob(p, n))
        return true;
    bool hasExtension = n.find(U'.') != std::u32string::npos;
    // Reached only when the full pattern failed. "*.*" needs a dot and so misses "readme"; cut to
    // "*" it matches. A name with a dot gets no second try.
    if (p.size() >= 2 && p.ends_with(U".*"))
        return !hasExtension && Glob(std::u32string_view(p).substr(0, p.size() - 2), n);
    if (p.size() >= 2 && p.back() == U'.' && p.find_first_not_of(U'.') != std::u32string::npos)
        return !hasExtension && Glob(std::u32string_view(p).substr(0, p.size() - 1), n);
    return false;
}

bool IsShortName(std::string_view name) {
    if (name == "." || name == "..")
        return true;
    if (name.empty())
        return false;
    size_t dot = name.find('.');
    // Without a dot both searches give npos and compare equal; they differ only when there are two
    // dots or more. A leading dot would leave the base empty.
    if (dot != name.rfind('.') || dot == 0)
        return false;
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // A dot with nothing after it is refused, so "name." is not a short name although "name" is.
    if (base.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty()))
        return false;
    for (char c : name)
        if (c != '.' && !IsShortChar(c))
            return false;
    return true;
}

std::string MakeShortName(std::string_view name, unsigned ordinal) {
    size_t dot = name.rfind('.');
    if (dot == 0)
        dot = std::string_view::npos; // ".profile" is all base
    std::string_view baseText = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extText = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

    auto shorten = [](std::string_view in, size_t limit) {
        std::string out;
        for (size_t i = 0; i < in.size() && out.size() < limit; ++i) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            // Spaces and inner dots are dropped rather than replaced, and do not count towards the
            // limit: "my file.v2.txt" with 1 gives "MYFILE~1.TXT".
            if (c == ' ' || c == '.')
                continue;
            if (c >= 0x80) {
                // One '_' per non-ASCII character, not per byte.
                while (i + 1 < in.size() && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80)
                    ++i;
                out += '_';
                continue;
            }
            out += ShortChar(static_cast<char>(c));
        }
        return out;
    };

    std::string suffix = "~" + std::to_string(ordinal);
    // The suffix comes out of the eight characters: "~1" leaves six for the base, "~12" leaves
    // five.
    std::string base = shorten(baseText, 8 - suffix.size());
    if (base.empty())
        base = "_";
    std::string ext = shorten(extText, 3);
    std::string result = base + suffix;
    if (!ext.empty())
        result += "." + ext;
    return result;
}

} // namespace winrt::file
