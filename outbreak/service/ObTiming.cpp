#include "outbreak/service/ObTiming.h"
#include <algorithm>
#include <cstdlib>
#include "base/diag/CVH_UT_SettingsTable.h"

DWORD ObTiming::PollInterval(std::optional<DWORD> value) const {
    return value ? std::clamp(*value, pollMinimum, pollMaximum) : pollDefault;
}

ObTiming ObServiceTiming() {
    ObTiming timing;
    const char* text = std::getenv(TxEnvironmentName(TxEnvironment::OUTBREAK_TIME_DIVISOR));
    char* end = nullptr;
    unsigned long divisor = text != nullptr ? std::strtoul(text, &end, 10) : 1;
    if (text == nullptr || *end != 0 || divisor < 2 || divisor > 1000000)
        return timing;
    for (DWORD* wait :
         {&timing.pollMinimum, &timing.pollMaximum, &timing.pollDefault, &timing.feedWait, &timing.workerWait,
          &timing.promptGap, &timing.saveEvery, &timing.minute, &timing.iconCheck})
        *wait = std::max<DWORD>(1, static_cast<DWORD>(*wait / divisor));
    return timing;
}
