// Whether a compressed stream ends where it should: the decomposition library hands over what a cut
// gzip or xz stream gives without saying it was cut.
#pragma once
#include <cstddef>
#include <cstdint>

namespace txscan {

// A gzip stream (one or more members) of `size` bytes that decoded to `decoded` bytes: true when
// its last member ends at its end.  The size in the trailer settles most; the rest is inflated, never
// further than `decoded` bytes.
bool GzipComplete(const uint8_t* data, size_t size, uint64_t decoded);

// An xz stream: true when it ends with a stream footer (after any padding).
bool XzComplete(const uint8_t* data, size_t size);

} // namespace txscan
