// Fuzzes the engine stand-in's reader of compound files (Office documents): any bytes give a list of
// streams without reading past them, each stream no larger than the file.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "ole2streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so an over-read is caught
    for (const txscan::Ole2Stream& stream : txscan::ReadOle2Streams(copy.data(), copy.size()))
        if (stream.size > size)
            std::abort();
    return 0;
}
