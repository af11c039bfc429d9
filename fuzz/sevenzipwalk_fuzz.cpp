// Fuzzes the engine stand-in's walk of 7z archives: any bytes end in a result for every member and
// for the archive, within the output the fuzzer allows.
#include <cstdint>
#include <string>
#include "sevenzipwalk.h"

// The decomposition library allocates what a header claims and takes a refused allocation as a
// damaged archive, as it meets it outside the sanitizers: a claim of terabytes is refused, not fatal.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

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
