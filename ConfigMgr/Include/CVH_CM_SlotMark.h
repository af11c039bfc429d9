// The mark by which the owner of an entry of the slot file shows that it lives: a write lock on the
// entry's byte of a file beside the slot file.  The lock belongs to the open file (not to a thread or
// to the process's other descriptors), and the system drops it when the owner's process ends however
// it ends, so an entry that reads taken while its mark is free was left by a dead process.
#pragma once
#include "notesrt/global.h"
#include "CVH_CM_RunningMark.h"
#include "base/text/CVH_UT_String.h"

inline constexpr const char CM_SLOTMARK_SUFFIX[] = ".marks";

class CVH_CM_SlotMark {
  public:
    CVH_CM_SlotMark() = default;
    ~CVH_CM_SlotMark();
    CVH_CM_SlotMark(const CVH_CM_SlotMark&) = delete;
    CVH_CM_SlotMark& operator=(const CVH_CM_SlotMark&) = delete;

    // Takes the mark of entry wSlot (1-based) without waiting: NOERROR, VHERR_CM_MARK_HELD while
    // another owner holds it, VHERR_CM_SLOT_MARK when the mark file cannot be opened.  One mark at a
    // time: a mark held already is given back first.
    STATUS Take(WORD wSlot);
    // Gives the mark back (nothing when none is held).
    void Release();
    WORD GetSlot() const { return m_wSlot; }
    // Whether no owner holds the mark of entry wSlot (not the one this mark holds); FALSE when that
    // cannot be told.
    BOOL IsFree(WORD wSlot);

    // The mark file of this instance's slot file.
    static CVH_UT_String FilePath();

  private:
    STATUS OpenFile();

    int m_fd = -1;
    WORD m_wSlot = 0;
};
