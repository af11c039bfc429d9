// Encoding and decoding of extent record heads.
#include "logserver/extent_record.h"

#include <cstring>

namespace logserver {
namespace {

// Low byte first whatever the host's byte order, so a head reads back the same anywhere: 0x1234 is
// stored as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Lays out the head as 32 tag bytes, a 4-byte count, the string block, a 2-byte action and a
// 4-byte data length. The count is in 16-bit units, not bytes.
std::vector<uint8_t> EncodeExtentHead(const ExtentStrings& strings, uint16_t action, uint32_t dataLength) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 16; ++i)
        Put16(out, static_cast<uint16_t>(kExtentTag[i]));
    std::vector<uint16_t> block;
    for (const auto& s : strings) {
        for (char16_t c : s) {
            // A zero inside a string would pass for its terminator and shift all later strings on
            // decoding, so the string is cut there.
            if (c == 0)
                break;
            block.push_back(static_cast<uint16_t>(c));
        }
        block.push_back(0);
    }
    block.push_back(0);
    Put32(out, static_cast<uint32_t>(block.size()));
    for (uint16_t c : block)
        Put16(out, c);
    Put16(out, action);
    Put32(out, dataLength);
    return out;
}

std::optional<ExtentHead> DecodeExtentHead(const uint8_t* bytes, size_t size) {
    if (size < kExtentTagBytes + 4)
        return std::nullopt;
    for (size_t i = 0; i < 16; ++i)
        if (Get16(bytes + 2 * i) != static_cast<uint16_t>(kExtentTag[i]))
            return std::nullopt;
    uint64_t n = Get32(bytes + kExtentTagBytes);
    // 36 is the tag plus the count field, 6 the action plus the data length: n = 7 gives 36 + 14 +
    // 6 = 56 bytes. The 64-bit sum cannot overflow for a 32-bit n.
    uint64_t head = 36 + 2 * n + 6;
    if (n < 7 || head > size || head > UINT32_MAX)
        return std::nullopt;
    ExtentHead h;
    const uint8_t* block = bytes + 36;
    size_t at = 0;
    for (auto& s : h.strings) {
        for (;;) {
            // A block with too few terminators is refused here instead of being read past its end.
            if (at >= n)
                return std::nullopt;
            uint16_t c = Get16(block + 2 * at++);
            if (c == 0)
                break;
            s.push_back(static_cast<char16_t>(c));
        }
    }
    // The block ends with one more terminator, exactly.
    if (at + 1 != n || Get16(block + 2 * at) != 0)
        return std::nullopt;
    h.action = Get16(block + 2 * n);
    h.dataLength = Get32(block + 2 * n + 2);
    h.headBytes = static_cast<uint32_t>(head);
    return h;
}

} // namespace logserver
