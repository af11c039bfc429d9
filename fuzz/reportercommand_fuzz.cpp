// Fuzzes the reporter's console command words: every word gives a setting inside its range and a
// confirmation line that shows what was stored.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "scantasks/reporter/CVH_RP_Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024)
        return 0;
    std::string word(reinterpret_cast<const char*>(data), size);
    word = word.substr(0, word.find('\0'));
    CVH_RP_Settings settings;
    const std::string batch = SetBatchSize(&settings, word.c_str());
    if (settings.wBatchSize == 0 ||
        batch != "VHX Reporter : Process Batch Size Set To " + std::to_string(settings.wBatchSize))
        abort();
    SetConsoleMessages(&settings, word.c_str());
    if (settings.wConsoleMode > 2)
        abort();
    const WORD wBefore = settings.wProbeInterval;
    if (!SetProbeInterval(&settings, word.c_str()) && settings.wProbeInterval != wBefore)
        abort();
    return 0;
}
