// The reporter flag of the slot-file header, counted only while its reporter holds the running mark:
// a flag that a killed reporter left set is taken over; a live reporter keeps every other one out.
#pragma once
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"

class CVH_RP_ReporterMark {
  public:
    CVH_RP_ReporterMark() = default;
    ~CVH_RP_ReporterMark() { Release(); }
    CVH_RP_ReporterMark(const CVH_RP_ReporterMark&) = delete;
    CVH_RP_ReporterMark& operator=(const CVH_RP_ReporterMark&) = delete;

    // Sets the flag: 0, VHMSG_RP_ALREADY_RUNNING while a live reporter holds the mark (the flag stays
    // as it is), or the mark's own failure.  *pbTookOver tells that a dead reporter's flag was found.
    STATUS Claim(volatile DWORD* pdwFlag, BOOL* pbTookOver);
    // Clears the flag and gives the mark back, when this object claimed them.
    void Release();
    BOOL IsClaimed() const { return m_pdwFlag != nullptr; }

  private:
    CVH_CM_RunningMark m_Mark{CM_MARK_REPORTER};
    volatile DWORD* m_pdwFlag = nullptr;
};
