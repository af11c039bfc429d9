// Words are runs of non-separators; a word that begins with a start demarcator opens a link that the
// first word holding that pair's end demarcator closes.
#include "LpLinkSyntax.h"

namespace {

// An empty demarcator never matches: it would open or close a link at every word.
std::optional<size_t> FindIn(const std::u16string& text, const std::u16string& what, size_t from, size_t to) {
    if (what.empty() || from > text.size())
        return std::nullopt;
    size_t at = text.find(what, from);
    // The match must end within the range, so a demarcator that runs past the word does not count.
    if (at == std::u16string::npos || at + what.size() > to)
        return std::nullopt;
    return at;
}

// The first fitting pair in list order wins: with starts "<" and then "<<", the word "<<a" opens
// the first. The length test keeps the match inside the word.
int OpeningPair(const std::u16string& text, size_t begin, size_t end, const std::vector<LpPair>& pairs) {
    for (size_t i = 0; i < pairs.size(); ++i) {
        const std::u16string& start = pairs[i].start;
        if (!start.empty() && end - begin >= start.size() && text.compare(begin, start.size(), start) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

bool LpIsSeparator(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
}

// open carries the current pair from word to word. With the pair "<" and ">", the text "a <b c> d"
// gives four words and one link at offset 3; "<b" and "c>" both belong to link 0 and are shown as
// "b" and "c".
LpParse LpParseText(const std::u16string& text, const std::vector<LpPair>& pairs) {
    LpParse parse;
    int open = -1;
    size_t at = 0;
    while (at < text.size()) {
        if (LpIsSeparator(text[at])) {
            ++at;
            continue;
        }
        LpWord word;
        word.begin = at;
        while (at < text.size() && !LpIsSeparator(text[at]))
            ++at;
        word.end = at;
        word.shownBegin = word.begin;
        word.shownEnd = word.end;
        if (open < 0) {
            int pair = OpeningPair(text, word.begin, word.end, pairs);
            if (pair >= 0) {
                open = pair;
                word.shownBegin = word.begin + pairs[static_cast<size_t>(pair)].start.size();
                parse.links.push_back({pair, word.shownBegin});
            }
        }
        // Not an else branch, because a word such as "<b>" opens and closes its link at once. The
        // search starts after the start demarcator, so with "*" as both start and end, "*a*"
        // closes at the second star.
        if (open >= 0) {
            word.link = static_cast<int>(parse.links.size()) - 1;
            if (auto end = FindIn(text, pairs[static_cast<size_t>(open)].end, word.shownBegin, word.end)) {
                word.shownEnd = *end;
                open = -1;
            }
        }
        parse.words.push_back(word);
    }
    return parse;
}

std::optional<size_t> LpLinkEnd(const std::u16string& text, const std::vector<LpPair>& pairs,
                                const LpLink& link) {
    // link.pair is an index into the list passed now, which may be shorter than the one the link
    // was parsed with.
    if (link.pair < 0 || static_cast<size_t>(link.pair) >= pairs.size())
        return std::nullopt;
    // The search covers the rest of the text and not one word at a time, so an end demarcator
    // containing a blank is found here although LpParseText never closes a link on it.
    return FindIn(text, pairs[static_cast<size_t>(link.pair)].end, link.offset, text.size());
}

std::optional<std::u16string> LpLinkText(const std::u16string& text, const std::vector<LpPair>& pairs,
                                         const LpLink& link) {
    auto end = LpLinkEnd(text, pairs, link);
    // The end is never before link.offset, so the subtraction cannot wrap. "<>" gives an empty
    // text, which differs from the nullopt for a missing end or a text over kLpMaxText.
    if (!end || *end - link.offset > kLpMaxText)
        return std::nullopt;
    return text.substr(link.offset, *end - link.offset);
}
