/*
 * Finds, swaps and removes the marked segments in rule texts. Load fills the token pairs first;
 * until then they are empty and the operations treat them as absent. Extract reduces a text to its
 * marked values, Merge puts such values back into a wizard text, and Strip prepares a text for
 * display. Extract and Merge share FirstSegment, so both see the same segment, tokens included.
 */
#include "outbreak/rulewizard/RwTokens.h"
#include "outbreak/rules/ObRecordText.h"

namespace rulewiz {
namespace {

// Office hours are left out, so Extract does not collect them and Merge leaves them as the wizard
// text has them.
constexpr std::array<size_t, 4> kValuePairs{kValuePair, kFurtherValuePair, kThirdPair, kEmailPair};
// The rows follow the order of TokenPairIndex, open token first; Load depends on that.
constexpr std::array<std::array<unsigned, 2>, 5> kPairIds{
    {{139, 144}, {165, 166}, {167, 168}, {178, 179}, {138, 142}}};

bool Usable(const TokenPair& pair) {
    // An empty token is found at position 0 of any text, so Strip would loop without end on it.
    return !pair.open.empty() && !pair.close.empty();
}

// The first open token and, searched from the start, the first close token after it.
std::u16string FirstSegment(const std::u16string& text, const TokenPair& pair) {
    if (!Usable(pair))
        return {};
    size_t open = text.find(pair.open);
    if (open == std::u16string::npos)
        return {};
    size_t close = text.find(pair.close);
    // A close token ahead of the first open one yields nothing, even if another follows later.
    if (close == std::u16string::npos || close < open)
        return {};
    return text.substr(open, close + pair.close.size() - open);
}

void ReplaceAll(std::u16string& text, const std::u16string& what, const std::u16string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty.
    for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

void RwTokens::Load(const RwTexts& texts) {
    for (size_t i = 0; i < m_pairs.size(); ++i)
        m_pairs[i] = {texts.Text(kPairIds[i][0]), texts.Text(kPairIds[i][1])};
}

std::u16string RwTokens::Extract(const std::u16string& text) const {
    std::u16string result;
    for (size_t index : kValuePairs)
        result += FirstSegment(text, m_pairs[index]);
    return result;
}

std::u16string RwTokens::Merge(const std::u16string& wizardText, const std::u16string& data) const {
    if (wizardText.empty() || data.empty())
        return wizardText;
    std::u16string result = wizardText, rest = data;
    for (size_t index : kValuePairs) {
        std::u16string shown = FirstSegment(result, m_pairs[index]);
        if (shown.empty())
            continue;
        std::u16string stored = FirstSegment(rest, m_pairs[index]);
        // A stored segment is used up by its pair and is not there for the later ones.
        if (!stored.empty())
            rest.erase(rest.find(stored), stored.size());
        // Equal defaults change together: with [ and ] as tokens, "[5] of [5]" and a stored "[9]"
        // give "[9] of [9]". Without a stored segment they are removed.
        ReplaceAll(result, shown, stored);
    }
    return result;
}

std::u16string RwTokens::Strip(const std::u16string& text, bool dropOfficeHours) const {
    std::u16string result = text;
    for (size_t index = 0; index < m_pairs.size(); ++index) {
        const TokenPair& pair = m_pairs[index];
        if (!Usable(pair))
            continue;
        // Each pass removes at most one open and one close token, so unpaired marks disappear too.
        for (;;) {
            size_t open = result.find(pair.open);
            size_t close = result.find(pair.close);
            if (open == std::u16string::npos && close == std::u16string::npos)
                break;
            if (open != std::u16string::npos) {
                result.erase(open, pair.open.size());
                if (dropOfficeHours && index == kOfficeHoursPair) {
                    // The open token is already erased, so open - 1 is the character before it.
                    // With < and > as tokens, "at x <9-5> y" becomes "at x> y" here and "at x y"
                    // once the close token goes. Without a close token the rest of the text is
                    // dropped.
                    size_t from = open > 0 ? open - 1 : 0;
                    size_t to = result.find(pair.close, from);
                    result.erase(from, (to == std::u16string::npos ? result.size() : to) - from);
                }
            }
            // Searched again, because the erasures above have shifted the positions.
            close = result.find(pair.close);
            if (close != std::u16string::npos)
                result.erase(close, pair.close.size());
        }
    }
    return result;
}

bool RwTokens::ValueAcceptable(const std::u16string& data) const {
    if (data.empty())
        return false;
    const TokenPair& pair = m_pairs[kValuePair];
    size_t open = Usable(pair) ? data.find(pair.open) : std::u16string::npos;
    size_t close = Usable(pair) ? data.find(pair.close) : std::u16string::npos;
    if (open == std::u16string::npos || close == std::u16string::npos)
        return true;
    size_t from = open + pair.open.size();
    // "[12]" yields "12" and passes, "[0]" is refused. A close token ahead of the value gives an
    // empty string instead of a wrapped length.
    std::u16string value = close > from ? data.substr(from, close - from) : std::u16string();
    return obrules::ParseDecimal(value) != 0;
}

} // namespace rulewiz
