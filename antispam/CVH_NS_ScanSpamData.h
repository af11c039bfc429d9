// The anti-spam result of one mail: what the engine's callbacks report (checker version, score, the
// rules that fired) for the scanning library that owns the record and the header writer that reads it.
#pragma once
#include <cstdlib>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

struct CVH_NS_ScanSpamData {
    CVH_NS_ScanSpamData() = default;
    // The rule texts are created with new and the array grows with realloc.
    ~CVH_NS_ScanSpamData() {
        if (m_ppRuleDetails != nullptr) {
            for (DWORD i = 0; i < 3 * DWORD(m_wRuleCount); ++i)
                delete m_ppRuleDetails[i];
            std::free(m_ppRuleDetails);
        }
    }
    CVH_NS_ScanSpamData(const CVH_NS_ScanSpamData&) = delete;
    CVH_NS_ScanSpamData& operator=(const CVH_NS_ScanSpamData&) = delete;

    TIMEDATE m_tdTime{}; // the scanning library's own; the binding never touches it
    CVH_UT_String m_strCheckerVersion;
    double m_dScore = 0.0;
    WORD m_wRuleCount = 0;
    // "name=score" entries separated by "| ".
    CVH_UT_String m_strRuleSummary;
    // Three per fired rule, in the order reported: score text, name, description.
    CVH_UT_String** m_ppRuleDetails = nullptr;
};
