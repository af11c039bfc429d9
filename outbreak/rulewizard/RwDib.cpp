/*
 * Turns a bitmap in memory into top-row-first, opaque 32-bit pixels. The header is checked first,
 * then the colour table and the pixel area are each measured against the data size before they are
 * read, and a failed check returns nothing. The allocation follows the last of these checks, so
 * its size is bounded by then.
 */
#include "outbreak/rulewizard/RwDib.h"
#include <cstdlib>
#include <limits>

namespace rulewiz {
namespace {

// Little-endian read; the top byte is widened to unsigned first, so that shifting it by 24 cannot
// overflow a signed int.
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// At this limit a 32-bit picture takes 65536 * 16384 bytes, 1 GiB, which still fits a 32-bit
// size_t.
constexpr uint32_t kMaxSide = 16384;

} // namespace

std::optional<DibPicture> DecodeDib(const uint8_t* data, size_t size) {
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        data += 14;
        size -= 14;
    }
    if (size < 40)
        return std::nullopt;
    uint32_t headerSize = U32(data);
    // The sign of the height gives the row order. The smallest int32_t is refused before std::abs,
    // which has no valid result for it.
    int32_t width = static_cast<int32_t>(U32(data + 4)), height = static_cast<int32_t>(U32(data + 8));
    uint16_t bits = U16(data + 14);
    uint32_t compression = U32(data + 16), used = U32(data + 32);
    // Only uncompressed pictures (bit fields for 32 bits) of a sane size.
    if (headerSize < 40 || headerSize > size || width <= 0 || height == 0 ||
        height == std::numeric_limits<int32_t>::min() || static_cast<uint32_t>(width) > kMaxSide ||
        static_cast<uint32_t>(std::abs(height)) > kMaxSide ||
        !(compression == 0 || (compression == 3 && bits == 32)))
        return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return std::nullopt;
    bool bottomUp = height > 0;
    DibPicture picture;
    picture.width = width;
    picture.height = std::abs(height);

    // With a 40-byte header, compression 3 puts three 4-byte colour masks after it; larger headers
    // are not followed by them.
    size_t offset = headerSize + (compression == 3 && headerSize == 40 ? 12 : 0);
    if (bits <= 8) {
        // A count of 0 or one too large means the full table: at 4 bits, 0 gives 16 colours and 5
        // gives 5.
        size_t colours = used != 0 && used <= (1u << bits) ? used : (1u << bits);
        if (offset + colours * 4 > size)
            return std::nullopt;
        for (size_t i = 0; i < colours; ++i) {
            const uint8_t* q = data + offset + i * 4;
            picture.palette.push_back(0xff000000u | (q[2] << 16) | (q[1] << 8) | q[0]);
        }
        offset += colours * 4;
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    if (offset + stride * picture.height > size)
        return std::nullopt;
    picture.pixels.resize(static_cast<size_t>(width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // In a bottom-up picture of height 3, output row 0 comes from stored row 2.
        const uint8_t* row = data + offset + stride * (bottomUp ? picture.height - 1 - y : y);
        uint32_t* out = picture.pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (bits >= 24) {
                const uint8_t* p = row + x * (bits / 8);
                out[x] = 0xff000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            } else {
                size_t bit = static_cast<size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives bit 8, so
                // byte 1 shifted by 4; x = 3 shifts it by 0.
                unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A short colour table can leave an index without an entry; such a pixel becomes
                // opaque black.
                out[x] = index < picture.palette.size() ? picture.palette[index] : 0xff000000u;
            }
        }
    }
    return picture;
}

} // namespace rulewiz
