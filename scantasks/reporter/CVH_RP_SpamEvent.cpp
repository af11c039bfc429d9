// Rule names and counters of the anti-spam events.
#include "CVH_RP_SpamEvent.h"

#include <cstdio>
#include <string>
#include "CVH_RP_Alvend.h"

namespace {

// Every anti-spam event starts from empty fields and names the product and its version.
void StartEvent(CVH_RP_Alvend* pAlvend) {
    // The probe keeps one sender for many records, and SendSpamRecordEvent skips fields the record
    // lacks, so without this clearing an old recipient or score would go out again.
    pAlvend->ClearVariables();
    pAlvend->SetVariable(RP_ALV_MESSAGE12, CVH_UT_String("ZBXWN"));
    pAlvend->SetVariable(RP_ALV_MESSAGE13, CVH_UT_String("2.1"));
}

// The longest "%f" text of a finite double is 317 characters (sign, 309 digits, point, six
// decimals), so it fits the buffer uncut.
CVH_UT_String FormatNumber(const char* pszFormat, double dValue) {
    char szText[400];
    std::snprintf(szText, sizeof szText, pszFormat, dValue);
    return CVH_UT_String(szText);
}

} // namespace

WORD JoinRuleNames(const std::vector<CVH_UT_String>& rules, CVH_UT_String* pstrOut) {
    WORD wAppended = 0;
    for (size_t i = 0; i < rules.size() && i < RP_RULE_NAMES_MAX; ++i) {
        if (rules[i].IsEmpty())
            continue;
        // The comma depends on text already being there, so a skipped empty name leaves no leading
        // or double comma.
        if (!pstrOut->IsEmpty())
            *pstrOut += ",";
        *pstrOut += rules[i];
        ++wAppended;
    }
    return wAppended;
}

void CutRuleNames(CVH_UT_String* pstrNames) {
    std::u16string text(pstrNames->GetWide(), pstrNames->GetLength());
    // Whole names are dropped from the end. Names of 1500, 600 and 10 characters join to 2112, the
    // first cut leaves 2101, the second 1500, which fits.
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
    // The result is a copy whose pointers refer to string literals, so the caller may keep it.
    for (const auto& entry : kCounters)
        if (strAction == entry.pszLetter)
            return entry.counter;
    return std::nullopt;
}

int SendSpamRecordEvent(CVH_RP_Alvend* pAlvend, const CVH_RP_SpamRecord& record) {
    StartEvent(pAlvend);
    if (record.strRecipients)
        pAlvend->SetVariable(RP_ALV_VIRUSNAME, *record.strRecipients);
    if (record.strSourceAddress)
        pAlvend->SetVariable(RP_ALV_TEXT10, *record.strSourceAddress);
    // A score of 0 leaves the field empty; 7.5 is sent as "7.500000".
    if (record.dScore != 0)
        pAlvend->SetVariable(RP_ALV_ENGINEVERSION, FormatNumber("%f", record.dScore));
    CVH_UT_String strRules;
    // A count of 0 means no listed name held text, and the rules field then stays empty.
    if (JoinRuleNames(record.rules, &strRules) > 0) {
        CutRuleNames(&strRules);
        pAlvend->SetVariable(RP_ALV_FILENAME, strRules);
    }
    return pAlvend->SendMessageEx(RP_EVENT_SPAM, 1);
}

int SendCounterEvent(CVH_RP_Alvend* pAlvend, const char* pszCounterName, double dValue) {
    StartEvent(pAlvend);
    // Event 4651 reuses two fields of event 4650: the counter name stands where the rules go and
    // its value, such as "12.0", where the recipients go.
    pAlvend->SetVariable(RP_ALV_FILENAME, CVH_UT_String(pszCounterName));
    pAlvend->SetVariable(RP_ALV_VIRUSNAME, FormatNumber("%.1f", dValue));
    return pAlvend->SendMessageEx(RP_EVENT_STATISTICS, 1);
}
