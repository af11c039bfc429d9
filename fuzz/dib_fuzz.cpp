// Bitmap resources of the rule wizard's language libraries: any bytes decode or are refused.
#include <cstddef>
#include <cstdint>
#include "outbreak/rulewizard/RwDib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<rulewiz::DibPicture> picture = rulewiz::DecodeDib(data, size);
    if (picture && picture->pixels.size() != static_cast<size_t>(picture->width) * picture->height)
        __builtin_trap();
    return 0;
}
