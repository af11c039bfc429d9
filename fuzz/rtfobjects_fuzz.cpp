// Fuzzes the engine stand-in's decoder of objects embedded in RTF: any bytes decode, never to more
// than half their size nor beyond the limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "rtfobjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool cut = false;
    size_t total = 0;
    for (const std::string& object : txscan::DecodeRtfObjects(data, size, 4096, &cut))
        total += object.size();
    if (total > size / 2 || total > 4096)
        std::abort();
    return 0;
}
