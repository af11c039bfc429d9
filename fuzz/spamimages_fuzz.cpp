// Fuzzes the anti-spam engine's image header readers (GIF, PNG, JPEG) with the bytes of an image part.
#include "images.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    spamengine::gifSize(bytes);
    spamengine::pngSize(bytes);
    spamengine::jpegSize(bytes);
    return 0;
}
