// The on-access task's two console monitors: the numbers of outstanding work entries, written only
// when one changed, and the completions of each throughput period.
#pragma once
#include <string>
#include "notesrt/global.h"

class CVH_OA_OutstandingMonitor {
  public:
    // The line for the counts, empty when neither changed since the last line.
    std::string Line(BOOL bAntiSpam, BOOL bAntiVirus, DWORD dwOnAccess, DWORD dwOnDemand);

  private:
    BOOL m_bWritten = FALSE;
    DWORD m_dwOnAccess = 0;
    DWORD m_dwOnDemand = 0;
};

// The throughput line of one finished period; empty when all counts are 0.
std::string OA_ThroughputLine(WORD wMinutes, BOOL bAntiSpam, BOOL bAntiVirus, DWORD dwOnAccess,
                              DWORD dwOnDemand, DWORD dwSpam);
