// Fuzzes the engine stand-in's end checks of compressed streams: any bytes give an answer, and a
// gzip check never reads past the stream it is given.
#include <cstdint>
#include <cstring>
#include <vector>
#include "streamcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so an over-read is caught
    uint64_t decoded = 0;
    if (size >= 8)
        std::memcpy(&decoded, data, 8);
    txscan::GzipComplete(copy.data(), copy.size(), decoded);
    txscan::XzComplete(copy.data(), copy.size());
    return 0;
}
