// The content-rule set that a scanner hands the session: a WORD count, then that many
// CVH_CM_Config pointers (one per content-rule document, in the order they are evaluated).
#pragma once
#include <cstring>
#include "notesrt/global.h"

class CVH_CM_Config;

inline WORD VHContentRuleCount(const WORD* pSet) {
    return pSet != nullptr ? *pSet : 0;
}

// The pointers follow the count directly, so they are read without regard to their alignment.
inline CVH_CM_Config* VHContentRuleAt(const WORD* pSet, WORD wIndex) {
    CVH_CM_Config* pConfig = nullptr;
    std::memcpy(&pConfig, reinterpret_cast<const BYTE*>(pSet) + sizeof(WORD) + wIndex * sizeof pConfig,
                sizeof pConfig);
    return pConfig;
}

inline constexpr size_t VHContentRuleSetSize(WORD wCount) {
    return sizeof(WORD) + wCount * sizeof(CVH_CM_Config*);
}
