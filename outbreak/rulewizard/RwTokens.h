// The link tokens of rule texts: five pairs of demarcators around the values a user may change, and
// the operations that take the values out of a text, put stored ones back and strip the marks.
#pragma once
#include <array>
#include <string>
#include "outbreak/rulewizard/RwTexts.h"

namespace rulewiz {

struct TokenPair {
    std::u16string open, close;
};

// Pairs in their fixed order: trigger value, further trigger value, the third link kind, office
// hours, e-mail address.
enum TokenPairIndex : size_t { kValuePair = 0, kFurtherValuePair, kThirdPair, kOfficeHoursPair, kEmailPair };

class RwTokens {
  public:
    RwTokens() = default;
    explicit RwTokens(const std::array<TokenPair, 5>& pairs) : m_pairs(pairs) {}
    // The pairs' texts from the language library.
    void Load(const RwTexts& texts);
    const TokenPair& Pair(size_t index) const { return m_pairs.at(index); }

    // The first segment of each value pair, in pair order; office hours are never taken.
    std::u16string Extract(const std::u16string& text) const;
    // The wizard text with its segments replaced by the stored ones; a default without a stored
    // counterpart goes with its tokens.
    std::u16string Merge(const std::u16string& wizardText, const std::u16string& data) const;
    // The text without marks; dropping office hours removes their segments and one character before.
    std::u16string Strip(const std::u16string& text, bool dropOfficeHours) const;
    // Whether the data's first trigger value is present and reads as a number other than 0; data
    // without that pair passes.
    bool ValueAcceptable(const std::u16string& data) const;

  private:
    std::array<TokenPair, 5> m_pairs;
};

} // namespace rulewiz
