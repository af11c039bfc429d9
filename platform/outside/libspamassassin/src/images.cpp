// Image headers read just far enough for their size; nothing here trusts a length the data gives.
#include "images.h"
#include "mailmessage.h"

#include <cstdint>

namespace spamengine {

namespace {

unsigned byteAt(std::string_view d, size_t i) {
    // The cast keeps bytes from 0x80 up positive where char is signed. The index is not checked
    // here, so callers must first prove that it lies inside the data.
    return static_cast<unsigned char>(d[i]);
}

unsigned big16(std::string_view d, size_t i) {
    return byteAt(d, i) << 8 | byteAt(d, i + 1);
}

uint32_t big32(std::string_view d, size_t i) {
    return uint32_t{big16(d, i)} << 16 | big16(d, i + 2);
}

std::optional<ImageSize> sized(unsigned width, unsigned height) {
    if (width == 0 || height == 0)
        return std::nullopt;
    return ImageSize{width, height};
}

bool isStartOfFrame(unsigned marker) {
    // Every SOFn but the DHT (C4), JPG (C8) and DAC (CC) markers that share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::string kindOf(const std::string& type) {
    if (type == "image/gif")
        return "gif";
    if (type == "image/png")
        return "png";
    if (type == "image/jpeg" || type == "image/jpg")
        return "jpeg";
    return {};
}

} // namespace

std::optional<ImageSize> gifSize(std::string_view d) {
    if (d.size() < 10 || (d.substr(0, 6) != "GIF87a" && d.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    // GIF stores the low byte first: bytes 0x40 0x01 read as 320.
    return sized(byteAt(d, 6) | byteAt(d, 7) << 8, byteAt(d, 8) | byteAt(d, 9) << 8);
}

std::optional<ImageSize> pngSize(std::string_view d) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (d.substr(0, 8) != kSignature)
        return std::nullopt;
    for (size_t pos = 8; pos + 8 <= d.size();) {
        uint32_t length = big32(d, pos);
        std::string_view type = d.substr(pos + 4, 4);
        if (type == "IEND")
            break;
        // An IHDR of another length is walked over like an ordinary chunk. The check below asks
        // for 16 bytes (length, type, width, height), so data cut right after those still has a
        // size.
        if (type == "IHDR" && length == 13) {
            if (pos + 16 > d.size())
                break;
            return sized(big32(d, pos + 8), big32(d, pos + 12));
        }
        // The loop condition keeps this subtraction from wrapping; adding a huge length to pos
        // first could overflow a 32-bit size_t.
        if (length > d.size() - pos - 8)
            break;
        pos += 8 + size_t{length} + 4; // the chunk's data and its check value
    }
    return std::nullopt;
}

std::optional<ImageSize> jpegSize(std::string_view d) {
    if (d.size() < 2 || byteAt(d, 0) != 0xFF || byteAt(d, 1) != 0xD8)
        return std::nullopt;
    for (size_t pos = 2; pos + 4 <= d.size();) {
        unsigned marker = byteAt(d, pos + 1);
        unsigned length = big16(d, pos + 2);
        if (byteAt(d, pos) != 0xFF || marker == 0xDA || marker == 0xD9 || length < 2)
            break; // the image data or the end begins: no frame header came first
        if (isStartOfFrame(marker)) {
            if (pos + 4 + 5 > d.size() || length < 7)
                break;
            // In a frame segment the height comes before the width, after marker, length and one
            // byte of precision.
            return sized(big16(d, pos + 7), big16(d, pos + 5));
        }
        // The length counts its own two bytes but not the marker: from position 2, a length of 16
        // leads to position 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

ImageFacts ImageFacts::of(const MailMessage& mail) {
    ImageFacts facts;
    for (const char* kind : {"all", "gif", "png", "jpeg"}) {
        // The zero entries make knownKind true for these four kinds even when the mail has no
        // images.
        facts.count[kind] = 0;
        facts.coverage[kind] = 0;
    }
    for (const MimePart& part : mail.parts()) {
        std::string kind = kindOf(part.type);
        if (kind.empty() || !part.leaf || part.encoding != "base64")
            continue;
        // Counted before the size is known, so a part with an unreadable header raises the count
        // but not the coverage.
        ++facts.count[kind];
        ++facts.count["all"];
        std::optional<ImageSize> size = kind == "gif"   ? gifSize(part.media)
                                        : kind == "png" ? pngSize(part.media)
                                                        : jpegSize(part.media);
        if (!size)
            continue;
        // Widening first avoids a 32-bit wrap: 65536 by 65536 would come out as 0.
        const double area = static_cast<double>(size->width) * size->height;
        facts.coverage[kind] += area;
        facts.coverage["all"] += area;
        // In a set, two images of 100 by 50 leave one entry, while the coverage above grows by
        // 10000.
        facts.sizes[kind].insert({size->height, size->width});
        facts.sizes["all"].insert({size->height, size->width});
        if (!part.filename.empty())
            facts.names.insert(part.filename);
    }
    return facts;
}

} // namespace spamengine
