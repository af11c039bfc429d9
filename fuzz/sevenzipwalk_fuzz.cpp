// Fuzzes the engine stand-in's walk of 7z archives: any bytes end in a result for every member and
// for the archive, within the output the fuzzer allows.
#include <cstdint>
#include <string>
#include "sevenzipwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    txscan::MemorySource source(data, size);
    if (!txscan::IsSevenZip(source))
        return 0;
    txscan::SevenZipWalk walk(source);
    std::string name;
    uint64_t length = 0;
    bool file = false;
    for (int members = 0; members < 64 && walk.Next(&name, &length, &file) == txscan::SevenZipStep::Member;
         ++members) {
        uint64_t produced = 0;
        if (walk.Read([&](const uint8_t*, size_t n, uint64_t) { return (produced += n) < (16u << 20); }) ==
            txscan::SevenZipData::Stopped)
            walk.Pass([&](uint64_t n) { return (produced += n) < (32u << 20); });
    }
    return 0;
}
