// Reading the plug-ins' waits from the environment.
#include "consoleplugins/frame/StvWaits.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include "base/diag/CVH_UT_SettingsTable.h"

// Turns the variable's text into four numbers, or falls back to the defaults as a whole. Values
// are collected aside first, so a good "10,20" before a bad third number changes nothing.
StvWaits CurrentStvWaits() {
    StvWaits waits;
    const char* text = std::getenv(TxEnvironmentName(TxEnvironment::STV_WAITS));
    if (!text)
        return waits;
    std::istringstream in(text);
    DWORD values[4];
    char comma = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (!(in >> comma) || comma != ','))
            return waits;
        // Read wider than a DWORD and signed, so that -1 is refused and not wrapped; the upper
        // bound keeps out 0xFFFFFFFF, which as a wait would mean INFINITE.
        long long value = 0;
        if (!(in >> value) || value < 0 || value > 0xFFFFFFFELL)
            return waits;
        values[i] = static_cast<DWORD>(value);
    }
    return StvWaits{values[0], values[1], values[2], values[3]};
}
