// Device-independent bitmaps as resources hold them (with or without the file header): the picture
// and its colour table, uncompressed formats of 1, 4, 8, 24 and 32 bits per pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rulewiz {

struct DibPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
    std::vector<uint32_t> palette; // the colour table's entries, none above 8 bits per pixel
};

// Nothing when the data is no such bitmap or ends before its pixels do.
std::optional<DibPicture> DecodeDib(const uint8_t* data, size_t size);

} // namespace rulewiz
