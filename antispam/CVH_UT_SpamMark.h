// Proof that a marker item on a mail (the checker-version header, the own-note mark) was written by
// this installation: a keyed MAC over the note's identity and the marker's value, kept in its own item.
// A marker that arrives with the mail carries no such proof, so it cannot make the suite skip the mail.
#pragma once
#include <string>
#include "notesrt/nsfdata.h"

class CVH_UT_StampKey;

// The proofs: a text list, one entry per proven marker.
#define VH_ITEM_SPAMPROOF "KVG180517"

class CVH_UT_SpamMark {
  public:
    // Adds the proof of the marker item's present value (every item of that name); call it once the
    // marker is written.  A note that was never saved is given its originator id first.
    static STATUS ProveMark(NOTEHANDLE hNote, const char* pszItem);
    // TRUE only when the note has the item and a proof of its present value under this installation's
    // key; FALSE without a key.
    static BOOL IsMarkProven(NOTEHANDLE hNote, const char* pszItem);

  private:
    static STATUS MarkMac(const CVH_UT_StampKey& Key, NOTEHANDLE hNote, const char* pszItem,
                          std::string* pstrMac);
};
