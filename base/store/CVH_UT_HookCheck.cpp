// The hook check and the hold mark on a note.
#include "CVH_UT_HookCheck.h"

#include <strings.h>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "CVH_UT_ProductSettings.h"

CVH_UT_HookCheck::CVH_UT_HookCheck() : m_bHookInstalled(IsExtMgrHookInstalled()) {}

BOOL CVH_UT_HookCheck::IsNoteHeldForEM(NOTEHANDLE hNote) const {
    if (!m_bHookInstalled)
        return FALSE;
    char szValue[256] = "";
    // The returned length is not needed: a note without the item yields no text that equals
    // VH_HOLD_VALUE. The whole text must match, so "HOLD" counts and "hold it" does not.
    NSFItemGetText(hNote, VH_HOLD_ITEM, szValue, sizeof(szValue));
    return strcasecmp(szValue, VH_HOLD_VALUE) == 0 ? TRUE : FALSE;
}

// Changes the open note in memory only; the mark remains in the database until the note is
// updated.
void CVH_UT_HookCheck::ClearNoteHeldForEM(NOTEHANDLE hNote) const {
    if (m_bHookInstalled &&
        NSFItemIsPresent(hNote, VH_HOLD_ITEM, static_cast<WORD>(std::strlen(VH_HOLD_ITEM))))
        NSFItemDelete(hNote, VH_HOLD_ITEM, static_cast<WORD>(std::strlen(VH_HOLD_ITEM)));
}
