// The anti-spam settings record: enabled flag, mark and discard levels with their thresholds, the
// header and subject options and the subject prefix.  A plain record, copied whole.
#pragma once
#include "notesrt/global.h"

class CVH_UT_String;

// Options of the pass-through and mark slots (0 ends a list).
inline constexpr WORD VH_SPAM_OPT_FLAGS = 1;   // flag headers
inline constexpr WORD VH_SPAM_OPT_RULES = 2;   // rules header
inline constexpr WORD VH_SPAM_OPT_REPORT = 3;  // report header (mark only)
inline constexpr WORD VH_SPAM_OPT_SUBJECT = 4; // subject prefix (mark only)

inline constexpr int VH_SPAM_PASS_SLOTS = 3;
inline constexpr int VH_SPAM_MARK_SLOTS = 5;

struct CVH_UT_SpamSettings {
    DWORD dwEnabled;
    WORD wMarkLevel;
    double dMarkThreshold;
    WORD wDiscardLevel;
    double dDiscardThreshold;
    WORD wPassThroughOptions[VH_SPAM_PASS_SLOTS];
    WORD wMarkOptions[VH_SPAM_MARK_SLOTS];
    CVH_UT_String* pstrSubjectPrefix; // owned by the record, never null after a reset
    WORD wDiscardOption;
};
