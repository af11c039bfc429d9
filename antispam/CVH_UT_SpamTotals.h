// The arithmetic of the Home document's anti-spam totals: counts that outgrow 32 bits and an
// average scan time whose weighted sum would overflow any fixed-width product of them.
#pragma once
#include <cstdint>
#include "CVH_UT_SpamStats.h"

struct VH_SPAMSTATS_TOTALS {
    uint64_t qwScanned = 0;
    uint64_t qwMarked = 0;
    uint64_t qwQuarantined = 0;
    uint64_t qwDiscarded = 0;
    uint64_t qwSpamDetected = 0;
    uint64_t qwAverageScanTime = 0; // milliseconds per message, cut to a whole number
};

// A stored Notes number as a count: its whole part, 0 for a negative number or NaN, the largest
// count for one beyond it.
uint64_t vhSpamCountFromNumber(double dNumber);

// The totals with one taken copy of the counters added; the average weights the old one by the
// old scanned count.  With nothing scanned at all the average stays as it was.
VH_SPAMSTATS_TOTALS vhAddSpamCounters(const VH_SPAMSTATS_TOTALS& totals, const VH_SPAMSTATS_COUNTERS& copy);
