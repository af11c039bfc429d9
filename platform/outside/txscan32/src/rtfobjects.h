// The objects embedded in an RTF document ("\objdata" groups of hex digits), decoded: the
// decomposition library decodes them for its own signatures only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace txscan {

// At most `maxBytes` decoded bytes in all; objects beyond that are left out (*cut is then true).
std::vector<std::string> DecodeRtfObjects(const uint8_t* data, size_t size, uint64_t maxBytes, bool* cut);

} // namespace txscan
