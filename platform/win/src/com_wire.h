// The frames that travel between COM processes over their sockets.
//
// A frame is a 32-bit length of what follows and then a kind byte:
//   call     (1): call id u32, object id u64, interface id (16 bytes), method u32, body, refs
//   reply    (2): call id u32, HRESULT i32, body, refs
//   release  (3): object id u64, count u32 (references the sender no longer holds)
//   mapping  (4): call id u32, size u64, writable u8; the memory descriptor rides along the frame
// A body is a u32 length and that many bytes (ComWriter's values); refs are a u32 count and for each
// the owner's process id u32, object id u64 and interface id.  All numbers are little-endian.
#pragma once
#include "winrt/objbase.h"

#include <cstdint>
#include <vector>

namespace winrt::com {

// A reference to an interface of an object that some process of the instance exports.
struct ObjectRef {
    uint32_t pid = 0;
    uint64_t objectId = 0;
    IID iid{};
};

enum class FrameKind : uint8_t { Call = 1, Reply = 2, Release = 3, Mapping = 4 };

struct Frame {
    FrameKind kind = FrameKind::Call;
    uint32_t callId = 0;
    uint64_t objectId = 0;
    IID iid{};
    uint32_t method = 0;
    HRESULT hr = S_OK;
    uint32_t count = 0;    // release
    uint64_t size = 0;     // mapping
    bool writable = false; // mapping
    std::vector<uint8_t> body;
    std::vector<ObjectRef> refs;
};

// Frames above this are refused (a peer gone wrong, not a call).
constexpr uint32_t kMaxFrame = 1u << 30;
constexpr uint32_t kMaxRefs = 4096;

// The frame with its length prefix.
std::vector<uint8_t> EncodeFrame(const Frame& frame);
// The frame after the length prefix; false for anything malformed (never reads past size).
bool DecodeFrame(const uint8_t* data, size_t size, Frame* frame);

} // namespace winrt::com
