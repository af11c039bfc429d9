// Whether the Extension Manager hook is configured, and the hold mark by which the hook leaves a
// note alone.
#pragma once
#include "notesrt/nsfdata.h"

#define VH_HOLD_ITEM "KVGHoldNoteForEM"
#define VH_HOLD_VALUE "hold"

class CVH_UT_HookCheck {
  public:
    // Reads notes.ini once: the answer stays fixed for the life of the object.
    CVH_UT_HookCheck();
    BOOL IsHookInstalled() const { return m_bHookInstalled; }
    // With the hook configured: TRUE when the note's hold mark reads "hold" in any case.
    BOOL IsNoteHeldForEM(NOTEHANDLE hNote) const;
    // With the hook configured: removes the hold mark when the note carries one.
    void ClearNoteHeldForEM(NOTEHANDLE hNote) const;

  private:
    BOOL m_bHookInstalled;
};
