/*
 * Divides a wait by a number read from the environment at each call.
 */
#include "logcommon/timing.h"

#include <cstdlib>
#include <cstring>
#include "base/diag/CVH_UT_SettingsTable.h"

namespace logcommon {

uint32_t ScaledWait(uint32_t ms) {
    const char* text = std::getenv(TxEnvironmentName(TxEnvironment::LOG_WAIT_DIVISOR));
    if (text == nullptr || *text == '\0') {
        return ms;
    }
    char* end = nullptr;
    unsigned long divisor = std::strtoul(text, &end, 10);
    // Trailing characters or a zero leave the wait unchanged; 1000 with "4" gives 250.
    if (*end != '\0' || divisor == 0) {
        return ms;
    }
    return static_cast<uint32_t>(ms / divisor);
}

} // namespace logcommon
