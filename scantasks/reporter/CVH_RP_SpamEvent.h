// What the anti-spam events carry: the rule names of event 4650 and the Home document counter that
// an action letter names for event 4651.
#pragma once
#include <optional>
#include <vector>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_RP_Alvend;

// Longest rule-name text of event 4650 (its field holds more; the management console reads no more).
inline constexpr UINT RP_RULE_NAMES_CHARS = 2047;
// Rule names that event 4650 carries.
inline constexpr size_t RP_RULE_NAMES_MAX = 5;

// Appends the first five rule names that hold text, separated by ",", to *pstrOut; returns how many.
WORD JoinRuleNames(const std::vector<CVH_UT_String>& rules, CVH_UT_String* pstrOut);
// Cuts a joined text longer than RP_RULE_NAMES_CHARS before its last commas until it fits; a text
// without a comma stays whole.
void CutRuleNames(CVH_UT_String* pstrNames);

struct CVH_RP_HomeCounter {
    const char* pszItem; // the Home document's number item
    const char* pszName; // the counter's name in event 4651
};

// The counter of an action letter ("Q", "M", "D"); none for any other letter.
std::optional<CVH_RP_HomeCounter> CounterOfAction(const CVH_UT_String& strAction);
// The counter every spam record reports.
inline constexpr CVH_RP_HomeCounter RP_SCANNED_COUNTER = {"HM_ScannedItems", "Scanned E-mail"};

inline constexpr WORD RP_EVENT_SPAM = 4650;
inline constexpr WORD RP_EVENT_STATISTICS = 4651;

// What event 4650 tells of one anti-spam log record.
struct CVH_RP_SpamRecord {
    std::optional<CVH_UT_String> strRecipients;    // LG_Recipients
    std::optional<CVH_UT_String> strSourceAddress; // LG_SourceAddress
    double dScore = 0;                             // LG_SpamScore
    std::vector<CVH_UT_String> rules;              // LG_AbbreviatedRules
};

// Fills the event fields for one record and sends event 4650; the library's result (0: handed on).
int SendSpamRecordEvent(CVH_RP_Alvend* pAlvend, const CVH_RP_SpamRecord& record);
// Fills the fields for one counter and sends event 4651; the library's result.
int SendCounterEvent(CVH_RP_Alvend* pAlvend, const char* pszCounterName, double dValue);
