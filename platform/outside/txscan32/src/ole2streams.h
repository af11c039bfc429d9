// The streams of an OLE2 compound file (an Office document) with their paths inside it: the
// decomposition library hands each stream over under a hashed name, and a stream is known again by
// its size and CRC-32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace txscan {

struct Ole2Stream {
    std::string path; // storage\stream, control characters left out
    uint64_t size;
    uint32_t crc;
};

// Empty when the bytes are no compound file or its sectors do not add up; streams that cannot be
// read whole are left out.
std::vector<Ole2Stream> ReadOle2Streams(const uint8_t* data, size_t size);

} // namespace txscan
