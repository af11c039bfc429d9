// The two shared-memory blocks through which lqhost and DaoWriter pass requests and replies.
//
// Request block: offset 0 its length; offset 4 the placement (1: the archive follows from offset 8;
// 0: it lies in an overflow block whose handle, valid in the server's process, is at offset 8 and
// whose length is at offset 12).  Overflow block: offset 0 its length, the archive from offset 4.
// Reply block: offset 0 its length, the reply archive from offset 4.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace logcommon::block {

inline constexpr uint32_t kBlockBytes = 50000;
inline constexpr size_t kLengthAt = 0;
inline constexpr size_t kPlacementAt = 4;
inline constexpr size_t kRequestArchiveAt = 8;
inline constexpr size_t kOverflowHandleAt = 8;
inline constexpr size_t kOverflowLengthAt = 12;
inline constexpr size_t kOverflowArchiveAt = 4;
inline constexpr size_t kReplyArchiveAt = 4;
inline constexpr uint32_t kPlacementInline = 1;
inline constexpr uint32_t kPlacementOverflow = 0;

inline uint32_t Get32(const void* view, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(view) + at, sizeof v);
    return v;
}
inline void Put32(void* view, size_t at, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(view) + at, &v, sizeof v);
}

} // namespace logcommon::block
