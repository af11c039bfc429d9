/*
 * Decides by a note's own mark whether it may pass unscanned. A value counts only after its proof
 * holds; then an expiry is tested against a window from now to the mark's lifetime ahead, while a
 * flag letter is swapped for a fresh expiry that is proven at once. Refusals go through one helper
 * that deletes the item and returns TRUE, so the caller needs no cleanup of its own.
 */
#include "CVH_EM_OwnNoteMark.h"
#include <cstdio>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/ostime.h"
#include "antispam/CVH_UT_SpamMark.h"

namespace {

// Written position i holds digit kOrder[i] of the plain form.
constexpr int kOrder[16] = {5, 12, 0, 9, 14, 3, 7, 10, 1, 15, 6, 2, 11, 13, 4, 8};
constexpr WORD kMaxRead = 65;

WORD NameLength() {
    return static_cast<WORD>(std::strlen(EM_ITEM_OWN_NOTE_MARK));
}

BOOL Remove(NOTEHANDLE hNote) {
    NSFItemDelete(hNote, EM_ITEM_OWN_NOTE_MARK, NameLength());
    return TRUE;
}

} // namespace

void FormatMarkExpiry(const TIMEDATE& when, char (&szOut)[17]) {
    char plain[17];
    std::snprintf(plain, sizeof plain, "%08X%08X", unsigned(when.Innards[1]), unsigned(when.Innards[0]));
    // With Innards[1] = 1 and Innards[0] = 2 the plain form is 0000000100000002; its digits 7 and
    // 15 go to positions 6 and 9, which gives 0000001002000000.
    for (int i = 0; i < 16; ++i)
        szOut[i] = plain[kOrder[i]];
    szOut[16] = '\0';
}

BOOL ParseMarkExpiry(const char* pszText, TIMEDATE* pWhen) {
    if (std::strlen(pszText) != 16)
        return FALSE;
    char plain[17] = {};
    for (int i = 0; i < 16; ++i) {
        const char c = pszText[i];
        // Lower-case digits are refused, as the writer prints upper case only.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return FALSE;
        plain[kOrder[i]] = c;
    }
    unsigned high = 0, low = 0;
    if (std::sscanf(plain, "%8X%8X", &high, &low) != 2)
        return FALSE;
    pWhen->Innards[1] = high;
    pWhen->Innards[0] = low;
    return TRUE;
}

BOOL CheckOwnNoteMark(NOTEHANDLE hNote, const TIMEDATE& now) {
    char szValue[kMaxRead + 1] = {};
    NSFItemGetText(hNote, EM_ITEM_OWN_NOTE_MARK, szValue, sizeof szValue);
    if (!CVH_UT_SpamMark::IsMarkProven(hNote, EM_ITEM_OWN_NOTE_MARK))
        return Remove(hNote);
    TIMEDATE expiry;
    if (ParseMarkExpiry(szValue, &expiry)) {
        TIMEDATE latest = now;
        TimeDateAdjust(&latest, EM_MARK_LIFETIME_SECONDS);
        // Both ends count as inside: an expiry equal to now or exactly 300 seconds ahead still
        // passes.
        if (TimeDateCompare(&expiry, &now) < 0 || TimeDateCompare(&expiry, &latest) > 0)
            return Remove(hNote);
        return FALSE;
    }
    if (std::strcmp(szValue, "Y") != 0 && std::strcmp(szValue, "N") != 0)
        return Remove(hNote);
    Remove(hNote);
    TIMEDATE until = now;
    TimeDateAdjust(&until, EM_MARK_LIFETIME_SECONDS);
    char szExpiry[17];
    FormatMarkExpiry(until, szExpiry);
    if (NSFItemSetText(hNote, EM_ITEM_OWN_NOTE_MARK, szExpiry, 16) != NOERROR ||
        CVH_UT_SpamMark::ProveMark(hNote, EM_ITEM_OWN_NOTE_MARK) != NOERROR)
        return Remove(hNote); // an unproven mark would be refused later: scan now
    return FALSE;
}
