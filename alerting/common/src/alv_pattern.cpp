// File names against lists of wildcard patterns.
#include <string_view>
#include "alerting/common/include/alvpaths.h"

namespace {

char16_t Fold(char16_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
}

// What is left of a pattern once the name is used up matches nothing but an empty rest.
bool OnlyWildcards(std::u16string_view rest) {
    return rest.find_first_not_of(u"*?.") == std::u16string_view::npos;
}

bool MatchOne(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    while (p < pattern.size()) {
        if (n == name.size())
            return OnlyWildcards(pattern.substr(p));
        char16_t c = pattern[p];
        if (c == '*') {
            size_t dot = pattern.find('.', p);
            if (dot == std::u16string_view::npos)
                return true;
            p = dot;
            // The name goes to the dot that leaves as many dots after it as this pattern has left.
            size_t dots = 0;
            for (size_t i = p; i < pattern.size(); ++i)
                dots += pattern[i] == '.';
            size_t at = name.size();
            for (size_t i = name.size(); i > n && dots > 0; --i)
                if (name[i - 1] == '.' && --dots == 0)
                    at = i - 1;
            n = dots > 0 ? name.size() : at;
            continue;
        }
        if (c == '?') {
            if (name[n] == '.')
                return false;
        } else if (Fold(c) != Fold(name[n])) {
            return false;
        }
        ++p, ++n;
    }
    return n == name.size();
}

} // namespace

BOOL MatchPatternList(LPCWSTR patterns, LPCWSTR name) {
    std::u16string_view list(reinterpret_cast<const char16_t*>(patterns ? patterns : u""));
    std::u16string_view file(reinterpret_cast<const char16_t*>(name ? name : u""));
    if (list.empty())
        return file.empty();
    size_t start = 0;
    while (true) {
        size_t end = list.find(';', start);
        std::u16string_view one = list.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (MatchOne(one, file))
            return TRUE;
        if (end == std::u16string_view::npos)
            return FALSE;
        start = end + 1;
    }
}
