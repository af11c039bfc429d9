// Adding taken anti-spam counters into the Home document's totals without overflow.
#include "CVH_UT_SpamTotals.h"

#include <cmath>
#include <limits>

namespace {

// Sums of counts saturate rather than wrap: a total that wrapped would look like a reset.
uint64_t Add(uint64_t qwLeft, uint64_t qwRight) {
    const uint64_t qwMax = std::numeric_limits<uint64_t>::max();
    return qwLeft > qwMax - qwRight ? qwMax : qwLeft + qwRight;
}

} // namespace

uint64_t vhSpamCountFromNumber(double dNumber) {
    if (std::isnan(dNumber) || dNumber <= 0)
        return 0;
    // 2^64 is exact as a double; anything at or beyond it does not fit.
    if (dNumber >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(dNumber);
}

VH_SPAMSTATS_TOTALS vhAddSpamCounters(const VH_SPAMSTATS_TOTALS& totals, const VH_SPAMSTATS_COUNTERS& copy) {
    VH_SPAMSTATS_TOTALS result;
    result.qwScanned = Add(totals.qwScanned, copy.dwScanned);
    result.qwMarked = Add(totals.qwMarked, copy.dwMarked);
    result.qwQuarantined = Add(totals.qwQuarantined, copy.dwQuarantined);
    result.qwDiscarded = Add(totals.qwDiscarded, copy.dwDiscarded);
    result.qwSpamDetected =
        Add(Add(Add(totals.qwSpamDetected, copy.dwMarked), copy.dwQuarantined), copy.dwDiscarded);
    // 128 bits hold the old scanned count times the old average plus the new time sum exactly.
    using Wide = unsigned __int128;
    const Wide divisor = Wide(totals.qwScanned) + copy.dwScanned;
    if (divisor == 0) {
        result.qwAverageScanTime = totals.qwAverageScanTime;
        return result;
    }
    const Wide sum = Wide(totals.qwScanned) * totals.qwAverageScanTime + copy.dwScanTime;
    const Wide quotient = sum / divisor;
    const uint64_t qwMax = std::numeric_limits<uint64_t>::max();
    result.qwAverageScanTime = quotient > qwMax ? qwMax : static_cast<uint64_t>(quotient);
    return result;
}
