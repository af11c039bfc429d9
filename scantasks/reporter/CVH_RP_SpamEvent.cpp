// Rule names and counters of the anti-spam events.
#include "CVH_RP_SpamEvent.h"

#include <string>

WORD JoinRuleNames(const std::vector<CVH_UT_String>& rules, CVH_UT_String* pstrOut) {
    WORD wAppended = 0;
    for (size_t i = 0; i < rules.size() && i < RP_RULE_NAMES_MAX; ++i) {
        if (rules[i].IsEmpty())
            continue;
        if (!pstrOut->IsEmpty())
            *pstrOut += ",";
        *pstrOut += rules[i];
        ++wAppended;
    }
    return wAppended;
}

void CutRuleNames(CVH_UT_String* pstrNames) {
    std::u16string text(pstrNames->GetWide(), pstrNames->GetLength());
    while (text.size() > RP_RULE_NAMES_CHARS) {
        const size_t uComma = text.rfind(u',');
        if (uComma == std::u16string::npos)
            break;
        text.resize(uComma);
    }
    if (text.size() != pstrNames->GetLength())
        *pstrNames = CVH_UT_String(text.c_str());
}

std::optional<CVH_RP_HomeCounter> CounterOfAction(const CVH_UT_String& strAction) {
    static constexpr struct {
        const char* pszLetter;
        CVH_RP_HomeCounter counter;
    } kCounters[] = {
        {"Q", {"HM_QuarantinedItems", "Spam Quarantined"}},
        {"M", {"HM_MarkedItems", "Spam Marked"}},
        {"D", {"HM_DiscardedItems", "Spam Discarded"}},
    };
    for (const auto& entry : kCounters)
        if (strAction == entry.pszLetter)
            return entry.counter;
    return std::nullopt;
}
