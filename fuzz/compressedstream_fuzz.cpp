// Fuzzes the engine stand-in's decoding of compressed streams (gzip, bzip2, xz): any bytes give a
// result (and a gzip header its stored name within its bound), and the sink's refusal stops the
// decoding at once.
#include <cstdint>
#include <cstdlib>
#include "compressedstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    txscan::MemorySource source(data, size);
    txscan::StreamKind kind = txscan::StreamKindOf(source);
    if (kind == txscan::StreamKind::None)
        return 0;
    if (txscan::GzipStoredName(source).size() > 1024)
        std::abort();
    uint64_t produced = 0;
    bool refused = false;
    txscan::StreamResult rc =
        txscan::DecodeStream(source, kind, [&](const uint8_t*, size_t n, uint64_t packed) {
            if (refused || packed > size)
                std::abort();
            produced += n;
            refused = produced > (16u << 20); // a stream that inflates far is stopped here
            return !refused;
        });
    if (refused != (rc == txscan::StreamResult::Stopped))
        std::abort();
    return 0;
}
