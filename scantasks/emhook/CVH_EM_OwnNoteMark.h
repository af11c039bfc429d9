// The mark on notes the suite wrote itself, which the hook lets pass unscanned for a short while.  It
// counts only with this installation's proof over the note and its value: a sender can set the item,
// not the proof.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

inline constexpr const char EM_ITEM_OWN_NOTE_MARK[] = "KVG101600";
inline constexpr LONG EM_MARK_LIFETIME_SECONDS = 5 * 60;

// For a note that carries the mark: TRUE when the note must be scanned (the mark is removed: expired,
// too far ahead, unproven or unknown), FALSE when it passes.  A proven "Y" or "N" becomes a proven
// expiry five minutes after now.  Changes are made on the handle, to be saved with the note.
BOOL CheckOwnNoteMark(NOTEHANDLE hNote, const TIMEDATE& now);

// The expiry form of a time: 16 hexadecimal digits in the mark's own order.
void FormatMarkExpiry(const TIMEDATE& when, char (&szOut)[17]);
// FALSE for a text that is not that form.
BOOL ParseMarkExpiry(const char* pszText, TIMEDATE* pWhen);
