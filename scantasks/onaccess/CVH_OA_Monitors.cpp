/*
 * Builds the text of both monitors as plain strings and prints nothing itself; an empty string
 * means there is nothing to write. CVH_OA_OutstandingMonitor keeps the last counts it put out and
 * compares the next ones with them, while OA_ThroughputLine has no memory and goes by the counts
 * it is given. In both, the product flags choose the wording.
 */
#include "CVH_OA_Monitors.h"

namespace {

std::string Count(DWORD dwCount) {
    return std::to_string(static_cast<long>(dwCount));
}

std::string Period(WORD wMinutes) {
    return "Throughput (over " + std::to_string(wMinutes) + " minutes) - ";
}

} // namespace

std::string CVH_OA_OutstandingMonitor::Line(BOOL bAntiSpam, BOOL bAntiVirus, DWORD dwOnAccess,
                                            DWORD dwOnDemand) {
    // Before the first line both tests are true, so even counts of 0 are written once. After 3 and
    // 5 were kept, a call with 3 and 7 and anti-virus on gives "Outstanding Work - OnDemand 7".
    const bool bOnAccess = !m_bWritten || dwOnAccess != m_dwOnAccess;
    const bool bOnDemand = !m_bWritten || dwOnDemand != m_dwOnDemand;
    if (!bOnAccess && !bOnDemand)
        return {};
    m_bWritten = TRUE;
    m_dwOnAccess = dwOnAccess;
    m_dwOnDemand = dwOnDemand;
    const std::string strPrefix = "Outstanding Work - ";
    if (bAntiSpam && !bAntiVirus)
        return strPrefix + "Spam/OnAccess " + Count(dwOnAccess);
    const std::string strOnAccess = (bAntiSpam ? "Spam/OnAccess " : "OnAccess ") + Count(dwOnAccess);
    const std::string strOnDemand = "OnDemand " + Count(dwOnDemand);
    if (bOnAccess && bOnDemand)
        return strPrefix + strOnAccess + " " + strOnDemand;
    return strPrefix + (bOnAccess ? strOnAccess : strOnDemand);
}

std::string OA_ThroughputLine(WORD wMinutes, BOOL bAntiSpam, BOOL bAntiVirus, DWORD dwOnAccess,
                              DWORD dwOnDemand, DWORD dwSpam) {
    if (dwOnAccess == 0 && dwOnDemand == 0 && dwSpam == 0)
        return {};
    std::string strLines;
    if (bAntiSpam && dwSpam != 0)
        strLines = Period(wMinutes) + "Scanned for Spam " + Count(dwSpam);
    if (!bAntiVirus)
        return strLines;
    if (!strLines.empty())
        strLines += "\n";
    if (dwOnAccess != 0 && dwOnDemand != 0)
        return strLines + Period(wMinutes) + "OnAccess " + Count(dwOnAccess) + " OnDemand " +
               Count(dwOnDemand);
    if (dwOnAccess != 0)
        return strLines + Period(wMinutes) + "OnAccess " + Count(dwOnAccess);
    return strLines + Period(wMinutes) + "OnDemand " + Count(dwOnDemand);
}
