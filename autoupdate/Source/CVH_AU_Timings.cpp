/*
 * Derives the task's wait times by dividing the defaults by one factor, which FromEnvironment
 * reads from an environment variable and Scaled applies.
 */
#include "autoupdate/Include/CVH_AU_Timings.h"

#include <algorithm>
#include "base/diag/CVH_UT_Session.h"
#include "base/text/CVH_UT_String.h"

namespace {

// The result is kept at 1 ms or more: 500 ms divided by 1000 would otherwise become 0.
DWORD Scale(DWORD dwMs, LONG lDivisor) {
    return std::max<DWORD>(1, dwMs / static_cast<DWORD>(lDivisor));
}

} // namespace

AU_TIMINGS AU_TIMINGS::Scaled(LONG lDivisor) {
    AU_TIMINGS timings;
    // A factor outside 1 to 1000 counts as 1 and leaves the defaults as they are; this also keeps
    // zero and negative values out of the division.
    if (lDivisor < 1 || lDivisor > 1000)
        lDivisor = 1;
    timings.dwTransferWaitMs = Scale(timings.dwTransferWaitMs, lDivisor);
    timings.dwIncrementalWaitMs = Scale(timings.dwIncrementalWaitMs, lDivisor);
    timings.dwStopPollMs = Scale(timings.dwStopPollMs, lDivisor);
    timings.dwPostRetryMs = Scale(timings.dwPostRetryMs, lDivisor);
    timings.dwPollMs = Scale(timings.dwPollMs, lDivisor);
    timings.dwThreadEndMs = Scale(timings.dwThreadEndMs, lDivisor);
    timings.dwScannerTurnMs = Scale(timings.dwScannerTurnMs, lDivisor);
    return timings;
}

AU_TIMINGS AU_TIMINGS::FromEnvironment() {
    return Scaled(CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(TALVEX_AU_TEST_TIMESCALE)));
}
